# File systems, metadata store, change log and sync engine.
list(APPEND SYNC_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/synchronizablefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/filenamelist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/basefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/basefilesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localfileops.h
    ${CMAKE_CURRENT_LIST_DIR}/localfileops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qtfilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/qtfilesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/defaultfilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/defaultfilesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifiablefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/simplenotifiablefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/simplenotifiablefilesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncdatastorage.h
    ${CMAKE_CURRENT_LIST_DIR}/sqlitedatastorage.h
    ${CMAKE_CURRENT_LIST_DIR}/sqlitedatastorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/defaultdatastorage.h
    ${CMAKE_CURRENT_LIST_DIR}/defaultdatastorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/synchronizationcallback.h
    ${CMAKE_CURRENT_LIST_DIR}/synchronizationcallback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncdecision.h
    ${CMAKE_CURRENT_LIST_DIR}/syncdecision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncresources.h
    ${CMAKE_CURRENT_LIST_DIR}/syncengine.h
    ${CMAKE_CURRENT_LIST_DIR}/syncengine.cpp
)
