# The crash handler and its minidump writer: no Qt Widgets, so every program can link it.
veltaro_add_library(veltaro_crashdump
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/crashhandler.cpp
        ${CMAKE_CURRENT_LIST_DIR}/minidumpwriter.cpp
    PUBLIC_DEPENDS Qt5::Core)
