# Tests of the application shell.
veltaro_add_test(tst_singleinstance
    SOURCES tst_singleinstance.cpp testhome.h
    DEPENDS veltaro_app
    TIMEOUT 240)
target_compile_definitions(tst_singleinstance PRIVATE VELTARO_EXE="$<TARGET_FILE:veltaro>")
add_dependencies(tst_singleinstance veltaro)

veltaro_add_test(tst_appsettings
    SOURCES tst_appsettings.cpp testhome.h programstart.h
    DEPENDS veltaro_settings
    TIMEOUT 120)
target_compile_definitions(tst_appsettings PRIVATE VELTARO_EXE="$<TARGET_FILE:veltaro>")
add_dependencies(tst_appsettings veltaro)

veltaro_add_test(tst_nimbraapp
    SOURCES tst_nimbraapp.cpp testhome.h dialogdriver.h
    DEPENDS veltaro_app
    TIMEOUT 120)

veltaro_add_test(tst_secureenvironment
    SOURCES tst_secureenvironment.cpp
    DEPENDS veltaro_app
    TIMEOUT 60)

# The modes of the program's own files and of synchronized ones, with the real program and the
# real crash reporter.
veltaro_add_test(tst_privatefiles
    SOURCES tst_privatefiles.cpp testhome.h programstart.h
    DEPENDS veltaro_app
    TIMEOUT 120)
target_compile_definitions(tst_privatefiles PRIVATE VELTARO_EXE="$<TARGET_FILE:veltaro>")
add_dependencies(tst_privatefiles veltaro)
