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
veltaro_add_test(tst_syncengine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_syncengine.cpp
            ${CMAKE_CURRENT_LIST_DIR}/posixnotifiablefilesystem.h
            ${CMAKE_CURRENT_LIST_DIR}/posixnotifiablefilesystem.cpp
    DEPENDS veltaro_sync
    TIMEOUT 120)
