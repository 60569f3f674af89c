# Translations: resources/translations/veltaro_<lang>.ts compiled by lrelease into the program
# (resource prefix /translations). "cmake --build build --target veltaro_lupdate" refreshes the
# .ts files from the sources; translate the new entries with Qt Linguist.
find_program(VELTARO_LRELEASE NAMES lrelease lrelease-qt5 REQUIRED)
find_program(VELTARO_LUPDATE NAMES lupdate lupdate-qt5 REQUIRED)

file(GLOB VELTARO_TS_FILES ${PROJECT_SOURCE_DIR}/resources/translations/veltaro_*.ts)
set(qm_dir ${CMAKE_CURRENT_BINARY_DIR}/translations)
set(qrc_entries "")
set(qm_files "")
foreach(ts ${VELTARO_TS_FILES})
    get_filename_component(base ${ts} NAME_WE)
    add_custom_command(OUTPUT ${qm_dir}/${base}.qm
        COMMAND ${CMAKE_COMMAND} -E make_directory ${qm_dir}
        COMMAND ${VELTARO_LRELEASE} -silent ${ts} -qm ${qm_dir}/${base}.qm
        DEPENDS ${ts}
        VERBATIM)
    list(APPEND qm_files ${qm_dir}/${base}.qm)
    string(APPEND qrc_entries "  <file>${base}.qm</file>\n")
endforeach()
file(WRITE ${qm_dir}/veltaro_translations.qrc.in
     "<RCC>\n <qresource prefix=\"/translations\">\n${qrc_entries} </qresource>\n</RCC>\n")
configure_file(${qm_dir}/veltaro_translations.qrc.in ${qm_dir}/veltaro_translations.qrc COPYONLY)
set_source_files_properties(${qm_dir}/veltaro_translations.qrc PROPERTIES SKIP_AUTORCC ON)
qt5_add_resources(VELTARO_TRANSLATION_SOURCES ${qm_dir}/veltaro_translations.qrc)
set_source_files_properties(${VELTARO_TRANSLATION_SOURCES} PROPERTIES OBJECT_DEPENDS "${qm_files}")

# veltaro_en.ts holds only the English forms of the texts with a count (%n): the source texts are
# the plural forms, it gives the singular ones.
set(en_ts ${PROJECT_SOURCE_DIR}/resources/translations/veltaro_en.ts)
set(other_ts ${VELTARO_TS_FILES})
list(REMOVE_ITEM other_ts ${en_ts})
add_custom_target(veltaro_lupdate
    COMMAND ${VELTARO_LUPDATE} -no-obsolete -locations none ${PROJECT_SOURCE_DIR}/src -ts ${other_ts}
    COMMAND ${VELTARO_LUPDATE} -no-obsolete -locations none -pluralonly -target-language en
            ${PROJECT_SOURCE_DIR}/src -ts ${en_ts}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM)
