# Installation: the program, its tunnel helper, launcher, crash reporter and product file side
# by side in lib/veltaro (they find each other through the program's folder), "veltaro" in bin
# as a link to the launcher, and the desktop's files (menu entry, icons, AppStream metainfo, man
# page).
set(VELTARO_PROGRAM_DIR lib/veltaro)

# The launcher the autostart entry names: the program's path followed by ".sh", so the build
# writes one beside the program too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/veltaro.sh ${CMAKE_CURRENT_BINARY_DIR}/veltaro.sh COPYONLY)

# The tunnel helper beside the program, where the program looks for it; postinst gives it (and
# only it) cap_net_admin.
install(TARGETS veltaro veltaro-tunnel RUNTIME DESTINATION ${VELTARO_PROGRAM_DIR})
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/veltaro.sh ${CMAKE_CURRENT_LIST_DIR}/mkreport.sh
        DESTINATION ${VELTARO_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/veltaro-product.conf DESTINATION ${VELTARO_PROGRAM_DIR})

file(CREATE_LINK ../${VELTARO_PROGRAM_DIR}/veltaro.sh ${CMAKE_CURRENT_BINARY_DIR}/bin-veltaro SYMBOLIC)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/bin-veltaro DESTINATION bin RENAME veltaro)

set(resources ${PROJECT_SOURCE_DIR}/resources)
install(FILES ${resources}/veltaro.desktop DESTINATION share/applications)
install(FILES ${resources}/org.veltaro.Veltaro.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${resources}/icons/hicolor DESTINATION share/icons FILES_MATCHING PATTERN "*.png")

add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/veltaro.1.gz
    COMMAND gzip -9n -c ${resources}/veltaro.1 > ${CMAKE_CURRENT_BINARY_DIR}/veltaro.1.gz
    DEPENDS ${resources}/veltaro.1
    VERBATIM)
add_custom_target(veltaro_manpage ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/veltaro.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veltaro.1.gz DESTINATION share/man/man1)
