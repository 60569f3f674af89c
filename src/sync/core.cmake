# File systems, metadata store, change log and sync engine.
list(APPEND SYNC_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/synchronizablefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/basefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/basefilesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifiablefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/simplenotifiablefilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/syncdatastorage.h
    ${CMAKE_CURRENT_LIST_DIR}/synchronizationcallback.h
    ${CMAKE_CURRENT_LIST_DIR}/synchronizationcallback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncengine.h
)
