# The end-to-end table under valgrind's memcheck, against a release build of
# the program and the simulator (no sanitizers: valgrind cannot run beside
# them). Any valgrind report lands on standard error, which every case
# compares exactly, and sets the status to 99. Included from the top level
# after the tests, whose end-to-end binary it runs, and after windows.cmake,
# whose tessaroute_skipped_test it uses.
option(TESSAROUTE_MEMCHECK_TESTS "Run the end-to-end table under valgrind" ON)
find_program(TESSAROUTE_VALGRIND valgrind)

if(NOT (TESSAROUTE_MEMCHECK_TESTS AND TESSAROUTE_VALGRIND))
  tessaroute_skipped_test(memcheck.unavailable
    "valgrind is not installed: the end-to-end table is not run under memcheck")
  return()
endif()

include(ExternalProject)
include(GoogleTest)  # the suite is listed when the tests run
set(memcheck_dir ${CMAKE_BINARY_DIR}/memcheck-release)
ExternalProject_Add(memcheck_release
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${memcheck_dir}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DTESSAROUTE_TESTS=OFF
    -DTESSAROUTE_STATIC_RUNTIME=ON
    -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
add_dependencies(tessaroute_e2e memcheck_release)

set(memcheck_wrapper
  --wrapper=${TESSAROUTE_VALGRIND} --wrapper=--quiet --wrapper=--error-exitcode=99
  --wrapper=--leak-check=full --wrapper=--errors-for-leak-kinds=definite,indirect
  --wrapper=--track-origins=yes)
tessaroute_e2e_suite(memcheck board_native TABLE
  ARGS --program=${memcheck_dir}/tessaroute --sim=${memcheck_dir}/sim/libSiUSBXp.so
       ${memcheck_wrapper}
  PROPERTIES TIMEOUT 600)
