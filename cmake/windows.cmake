# The Windows programs, cross-built with MinGW-w64 as builds of their own, a
# check of each executable's kind and imports, the .zip made of them, and the
# end-to-end table run against the 32-bit program under Wine. Included from
# the top level after the tests, whose end-to-end binary it uses.
option(TESSAROUTE_WINDOWS_TESTS "Cross-build the Windows programs and test them under Wine" ON)
find_program(TESSAROUTE_MINGW_I686 i686-w64-mingw32-g++)
find_program(TESSAROUTE_MINGW_X86_64 x86_64-w64-mingw32-g++)
find_program(TESSAROUTE_WINE wine)
find_program(TESSAROUTE_WINEBOOT wineboot)
find_program(TESSAROUTE_WINESERVER wineserver)
# The wine command runs 64-bit programs only where Wine's 64-bit half is there.
find_program(TESSAROUTE_WINE64 wine64 PATHS /usr/lib/wine)

# A test that only says why something is not tested here.
function(tessaroute_skipped_test name why)
  add_test(NAME ${name} COMMAND sh -c "echo '${why}'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

if(NOT (TESSAROUTE_WINDOWS_TESTS AND TESSAROUTE_MINGW_I686 AND TESSAROUTE_MINGW_X86_64))
  tessaroute_skipped_test(windows.unavailable
    "MinGW-w64 is not installed: no Windows build, no Wine tests")
  tessaroute_skipped_test(package.windows_zip "MinGW-w64 is not installed: no Windows .zip")
  return()
endif()

include(ExternalProject)
include(GoogleTest)
foreach(arch i686 x86_64)
  ExternalProject_Add(windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows-${arch}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${arch}-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DTESSAROUTE_TESTS=OFF
      -DTESSAROUTE_TEST_PROGRAMS=ON
      -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
    BUILD_ALWAYS ON
    # Named for the Windows .zip, which is made from it.
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/windows-${arch}/tessaroute.exe
    INSTALL_COMMAND "")
endforeach()
add_dependencies(tessaroute_e2e windows_i686 windows_x86_64)

set(win32_dir ${CMAKE_BINARY_DIR}/windows-i686)
set(win64_dir ${CMAKE_BINARY_DIR}/windows-x86_64)
add_test(NAME windows.i686_exe_is_a_console_pe32_with_system_imports
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/check_pe.sh i686-w64-mingw32-objdump
          ${win32_dir}/tessaroute.exe pei-i386 010b)
add_test(NAME windows.x86_64_exe_is_a_console_pe32plus_with_system_imports
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/check_pe.sh x86_64-w64-mingw32-objdump
          ${win64_dir}/tessaroute.exe pei-x86-64 020b)

# The .zip as shipped, and the version and manifest of the programs in it.
tessaroute_windows_zip(${win32_dir}/tessaroute.exe ${win64_dir}/tessaroute.exe
  DEPENDS windows_i686 windows_x86_64)
if(TESSAROUTE_WINDOWS_ZIP)
  set(zip_test package.windows_zip_holds_both_programs_and_the_texts)
  add_test(NAME ${zip_test}
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/package_test.sh zip ${TESSAROUTE_WINDOWS_ZIP}
            ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/package-test/zip)
  set_tests_properties(${zip_test} PROPERTIES SKIP_RETURN_CODE 77)
else()
  tessaroute_skipped_test(package.windows_zip "groff is not installed: no Windows .zip")
endif()

if(NOT (TESSAROUTE_WINE AND TESSAROUTE_WINEBOOT AND TESSAROUTE_WINESERVER))
  tessaroute_skipped_test(wine.unavailable "Wine is not installed: the Windows programs are not run")
  return()
endif()

# A Wine prefix of the build's own, made once before the suite.
set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
# No display, no Mono or Gecko: warnings arrive through standard error.
set(wine_env WINEPREFIX=${wine_prefix} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME wine.prefix COMMAND ${CMAKE_COMMAND} -E env ${wine_env} --unset=DISPLAY
         ${TESSAROUTE_WINEBOOT} --init)
# Stops the prefix's server if it still runs; it ends by itself a few
# seconds after its last program, and then there is nothing to stop.
add_test(NAME wine.stop COMMAND ${CMAKE_COMMAND} -E env ${wine_env}
         sh -c "${TESSAROUTE_WINESERVER} -k 2>/dev/null || true")
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
# Both programs in the one prefix: they share its board lock, as two programs
# on one Windows machine do.
set(wine_suite_args --wrapper=${TESSAROUTE_WINE} --windows --library-name=SiUSBXp.dll)
set(wine_suite_properties FIXTURES_REQUIRED wine ENVIRONMENT "WINEPREFIX=${wine_prefix}")
tessaroute_e2e_suite(wine board_wine
  ARGS --program=${win32_dir}/tessaroute.exe --sim=${win32_dir}/sim/SiUSBXp.dll
       ${wine_suite_args}
  PROPERTIES ${wine_suite_properties})
if(TESSAROUTE_WINE64)
  tessaroute_e2e_suite(wine64 board_wine
    ARGS --program=${win64_dir}/tessaroute.exe --sim=${win64_dir}/sim/SiUSBXp.dll
         ${wine_suite_args}
    PROPERTIES ${wine_suite_properties})
else()
  tessaroute_skipped_test(wine64.unavailable
    "64-bit Wine is not installed: the x86_64 program is not run")
endif()
# Where the loader lacks the safe-search flags, the library is still found
# beside the program, and still not in the working folder.
tessaroute_e2e_suite(wine-old-loader board_wine
  ARGS --program=${win32_dir}/tessaroute-old-loader.exe --sim=${win32_dir}/sim/SiUSBXp.dll
       ${wine_suite_args}
  PROPERTIES ${wine_suite_properties}
  CASES Keyword_2x1 Keyword_READ_EDID_EPB LibraryMissing)
