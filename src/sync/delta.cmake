# Delta transfers: block signatures (librsync), the plans of an upload and a download,
# assembly, and where signatures are kept.
list(APPEND SYNC_DELTA_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/deltaio.h
    ${CMAKE_CURRENT_LIST_DIR}/deltaio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filedigest.h
    ${CMAKE_CURRENT_LIST_DIR}/filedigest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/librsyncjob.h
    ${CMAKE_CURRENT_LIST_DIR}/librsyncjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blocksignature.h
    ${CMAKE_CURRENT_LIST_DIR}/blocksignature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signaturefile.h
    ${CMAKE_CURRENT_LIST_DIR}/signaturefile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deltaplan.h
    ${CMAKE_CURRENT_LIST_DIR}/deltaplan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deltaassembly.h
    ${CMAKE_CURRENT_LIST_DIR}/deltaassembly.cpp
)
