# Tests and benchmarks of the SMB file system, the local watcher and the synchronizer.
veltaro_add_test(tst_unixfilesystemwatcher
    SOURCES tst_unixfilesystemwatcher.cpp
    DEPENDS veltaro_sync
    TIMEOUT 120)

# Benchmarks: built with the tests, run by scripts/bench-smb.sh, not registered with CTest.
add_executable(bench_watcher bench_watcher.cpp)
target_compile_options(bench_watcher PRIVATE ${VELTARO_WARNINGS})
target_link_libraries(bench_watcher PRIVATE veltaro_sync Qt5::Core)

# A real smbd in a network namespace, shared by the SMB tests and benchmarks.
add_library(veltaro_samba_fixture STATIC
    ${PROJECT_SOURCE_DIR}/tests/fixtures/sambaserver.h
    ${PROJECT_SOURCE_DIR}/tests/fixtures/sambaserver.cpp
    ${PROJECT_SOURCE_DIR}/tests/fixtures/sambadelayproxy.h
    ${PROJECT_SOURCE_DIR}/tests/fixtures/sambadelayproxy.cpp)
target_compile_options(veltaro_samba_fixture PRIVATE ${VELTARO_WARNINGS})
target_compile_definitions(veltaro_samba_fixture PRIVATE
    SAMBA_FIXTURE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/samba.sh")
target_include_directories(veltaro_samba_fixture PUBLIC ${PROJECT_SOURCE_DIR}/tests/fixtures)
find_package(Threads REQUIRED)
target_link_libraries(veltaro_samba_fixture PUBLIC Qt5::Core Threads::Threads)

veltaro_add_test(tst_smbfixture
    SOURCES tst_smbfixture.cpp
    DEPENDS veltaro_samba_fixture
    TIMEOUT 120)
target_compile_definitions(tst_smbfixture PRIVATE
    SAMBA_FIXTURE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/samba.sh")

pkg_check_modules(SMBCLIENT_TESTS REQUIRED IMPORTED_TARGET smbclient)
veltaro_add_test(tst_smbclientfilesystem
    SOURCES tst_smbclientfilesystem.cpp
    DEPENDS veltaro_sync veltaro_samba_fixture PkgConfig::SMBCLIENT_TESTS
    TIMEOUT 180)

add_executable(bench_smb bench_smb.cpp)
target_compile_options(bench_smb PRIVATE ${VELTARO_WARNINGS})
target_include_directories(bench_smb PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures)   # benchstats.h
target_link_libraries(bench_smb PRIVATE veltaro_sync veltaro_samba_fixture Qt5::Core Qt5::Sql)

veltaro_add_test(tst_smbsynchronizer
    SOURCES tst_smbsynchronizer.cpp synchronizerclient.h
    DEPENDS veltaro_sync veltaro_samba_fixture Qt5::Sql
    TIMEOUT 240)

# Several clients editing one share until they agree; built and run by scripts/converge.sh,
# not by CTest.
add_executable(converge converge.cpp)
target_compile_options(converge PRIVATE ${VELTARO_WARNINGS})
target_link_libraries(converge PRIVATE veltaro_sync veltaro_samba_fixture Qt5::Core)
set_target_properties(converge PROPERTIES EXCLUDE_FROM_ALL ON)

veltaro_add_test(tst_serverlimits
    SOURCES tst_serverlimits.cpp synchronizerclient.h
    DEPENDS veltaro_sync veltaro_samba_fixture
    TIMEOUT 300)

veltaro_add_test(tst_localsafety
    SOURCES tst_localsafety.cpp
    DEPENDS veltaro_sync veltaro_samba_fixture
    TIMEOUT 240)

# Not under the thread checker: the change notifier forks a child that starts threads, which the
# checker's runtime does not support after a fork of a threaded process (it ends such a child).
veltaro_add_test(tst_smblivechanges
    SOURCES tst_smblivechanges.cpp
    DEPENDS veltaro_sync veltaro_samba_fixture
    LABELS no-tsan
    TIMEOUT 300)

veltaro_add_test(tst_smbdelta
    SOURCES tst_smbdelta.cpp
    DEPENDS veltaro_sync veltaro_samba_fixture
    TIMEOUT 240)
