# The fuzz targets under libFuzzer: a clang build of their own, whatever the
# main build's compiler. tests/CMakeLists.txt runs each for a while.
#
# Sets TESSAROUTE_FUZZ_USABLE (clang++ and its fuzzer runtime are there) and
# TESSAROUTE_FUZZ_DIR (the build, whose tests/fuzz/ holds the targets).
option(TESSAROUTE_FUZZ_TESTS "Build the fuzz targets with clang and run each for a while" ON)
set(TESSAROUTE_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz test runs, in seconds")
find_program(TESSAROUTE_CLANGXX clang++)
set(TESSAROUTE_FUZZ_TARGETS_LIST keyword bridge loader_cache recording sim_settings)

# clang++ alone is not enough: Debian ships the fuzzer runtime apart from it.
set(TESSAROUTE_FUZZ_USABLE FALSE)
if(TESSAROUTE_FUZZ_TESTS AND TESSAROUTE_CLANGXX)
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe}.cc
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${TESSAROUTE_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cc -o ${probe}
    RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  if(probe_status EQUAL 0)
    set(TESSAROUTE_FUZZ_USABLE TRUE)
  endif()
endif()
if(NOT TESSAROUTE_FUZZ_USABLE)
  return()
endif()

include(ExternalProject)
set(TESSAROUTE_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
set(fuzz_binaries)
foreach(target ${TESSAROUTE_FUZZ_TARGETS_LIST})
  list(APPEND fuzz_binaries tessaroute_fuzz_${target})
endforeach()
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TESSAROUTE_FUZZ_DIR}
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${TESSAROUTE_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS=${fuzz_flags}
    -DTESSAROUTE_TESTS=OFF
    -DTESSAROUTE_FUZZ_TARGETS=ON
    -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${TESSAROUTE_FUZZ_DIR} --target ${fuzz_binaries}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
