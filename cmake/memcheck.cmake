# A release build of the program and the simulator without sanitizers, which
# valgrind cannot run beside: tests/CMakeLists.txt runs the end-to-end table
# against it under memcheck.
#
# Sets TESSAROUTE_MEMCHECK_DIR where valgrind is there.
option(TESSAROUTE_MEMCHECK_TESTS "Run the end-to-end table under valgrind" ON)
find_program(TESSAROUTE_VALGRIND valgrind)
if(NOT (TESSAROUTE_MEMCHECK_TESTS AND TESSAROUTE_VALGRIND))
  return()
endif()

include(ExternalProject)
set(TESSAROUTE_MEMCHECK_DIR ${CMAKE_BINARY_DIR}/memcheck-release)
ExternalProject_Add(memcheck_release
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TESSAROUTE_MEMCHECK_DIR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DTESSAROUTE_TESTS=OFF
    -DTESSAROUTE_TEST_PROGRAMS=ON
    -DTESSAROUTE_STATIC_RUNTIME=ON
    -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
