# trackmere_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [TIMEOUT <s>] [LABELS <l...>])
#
# One test executable per test file, registered as one CTest entry (nothing runs at build
# time). Every test process gets its own program folder, output folder and SDL audio files
# from the shared test main, so CTest may run them in parallel. GUI tests get a QApplication
# on the offscreen platform; the others a QCoreApplication.
function(trackmere_add_test name)
    cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES} ${TRACKMERE_TEST_MAIN})
    target_link_libraries(${name} PRIVATE ${T_LIBS} trackmere_testsupport GTest::gmock GTest::gtest)
    if(T_GUI)
        target_compile_definitions(${name} PRIVATE TRACKMERE_TEST_GUI=1)
        target_link_libraries(${name} PRIVATE Qt6::Widgets)
    endif()
    add_dependencies(${name} trackmere_lang)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=disk;TRACKMERE_SOURCE_DIR=${PROJECT_SOURCE_DIR};TRACKMERE_BINARY_DIR=${PROJECT_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
