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

# vellora_add_test(<name> SOURCES <files...> [LINK <subsystem libraries...>]
#                  [LIBRARIES <other libraries...>] [LABELS <labels...>]
#                  [RESOURCE_LOCK <resources...>] [COST <seconds>]
#                  [TIMEOUT <seconds>] [X11])
#   Builds one QtTest executable and registers it with CTest. Every test runs
#   offscreen; the test's main (VELLORA_TEST_MAIN) gives it a private HOME and
#   private XDG folders. Tests labelled "pulse" or "dbus" get the sound server
#   or session bus that scripts/test starts for them. An X11 test runs on a
#   display of its own instead: a private Xvfb server that xvfb-run starts
#   and stops around it, for windows that must be real desktop windows.
#   COST is for the tests that take minutes in a full run; see below.
#   TIMEOUT replaces the limit of 300 s for a test that plays audio in real
#   time for minutes: a busy machine cannot shorten that part, and stretches
#   the rest.
function(vellora_add_test name)
    cmake_parse_arguments(ARG "X11" "COST;TIMEOUT" "SOURCES;LINK;LIBRARIES;LABELS;RESOURCE_LOCK"
        ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    vellora_link(${name} testsupport ${ARG_LINK})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    vellora_unoptimised_test_code(${name})
    if(ARG_X11)
        find_program(XVFB_RUN_PROGRAM xvfb-run REQUIRED)
        add_test(NAME ${name}
            COMMAND ${XVFB_RUN_PROGRAM} -a -s "-screen 0 1600x1000x24 -nolisten tcp"
                    $<TARGET_FILE:${name}>)
        vellora_set_test_environment(${name})
        get_test_property(${name} ENVIRONMENT environment)
        list(TRANSFORM environment REPLACE "^QT_QPA_PLATFORM=.*" "QT_QPA_PLATFORM=xcb")
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    else()
        add_test(NAME ${name} COMMAND ${name})
        vellora_set_test_environment(${name})
    endif()
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_RESOURCE_LOCK)
        # Tests that share a lock run one after another, and most of their
        # time goes on playing in real time or waiting for another process.
        # A high cost starts them first, so that their chain does not stretch
        # the end of the run, and they count as one place only: ctest runs
        # them in the two places left beside one busy test per core.
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}"
            COST 1000 PROCESSORS 1)
    endif()
    if(ARG_COST)
        # ctest starts a parallel run's tests in the order of their cost,
        # highest first, and learns a test's cost from the times it measured
        # in earlier runs of the same build tree. A clean clone, as CI's is,
        # has no such times: every test costs 0 and starts in an order of
        # ctest's own, so a test that takes minutes may start near the end
        # and stretch the run by its whole length. The long tests therefore
        # state their cost, about their seconds in a full parallel run of the
        # sanitizer build (what ctest would learn), so that they start first.
        # ctest keeps a cost stated here rather than what it measures.
        set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
    if(ARG_TIMEOUT)
        vellora_set_test_timeout(${name} ${ARG_TIMEOUT})
    endif()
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
