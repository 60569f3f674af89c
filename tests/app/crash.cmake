# The crash test runs itself again as the crashing child.
veltaro_add_test(tst_crashhandler
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_crashhandler.cpp
    DEPENDS veltaro_crashdump
    TIMEOUT 120)
