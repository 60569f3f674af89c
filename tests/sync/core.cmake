veltaro_add_test(tst_filesystems
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filesystems.cpp
    DEPENDS veltaro_sync
    TIMEOUT 60)
veltaro_add_test(tst_sqlitedatastorage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sqlitedatastorage.cpp
    DEPENDS veltaro_sync
    TIMEOUT 60)
veltaro_add_test(tst_simplenotifiablefilesystem
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_simplenotifiablefilesystem.cpp
            ${CMAKE_CURRENT_LIST_DIR}/posixnotifiablefilesystem.h
            ${CMAKE_CURRENT_LIST_DIR}/posixnotifiablefilesystem.cpp
    DEPENDS veltaro_sync
    TIMEOUT 60)
veltaro_add_test(tst_syncdecision
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_syncdecision.cpp
    DEPENDS veltaro_sync
    TIMEOUT 60)
veltaro_add_test(tst_namerules
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_namerules.cpp
    DEPENDS veltaro_sync
    TIMEOUT 60)
veltaro_add_test(tst_syncengine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_syncengine.cpp
            ${CMAKE_CURRENT_LIST_DIR}/posixnotifiablefilesystem.h
            ${CMAKE_CURRENT_LIST_DIR}/posixnotifiablefilesystem.cpp
    DEPENDS veltaro_sync
    TIMEOUT 120)

# Speed comparison against rsync and cp; built and run by scripts/bench-sync.sh, not by CTest.
add_executable(bench_sync ${CMAKE_CURRENT_LIST_DIR}/bench_sync.cpp)
target_compile_options(bench_sync PRIVATE ${VELTARO_WARNINGS})
target_include_directories(bench_sync PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures)   # benchstats.h
target_link_libraries(bench_sync PRIVATE veltaro_sync)
set_target_properties(bench_sync PROPERTIES EXCLUDE_FROM_ALL ON)
veltaro_add_test(tst_deltaplan
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deltaplan.cpp
    DEPENDS veltaro_sync
    TIMEOUT 120)
target_include_directories(tst_deltaplan PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures)   # testfiles.h
veltaro_add_test(tst_signaturestore
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_signaturestore.cpp
    DEPENDS veltaro_sync
    TIMEOUT 60)
target_include_directories(tst_signaturestore PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures)   # testfiles.h

# What delta transfers cost and save; built and run by scripts/bench-delta.sh, not by CTest.
add_executable(bench_delta ${CMAKE_CURRENT_LIST_DIR}/bench_delta.cpp)
target_compile_options(bench_delta PRIVATE ${VELTARO_WARNINGS})
target_include_directories(bench_delta PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures)   # benchstats.h
target_link_libraries(bench_delta PRIVATE veltaro_sync)
set_target_properties(bench_delta PROPERTIES EXCLUDE_FROM_ALL ON)
