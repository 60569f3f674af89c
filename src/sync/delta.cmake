# Delta transfers: block signatures (librsync), the plans of an upload and a download, their
# assembly, and where signatures are kept (on the share and locally).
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
    ${CMAKE_CURRENT_LIST_DIR}/signaturestore.h
    ${CMAKE_CURRENT_LIST_DIR}/signaturestore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localsignaturefiles.h
    ${CMAKE_CURRENT_LIST_DIR}/localsignaturefiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharesignaturefiles.h
    ${CMAKE_CURRENT_LIST_DIR}/sharesignaturefiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filesystemdeltaio.h
    ${CMAKE_CURRENT_LIST_DIR}/filesystemdeltaio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deltatransfer.h
    ${CMAKE_CURRENT_LIST_DIR}/deltatransfer.cpp
)
