# Project-wide compile settings and the two helpers every subsystem uses:
#   veltaro_add_library(<name> SOURCES ... [PUBLIC_DEPENDS ...] [DEPENDS ...])
#   veltaro_add_test(<name> SOURCES ... [DEPENDS ...] [LABELS ...] [TIMEOUT s] [ENVIRONMENT ...])
#   veltaro_beside_tunnel_helper(<target>)
# and veltaro_check_no_cycles(), called once after every library is defined.

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)
set(CMAKE_AUTORCC ON)

set(VELTARO_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations)

if(VELTARO_SANITIZE AND VELTARO_SANITIZE_THREAD)
    message(FATAL_ERROR "VELTARO_SANITIZE and VELTARO_SANITIZE_THREAD exclude each other: use two build folders")
endif()
if(VELTARO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VELTARO_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

add_compile_definitions(QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH
                        QT_DEPRECATED_WARNINGS_SINCE=0x050F00)

function(veltaro_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPENDS;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    target_compile_options(${name} PRIVATE ${VELTARO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPENDS} PRIVATE ${ARG_DEPENDS})
    set_property(GLOBAL APPEND PROPERTY VELTARO_LIBRARIES ${name})
endfunction()

# Static libraries link even when two of them need each other, so a layering mistake would go
# unnoticed until it grew; configuring fails instead, naming the targets on the cycle.
function(_veltaro_visit target path)
    get_property(done GLOBAL PROPERTY _VELTARO_DONE_${target})
    if(done)
        return()
    endif()
    list(FIND path ${target} position)
    if(NOT position EQUAL -1)
        list(SUBLIST path ${position} -1 cycle)
        list(APPEND cycle ${target})
        string(REPLACE ";" " -> " cycle "${cycle}")
        message(FATAL_ERROR "The library targets depend on each other in a cycle: ${cycle}")
    endif()
    list(APPEND path ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
        get_property(libraries GLOBAL PROPERTY VELTARO_LIBRARIES)
        foreach(link ${links})
            if(link IN_LIST libraries)
                _veltaro_visit(${link} "${path}")
            endif()
        endforeach()
    endif()
    set_property(GLOBAL PROPERTY _VELTARO_DONE_${target} TRUE)
endfunction()

function(veltaro_check_no_cycles)
    get_property(libraries GLOBAL PROPERTY VELTARO_LIBRARIES)
    foreach(library ${libraries})
        _veltaro_visit(${library} "")
    endforeach()
endfunction()

# A test program that starts tunnels finds the tunnel helper beside itself, as the program does.
function(veltaro_beside_tunnel_helper target)
    add_dependencies(${target} veltaro-tunnel)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:veltaro-tunnel>
                $<TARGET_FILE_DIR:${target}>/veltaro-tunnel
        VERBATIM)
endfunction()

function(veltaro_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VELTARO_WARNINGS})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_DEPENDS})
    if(VELTARO_SANITIZE_THREAD)
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures/tsanqtlocks.cpp)
        target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    endif()
    veltaro_beside_tunnel_helper(${name})
    # Each suite gets System V IPC objects of its own (see the script).
    add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/fixtures/private-ipc.sh $<TARGET_FILE:${name}>)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # Every suite carries its subsystem's name as a label too, and veltaro_tests_<subsystem>
    # builds that subsystem's suites (the thread-checking run picks its suites by both).
    get_filename_component(subsystem ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(NOT TARGET veltaro_tests_${subsystem})
        add_custom_target(veltaro_tests_${subsystem})
    endif()
    add_dependencies(veltaro_tests_${subsystem} ${name})
    set(labels ${subsystem} ${ARG_LABELS})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${labels}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELTARO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
endfunction()
