# The D-Bus interface of the running instance, the run options and the translations. Above the
# connections layer, below the application shell: no Widgets.
find_package(Qt5 5.15 REQUIRED COMPONENTS DBus)
# The translations too: the run options answer in the user's language before any window exists.
include(${CMAKE_CURRENT_LIST_DIR}/translations.cmake)
veltaro_add_library(veltaro_control
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/controlinterface.cpp
        ${CMAKE_CURRENT_LIST_DIR}/controlservice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/controlclient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/runoptions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/translations.cpp
        ${VELTARO_TRANSLATION_SOURCES}
    PUBLIC_DEPENDS veltaro_connections Qt5::DBus Qt5::Core)
