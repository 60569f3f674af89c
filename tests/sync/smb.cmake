# Tests and benchmarks of the SMB file system, the local watcher and the synchronizer.
veltaro_add_test(tst_unixfilesystemwatcher
    SOURCES tst_unixfilesystemwatcher.cpp
    DEPENDS veltaro_sync
    TIMEOUT 120)

# Benchmarks: built with the tests, run by scripts/bench-smb.sh, not registered with CTest.
add_executable(bench_watcher bench_watcher.cpp)
target_compile_options(bench_watcher PRIVATE ${VELTARO_WARNINGS})
target_link_libraries(bench_watcher PRIVATE veltaro_sync Qt5::Core)
