# The application shell: application object, single instance, tray, storage-folder prompt,
# the program's pictures, and the thin executable.
veltaro_add_library(veltaro_app
    SOURCES
        instancesegment.cpp
        nimbraapp.cpp
        nimbrainstancewaiter.cpp
        secureenvironment.cpp
        storagefolder.cpp
        terminationwatcher.cpp
        ${PROJECT_SOURCE_DIR}/resources/veltaro.qrc
    PUBLIC_DEPENDS veltaro_settings veltaro_control veltaro_connections veltaro_vpn veltaro_discovery veltaro_ui Qt5::Widgets)

if(TARGET veltaro_crashdump)
    target_link_libraries(veltaro_app PUBLIC veltaro_crashdump)
endif()

add_executable(veltaro main.cpp)
target_compile_options(veltaro PRIVATE ${VELTARO_WARNINGS})
target_link_libraries(veltaro PRIVATE veltaro_app)

# The default crash reporter runs from beside the program.
configure_file(mkreport.sh ${CMAKE_CURRENT_BINARY_DIR}/mkreport.sh COPYONLY)

include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)
