# vellora_set_test_environment(<test>)
#   What every registered test runs with: offscreen Qt, the sanitizers'
#   options and a time limit.
function(vellora_set_test_environment test)
    set(environment "QT_QPA_PLATFORM=offscreen")
    if(VELLORA_SANITIZE)
        list(APPEND environment
            "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_init_order=1"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
    endif()
    # QtTest's own limit on a test function comes shortly before ctest's on
    # the program, so that a test that hangs prints QtTest's stack trace
    # before ctest kills it (see vellora_set_test_timeout).
    list(APPEND environment "QTEST_FUNCTION_TIMEOUT=270000")
    # A test counts as two of ctest's places: scripts/test gives ctest two
    # places per core and two more, so one busy test runs per core. See
    # vellora_add_test for the tests that count as one.
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300
        PROCESSORS 2)
endfunction()

# vellora_set_test_timeout(<test> <seconds>)
#   ctest's limit on the whole program, and QtTest's on each test function 30 s
#   before it. QtTest's watchdog (Qt 6.4) can miss the end of a function or
#   row that is followed at once by the next, and then counts on from the
#   older start: with its default of 300 s, a program that runs many short
#   rows for longer than that was aborted in a row that had run for seconds.
#   The program's own limit bounds a hang all the same.
function(vellora_set_test_timeout test seconds)
    math(EXPR functionMs "(${seconds} - 30) * 1000")
    get_test_property(${test} ENVIRONMENT environment)
    list(TRANSFORM environment REPLACE "^QTEST_FUNCTION_TIMEOUT=.*"
        "QTEST_FUNCTION_TIMEOUT=${functionMs}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds} ENVIRONMENT "${environment}")
endfunction()

# vellora_unoptimised_test_code(<target>)
#   In the sanitizer build, compiles the target's own sources without
#   optimisation. The code under test comes from the subsystem libraries and
#   keeps its flags; a test program's own code is mostly checks, which the
#   optimiser takes a third of their compile time over.
function(vellora_unoptimised_test_code target)
    if(VELLORA_SANITIZE)
        target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
endfunction()

# vellora_test_compile_setup(<target>)
#   What every test program compiles with. Its QtTest macros name the
#   program's folders; only QFINDTESTDATA reads them, and no test does, so
#   they name the project's folders for all, and one precompiled header
#   (testprecompiled, made below) serves every test: a precompiled header
#   must be used with the same macros it was made with.
function(vellora_test_compile_setup target)
    vellora_unoptimised_test_code(${target})
    set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR "${PROJECT_BINARY_DIR}")
    target_compile_options(${target} PRIVATE -UQT_TESTCASE_SOURCEDIR
        "-DQT_TESTCASE_SOURCEDIR=\"${PROJECT_SOURCE_DIR}\"")
endfunction()

# The precompiled header of the tests, made by a target of its own with the
# same flags as theirs.
function(vellora_add_test_precompiled_header)
    add_library(testprecompiled OBJECT ${PROJECT_SOURCE_DIR}/tests/support/testprecompiled.cpp)
    # QtTest's header takes its parts for the Qt modules a program uses from
    # their macros, and the precompiled header keeps what it took: it takes
    # them all, for the tests that use them.
    target_link_libraries(testprecompiled PRIVATE
        Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Test)
    vellora_test_compile_setup(testprecompiled)
    target_precompile_headers(testprecompiled
        PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/testprecompiled.h)
endfunction()

# vellora_test_moc(<target>)
#   Runs moc on a test program's sources in place of AUTOMOC, once its folder
#   has given all of them (vellora_add_test defers it to the folder's end).
#   AUTOMOC hands moc every include directory of the target, and moc then
#   reads much of Qt and of the project for each file; a test's classes need
#   none of it. Like
#   AUTOMOC, it takes a source's "x.moc", the headers beside the sources that
#   declare Qt classes, and the "moc_x.cpp" that a source includes; a header's
#   moc file that no source includes is compiled on its own.
function(vellora_test_moc target)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source ${sources})
        get_filename_component(source ${source} ABSOLUTE)
        # Generated sources (resources) declare no classes.
        string(FIND ${source} ${PROJECT_BINARY_DIR}/ generated)
        if(generated EQUAL 0)
            continue()
        endif()
        list(APPEND files ${source})
        if(source MATCHES "\\.cpp$")
            string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
            if(EXISTS ${header})
                list(APPEND files ${header})
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    # What is read here decides what is built: a change to it configures anew.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
    set(included "")
    foreach(file ${files})
        if(file MATCHES "\\.cpp$")
            file(STRINGS ${file} lines REGEX "^#include \"(moc_[A-Za-z0-9_]+\\.cpp|[A-Za-z0-9_]+\\.moc)\"")
            foreach(line ${lines})
                string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
                list(APPEND included ${name})
            endforeach()
        endif()
    endforeach()
    foreach(file ${files})
        get_filename_component(stem ${file} NAME_WE)
        if(file MATCHES "\\.cpp$")
            set(name ${stem}.moc)
            if(NOT name IN_LIST included)
                continue()
            endif()
        else()
            file(STRINGS ${file} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
            if(NOT declares)
                continue()
            endif()
            set(name moc_${stem}.cpp)
        endif()
        add_custom_command(OUTPUT ${folder}/${name}
            COMMAND Qt6::moc ${file} -o ${folder}/${name}
            DEPENDS ${file} Qt6::moc
            COMMENT "moc ${target}: ${name}" VERBATIM)
        target_sources(${target} PRIVATE ${folder}/${name})
        if(name IN_LIST included OR name MATCHES "\\.moc$")
            set_source_files_properties(${folder}/${name} PROPERTIES HEADER_FILE_ONLY ON)
        endif()
    endforeach()
    target_include_directories(${target} PRIVATE ${folder})
endfunction()

# vellora_add_test_command(<test> "<services...>" <command...>)
#   Registers a test that runs <command> with the services listed (see
#   vellora_add_test's SERVICES) and the environment every test runs with.
#   A test with services plays in real time for minutes or waits on another
#   process: a high cost starts it first, so that it does not stretch the
#   end of the run. It counts as two places like any other test: most such
#   tests encode and decode whole files before they play, and at one place
#   each, six of them at once kept two cores so busy that streams ran dry.
function(vellora_add_test_command test services)
    if(services)
        add_test(NAME ${test}
            COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-test-services ${services} -- ${ARGN})
    else()
        add_test(NAME ${test} COMMAND ${ARGN})
    endif()
    vellora_set_test_environment(${test})
    if(services)
        set_tests_properties(${test} PROPERTIES LABELS "${services}" COST 1000)
    endif()
endfunction()

# vellora_add_test(<name> SOURCES <files...> [LINK <subsystem libraries...>]
#                  [LIBRARIES <other libraries...>] [LABELS <labels...>]
#                  [SERVICES <pulse|dbus...>] [COST <seconds>]
#                  [TIMEOUT <seconds>] [X11] [SCREEN <width>x<height>]
#                  [RUNS <part>:<function>[,<function>...]...])
#   Builds one QtTest executable and registers it with CTest. Every test runs
#   offscreen; the test's main (VELLORA_TEST_MAIN) gives it a private HOME and
#   private XDG folders. SERVICES gives the program a sound server ("pulse")
#   or a session bus ("dbus") of its own, started around it by
#   scripts/with-test-services and labelled so. An X11 test runs on a display
#   of its own instead: a private Xvfb server that xvfb-run starts and stops
#   around it, for windows that must be real desktop windows, on a screen of
#   1600x1000 pixels unless SCREEN says otherwise.
#   COST is for the tests that take minutes in a full run; see below.
#   RUNS registers the program as several tests, <name>-<part>, each running
#   the test functions listed for it: a program whose themes each play for
#   minutes runs them side by side, as programs of their own would.
#   TIMEOUT replaces the limit of 300 s for a test that plays audio in real
#   time for minutes: a busy machine cannot shorten that part, and stretches
#   the rest.
function(vellora_add_test name)
    cmake_parse_arguments(ARG "X11" "COST;TIMEOUT;SCREEN"
        "SOURCES;LINK;LIBRARIES;LABELS;SERVICES;RUNS" ${ARGN})
    if(NOT ARG_SCREEN)
        set(ARG_SCREEN 1600x1000)
    endif()
    # Qt's own test mains keep the user's HOME: two runs on one machine
    # then share the folders under it (a window test's sound server and
    # bus among them) and hear each other.
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(source ${source} ABSOLUTE)
        set(qt_mains)
        if(EXISTS ${source})
            file(STRINGS ${source} qt_mains REGEX "^QTEST_[A-Z_]*MAIN\\(")
        endif()
        if(qt_mains)
            message(FATAL_ERROR "${name}: ${source} uses ${qt_mains}; "
                "use VELLORA_TEST_MAIN, which gives the test a home of its own")
        endif()
    endforeach()
    add_executable(${name} ${ARG_SOURCES})
    vellora_link(${name} testsupport ${ARG_LINK})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    vellora_test_compile_setup(${name})
    target_precompile_headers(${name} REUSE_FROM testprecompiled)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vellora_test_moc [[${name}]])")
    set(command $<TARGET_FILE:${name}>)
    if(ARG_X11)
        find_program(XVFB_RUN_PROGRAM xvfb-run REQUIRED)
        list(PREPEND command
            ${XVFB_RUN_PROGRAM} -a -s "-screen 0 ${ARG_SCREEN}x24 -nolisten tcp")
    endif()
    set(tests ${name})
    if(ARG_RUNS)
        set(tests)
        foreach(run IN LISTS ARG_RUNS)
            string(REGEX MATCH "^([^:]+):(.+)$" matched "${run}")
            if(NOT matched)
                message(FATAL_ERROR "${name}: RUNS takes <part>:<function>,..., not ${run}")
            endif()
            string(REPLACE "," ";" functions "${CMAKE_MATCH_2}")
            vellora_add_test_command(${name}-${CMAKE_MATCH_1} "${ARG_SERVICES}"
                ${command} ${functions})
            list(APPEND tests ${name}-${CMAKE_MATCH_1})
        endforeach()
    else()
        vellora_add_test_command(${name} "${ARG_SERVICES}" ${command})
    endif()
    foreach(test IN LISTS tests)
        if(ARG_X11)
            get_test_property(${test} ENVIRONMENT environment)
            list(TRANSFORM environment REPLACE "^QT_QPA_PLATFORM=.*" "QT_QPA_PLATFORM=xcb")
            set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
        endif()
        if(ARG_LABELS)
            set_property(TEST ${test} APPEND PROPERTY LABELS ${ARG_LABELS})
        endif()
        if(ARG_COST)
            # ctest starts a parallel run's tests in the order of their cost,
            # highest first, and learns a test's cost from the times it
            # measured in earlier runs of the same build tree. A clean clone,
            # as CI's is, has no such times: every test costs 0 and starts in
            # an order of ctest's own, so a test that takes minutes may start
            # near the end and stretch the run by its whole length. The long
            # tests therefore state their cost, about their seconds in a full
            # parallel run of the sanitizer build (what ctest would learn), so
            # that they start first. ctest keeps a cost stated here rather
            # than what it measures.
            set_tests_properties(${test} PROPERTIES COST ${ARG_COST})
        endif()
        if(ARG_TIMEOUT)
            vellora_set_test_timeout(${test} ${ARG_TIMEOUT})
        endif()
    endforeach()
endfunction()

# vellora_add_test_helper(<name> SOURCES <files...> [LINK ...] [LIBRARIES ...])
#   A small program that a test runs as a child process, for paths that end
#   the process (fatal messages) or need a fresh process state.
function(vellora_add_test_helper name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    vellora_link(${name} ${ARG_LINK})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
endfunction()
