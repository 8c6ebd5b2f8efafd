# The fuzz targets under libFuzzer: a clang build of their own, whatever the
# main build's compiler, and one bounded run of each from its committed
# corpus. What a run finds goes to fuzz-work/ in the build tree. Included
# from the top level after windows.cmake, whose tessaroute_skipped_test it uses.
option(TESSAROUTE_FUZZ_TESTS "Build the fuzz targets with clang and run each for a while" ON)
set(TESSAROUTE_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz test runs, in seconds")
find_program(TESSAROUTE_CLANGXX clang++)

set(fuzz_targets keyword bridge)
# The longest input each target is given: the bridge's serials and replies
# need room.
set(fuzz_max_len_keyword 256)
set(fuzz_max_len_bridge 2048)

# clang++ alone is not enough: Debian ships the fuzzer runtime apart from it.
set(fuzz_usable FALSE)
if(TESSAROUTE_FUZZ_TESTS AND TESSAROUTE_CLANGXX)
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe}.cc
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${TESSAROUTE_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cc -o ${probe}
    RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  if(probe_status EQUAL 0)
    set(fuzz_usable TRUE)
  endif()
endif()

if(NOT fuzz_usable)
  foreach(target ${fuzz_targets})
    tessaroute_skipped_test(fuzz.${target}
      "clang++ with its fuzzer runtime is not installed: the fuzz target is not run")
  endforeach()
  return()
endif()

include(ExternalProject)
set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
set(fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
set(fuzz_binaries)
foreach(target ${fuzz_targets})
  list(APPEND fuzz_binaries tessaroute_fuzz_${target})
endforeach()
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${fuzz_dir}
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${TESSAROUTE_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS=${fuzz_flags}
    -DTESSAROUTE_TESTS=OFF
    -DTESSAROUTE_FUZZ_TARGETS=ON
    -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_dir} --target ${fuzz_binaries}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

foreach(target ${fuzz_targets})
  add_test(NAME fuzz.${target}
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/fuzz/run.sh
            ${fuzz_dir}/tests/fuzz/tessaroute_fuzz_${target}
            ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${target}
            ${CMAKE_BINARY_DIR}/fuzz-work/${target}
            ${TESSAROUTE_FUZZ_SECONDS} ${fuzz_max_len_${target}})
  # Started first, so that the rest of the suite runs beside them.
  math(EXPR fuzz_timeout "${TESSAROUTE_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz.${target} PROPERTIES COST 10000 TIMEOUT ${fuzz_timeout})
endforeach()
