# SMB file system, local watcher and synchronizer (built into veltaro_sync).
list(APPEND SYNC_SMB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/filesystemwatcher.h
    ${CMAKE_CURRENT_LIST_DIR}/filesystemwatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unixfilesystemwatcher.h
    ${CMAKE_CURRENT_LIST_DIR}/unixfilesystemwatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smbclientfilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/smbclientfilesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smbsockets.h
    ${CMAKE_CURRENT_LIST_DIR}/smbsockets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharemarker.h
    ${CMAKE_CURRENT_LIST_DIR}/sharemarker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smbchangenotifier.h
    ${CMAKE_CURRENT_LIST_DIR}/smbchangenotifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smbfolderscanner.h
    ${CMAKE_CURRENT_LIST_DIR}/smbfolderscanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smbsynchronizer.h
    ${CMAKE_CURRENT_LIST_DIR}/smbsynchronizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filesyncthread.h
    ${CMAKE_CURRENT_LIST_DIR}/filesyncthread.cpp
)
