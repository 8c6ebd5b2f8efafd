# How tests are registered; tests/CMakeLists.txt registers every test with
# these. Every test carries one label that says its kind (unit, e2e, lock,
# wine, arm, memcheck, fuzz, static, docs, package, windows, workflow): the
# release preset runs the unit tests only.
include(GoogleTest)

# How many tests run at once follows the machine: each test takes slots of
# the ctest resource "cores" (one, or as many as its PROCESSORS say), of
# which the resource file ${CMAKE_BINARY_DIR}/resources.json, which the
# test presets and a plain ctest in the build use, has half as many again
# as there are cores. cmake/test-resources.cmake.in writes it, here (and
# sets TESSAROUTE_CORES) and again each time ctest starts, from the cores
# that ctest may run on. The presets' job count is only a ceiling above it.
set(TESSAROUTE_RESOURCE_FILE ${CMAKE_BINARY_DIR}/resources.json)
set(CTEST_RESOURCE_SPEC_FILE ${TESSAROUTE_RESOURCE_FILE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/test-resources.cmake.in
  ${CMAKE_BINARY_DIR}/test-resources.cmake @ONLY)
include(${CMAKE_BINARY_DIR}/test-resources.cmake)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/test-resources.cmake)
# The resources besides "cores": the board lock's (tests/resources.json).
file(READ ${PROJECT_SOURCE_DIR}/tests/resources.json TESSAROUTE_RESOURCES)

# The RESOURCE_GROUPS of a test that takes CORES slots, besides the
# resources in the list RESOURCES (each "name:slots"). A test takes one
# slot or two, which a machine of one core has too: ctest counts the slots
# anew each time it starts.
#   tessaroute_test_resources(OUT CORES [RESOURCES ...])
function(tessaroute_test_resources out cores)
  if(cores GREATER 2)
    message(FATAL_ERROR "a test takes one or two slots of cores, not ${cores}")
  endif()
  list(JOIN ARGN "," others)
  if(others)
    set(${out} "cores:${cores},${others}" PARENT_SCOPE)
  else()
    set(${out} "cores:${cores}" PARENT_SCOPE)
  endif()
endfunction()

# The resource entry ("name:slots") of a test that has RESOURCE, one of
# tests/resources.json's, to itself: every slot it has.
#   tessaroute_resource_alone(OUT RESOURCE)
function(tessaroute_resource_alone out resource)
  string(JSON slots GET "${TESSAROUTE_RESOURCES}" local 0 ${resource} 0 slots)
  set(${out} "${resource}:${slots}" PARENT_SCOPE)
endfunction()

# Gives each test of this folder that names no resources its slots of
# "cores" (as many as its PROCESSORS, else one); called once all are added.
function(tessaroute_share_cores)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(groups)
      continue()
    endif()
    get_test_property(${test} PROCESSORS processors)
    if(NOT processors)
      set(processors 1)
    endif()
    tessaroute_test_resources(groups ${processors})
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "${groups}")
  endforeach()
endfunction()

# How each kind of test tells ctest that it skipped (tests/CMakeLists.txt's
# opening comment says when one does, and in what words): a script through
# tests/skip.sh, with status 77; a GoogleTest case with GTEST_SKIP(), which
# gtest marks "[  SKIPPED ]", so that a test that runs one case is skipped
# when it is, and a test that runs many fails rather than hide it.
set(TESSAROUTE_SKIP_SCRIPT ${PROJECT_SOURCE_DIR}/tests/skip.sh)
set(TESSAROUTE_SCRIPT_SKIPS SKIP_RETURN_CODE 77)
set(TESSAROUTE_CASE_SKIPS SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
set(TESSAROUTE_SUITE_SKIPS FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# A test that only says what this machine lacks, and so what is not tested
# here, as a script that skips would.
#   tessaroute_skipped_test(NAME LABEL WHAT WHY)
function(tessaroute_skipped_test name label what why)
  add_test(NAME ${name}
    COMMAND sh -c [[. "$0" && skip "$1" "$2"]] ${TESSAROUTE_SKIP_SCRIPT} "${what}" "${why}")
  set_tests_properties(${name} PROPERTIES ${TESSAROUTE_SCRIPT_SKIPS} LABELS ${label})
endfunction()

# A script or program that reports as skipped (tests/skip.sh) where this
# machine lacks what it needs.
#   tessaroute_script_test(NAME LABEL COMMAND ...)
function(tessaroute_script_test name label)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES ${TESSAROUTE_SCRIPT_SKIPS} LABELS ${label})
endfunction()

# Has ctest list the GoogleTest cases of TARGET, run with ARGS, when it
# starts (cmake/gtest-listing.cmake.in), and register a test PREFIX.SUITE
# for each suite, or PREFIX.SUITE.CASE for each case (PER_CASE), with
# PROPERTIES. A failed listing registers the failing test LISTING_FAILED.
#   tessaroute_gtest_listing(TARGET PREFIX LISTING_FAILED [PER_CASE]
#                            [ARGS ...] [PROPERTIES ...])
function(tessaroute_gtest_listing target prefix listing_failed)
  cmake_parse_arguments(PARSE_ARGV 3 arg "PER_CASE" "" "ARGS;PROPERTIES")
  string(MAKE_C_IDENTIFIER "${prefix}-${target}" id)
  set(listing_program "$<TARGET_FILE:${target}>")
  set(listing_prefix ${prefix})
  set(listing_per_case ${arg_PER_CASE})
  foreach(list ARGS PROPERTIES)
    string(TOLOWER ${list} name)
    set(listing_${name})
    foreach(word ${arg_${list}})
      string(APPEND listing_${name} " [==[${word}]==]")
    endforeach()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${id}-listing.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gtest-listing.cmake.in ${script}.in @ONLY)
  file(GENERATE OUTPUT ${script} INPUT ${script}.in)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# One test per GoogleTest suite of TARGET, named PREFIX.SUITE: a suite's cases
# run in one process, which starts once instead of once per case. The suites
# are listed when ctest starts, so a new suite needs no registering. They
# need nothing that the build does not make, so none of their cases skips.
#   tessaroute_gtest_suites(TARGET PREFIX LABEL [PROPERTIES ...])
function(tessaroute_gtest_suites target prefix label)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" PROPERTIES)
  tessaroute_test_resources(cores 1)
  tessaroute_gtest_listing(${target} ${prefix} ${prefix}.listing PROPERTIES
    LABELS ${label} RESOURCE_GROUPS ${cores} ${TESSAROUTE_SUITE_SKIPS} ${arg_PROPERTIES})
endfunction()

# Whether each end-to-end test can have a /run/lock of its own (a mount
# namespace, as root or in a user namespace; see tests/e2e/harness.h). Then
# the board lock of its runs is theirs alone, and no test needs the
# machine's board lock to itself.
find_program(TESSAROUTE_UNSHARE unshare)
set(TESSAROUTE_PRIVATE_LOCKS FALSE)
if(TESSAROUTE_UNSHARE)
  foreach(flags -m -rm)
    execute_process(COMMAND ${TESSAROUTE_UNSHARE} ${flags} true
      RESULT_VARIABLE unshare_status OUTPUT_QUIET ERROR_QUIET)
    if(unshare_status EQUAL 0)
      set(TESSAROUTE_PRIVATE_LOCKS TRUE)
      break()
    endif()
  endforeach()
endif()

# The end-to-end binaries, built in tests/: the table (tessaroute_e2e) and
# the board lock's cases (tessaroute_e2e_lock).
#
# Registers an end-to-end suite, one test per case: the table and the board
# lock's cases; or the TABLE only, with the board lock's LOCK_CASES named
# (SUITE.CASE) if any; or only the table's CASES named. Where the runs of
# different tests meet on one board lock (RESOURCE names the ctest resource
# of that lock, see tests/resources.json), a table case shares it with
# others of its resource and a board lock case has it to itself.
#   tessaroute_e2e_suite(PREFIX RESOURCE LABEL [TABLE] ARGS ... [PROPERTIES ...]
#                        [CASES ...] [LOCK_CASES ...])
function(tessaroute_e2e_suite prefix resource label)
  cmake_parse_arguments(PARSE_ARGV 3 suite "TABLE" "" "ARGS;PROPERTIES;CASES;LOCK_CASES")
  set(table_resources)
  set(lock_resources)
  if(resource)
    set(table_resources "${resource}:1")
    tessaroute_resource_alone(lock_resources ${resource})
  endif()
  tessaroute_test_resources(table_groups 1 ${table_resources})
  tessaroute_test_resources(lock_groups 1 ${lock_resources})
  set(table_properties ${suite_PROPERTIES} LABELS ${label} RESOURCE_GROUPS ${table_groups}
                       ${TESSAROUTE_CASE_SKIPS})
  set(lock_properties ${suite_PROPERTIES} TIMEOUT 300 LABELS lock RESOURCE_GROUPS ${lock_groups}
                      ${TESSAROUTE_CASE_SKIPS})
  foreach(name ${suite_CASES})
    add_test(NAME ${prefix}.${name} COMMAND tessaroute_e2e ${suite_ARGS} --cases=${name})
    set_tests_properties(${prefix}.${name} PROPERTIES ${table_properties})
  endforeach()
  if(suite_CASES)
    return()
  endif()
  tessaroute_e2e_cases(tessaroute_e2e ${prefix} ARGS ${suite_ARGS} PROPERTIES ${table_properties})
  # A case named that the binary does not have, or does not list here, fails.
  foreach(name ${suite_LOCK_CASES})
    add_test(NAME ${prefix}.${name} COMMAND tessaroute_e2e_lock ${suite_ARGS} --gtest_filter=${name})
    set_tests_properties(${prefix}.${name} PROPERTIES ${lock_properties}
      FAIL_REGULAR_EXPRESSION "\\] 0 tests from")
  endforeach()
  if(suite_TABLE)
    return()
  endif()
  tessaroute_e2e_cases(tessaroute_e2e_lock ${prefix} ARGS ${suite_ARGS}
    PROPERTIES ${lock_properties})
endfunction()

# One test per case of an end-to-end binary, named PREFIX.SUITE.CASE, found
# when ctest starts by listing them with the suite's ARGS: the binary lists
# only the cases that the suite can run, so that a case that cannot run
# here is not registered (rather than reported as skipped).
#   tessaroute_e2e_cases(TARGET PREFIX ARGS ... PROPERTIES ...)
function(tessaroute_e2e_cases target prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;PROPERTIES")
  tessaroute_gtest_listing(${target} ${prefix} ${prefix}.${target}.listing PER_CASE
    ARGS ${arg_ARGS} PROPERTIES ${arg_PROPERTIES})
endfunction()

# The recorded sessions (tests/sessions/*.trace), one test a session named
# PREFIX.session.NAME, or for a file of several runs one a run named
# PREFIX.session.NAME.N, run by tessaroute_sessions with ARGS: a session is
# added by putting its file in the folder. PREFIX.replay_refuses_damaged_recordings
# damages one of them.
#   tessaroute_session_tests(PREFIX LABEL ARGS ... [PROPERTIES ...])
function(tessaroute_session_tests prefix label)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;PROPERTIES")
  file(GLOB sessions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/sessions/*.trace)
  set(properties LABELS ${label} ${TESSAROUTE_CASE_SKIPS} ${arg_PROPERTIES})
  foreach(session ${sessions})
    get_filename_component(name ${session} NAME_WE)
    # Each run begins with the recorder's header line.
    file(STRINGS ${session} headers REGEX "^[0-9]+ [0-9]+ recorder ")
    list(LENGTH headers runs)
    set(command tessaroute_sessions ${arg_ARGS} --session=${session} --gtest_filter=Session.*)
    if(runs LESS 2)
      add_test(NAME ${prefix}.session.${name} COMMAND ${command})
      set_tests_properties(${prefix}.session.${name} PROPERTIES ${properties})
      continue()
    endif()
    foreach(run RANGE 1 ${runs})
      add_test(NAME ${prefix}.session.${name}.${run} COMMAND ${command} --run=${run})
      set_tests_properties(${prefix}.session.${name}.${run} PROPERTIES ${properties})
    endforeach()
  endforeach()
  add_test(NAME ${prefix}.replay_refuses_damaged_recordings
    COMMAND tessaroute_sessions ${arg_ARGS}
            --session=${PROJECT_SOURCE_DIR}/tests/sessions/healthy-route.trace
            --gtest_filter=Replay.*)
  set_tests_properties(${prefix}.replay_refuses_damaged_recordings PROPERTIES ${properties})
endfunction()

# One test of the end-to-end binary, named NAME: the one GoogleTest case
# FILTER names, with ARGS (the suite's flags).
#   tessaroute_e2e_test(NAME LABEL FILTER ARGS ... [PROPERTIES ...])
function(tessaroute_e2e_test name label filter)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ARGS;PROPERTIES")
  add_test(NAME ${name} COMMAND tessaroute_e2e ${arg_ARGS} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS ${label} ${TESSAROUTE_CASE_SKIPS}
                                           ${arg_PROPERTIES})
endfunction()

# A test named SUITE.load_cases_pass_with_the_library_installed that runs
# the suite's load cases (and the recorder's search of the loader's
# folders), with E2E_ARGS, where a bridge library is installed wherever the
# manual page has the loader look for it (tests/installed_library_test.sh
# KIND KIND_ARGS): their runs must find none but the ones their cases lay
# out. A case that skips fails the test.
#   tessaroute_installed_library_test(SUITE LABEL KIND [KIND_ARGS ...] -- E2E_ARGS ...)
function(tessaroute_installed_library_test suite label kind)
  list(FIND ARGN -- split)
  list(SUBLIST ARGN 0 ${split} kind_args)
  math(EXPR split "${split} + 1")
  list(SUBLIST ARGN ${split} -1 e2e_args)
  set(name ${suite}.load_cases_pass_with_the_library_installed)
  tessaroute_script_test(${name} ${label} sh ${PROJECT_SOURCE_DIR}/tests/installed_library_test.sh
    ${kind} ${CMAKE_BINARY_DIR}/installed-library/${suite} ${kind_args}
    $<TARGET_FILE:tessaroute_e2e> ${e2e_args}
    --gtest_filter=Load/*:Recorder/RealLibraryFromTheLoadersConfiguredFolders.*)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ${TESSAROUTE_SUITE_SKIPS})
endfunction()
