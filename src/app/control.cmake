# The D-Bus interface of the running instance and the run options that use it. Above the
# connections layer, below the application shell: no Widgets.
find_package(Qt5 5.15 REQUIRED COMPONENTS DBus)
veltaro_add_library(veltaro_control
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/controlinterface.cpp
        ${CMAKE_CURRENT_LIST_DIR}/controlservice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/controlclient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/runoptions.cpp
    PUBLIC_DEPENDS veltaro_connections Qt5::DBus Qt5::Core)
