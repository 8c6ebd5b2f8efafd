# The Windows programs, cross-built with MinGW-w64 as builds of their own,
# and the tools that run them. Included by the test build (the programs the
# Wine tests run) and by the package build (the programs the .zip ships);
# tests/CMakeLists.txt and cmake/packaging.cmake use what it finds.
#
# Sets TESSAROUTE_MINGW (both compilers are there), TESSAROUTE_WINE,
# TESSAROUTE_WINEBOOT, TESSAROUTE_WINESERVER and TESSAROUTE_WINE64 (the wine
# command runs 64-bit programs only where Wine's 64-bit half is there), and
# TESSAROUTE_UNRANDOMISED, the words that start a command with its address
# space unrandomised where the system allows it (none where not).
include_guard(GLOBAL)
find_program(TESSAROUTE_MINGW_I686 i686-w64-mingw32-g++)
find_program(TESSAROUTE_MINGW_X86_64 x86_64-w64-mingw32-g++)
set(TESSAROUTE_MINGW FALSE)
if(TESSAROUTE_MINGW_I686 AND TESSAROUTE_MINGW_X86_64)
  set(TESSAROUTE_MINGW TRUE)
endif()
find_program(TESSAROUTE_WINE wine)
find_program(TESSAROUTE_WINEBOOT wineboot)
find_program(TESSAROUTE_WINESERVER wineserver)
find_program(TESSAROUTE_WINE64 wine64 PATHS /usr/lib/wine)
# Debian's Wine has no preloader, and its 64-bit loader lies at 0x7d000000
# with the heap placed anywhere in the GiB above it: about one start in two
# thousand the heap covers 0x7ffe0000, where Windows' shared user data
# belongs, and Wine ends at once with status 1, having printed nothing. The
# tests start Wine unrandomised, which never meets it.
set(TESSAROUTE_UNRANDOMISED)
find_program(TESSAROUTE_SETARCH setarch)
if(TESSAROUTE_SETARCH)
  execute_process(COMMAND ${TESSAROUTE_SETARCH} -R true
    RESULT_VARIABLE setarch_status OUTPUT_QUIET ERROR_QUIET)
  if(setarch_status EQUAL 0)
    set(TESSAROUTE_UNRANDOMISED ${TESSAROUTE_SETARCH} -R)
  endif()
endif()

include(ExternalProject)
# Cross-builds the program for i686 and x86_64 into DIR-i686 and DIR-x86_64
# (targets NAME_i686 and NAME_x86_64), with the CMake ARGS given, and sets
# NAME_i686_dir and NAME_x86_64_dir to the folders.
#   tessaroute_windows_builds(NAME DIR [ARGS ...])
function(tessaroute_windows_builds name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" ARGS)
  foreach(arch i686 x86_64)
    ExternalProject_Add(${name}_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${dir}-${arch}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${arch}-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DTESSAROUTE_TESTS=OFF
        -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
        ${arg_ARGS}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${dir}-${arch}/tessaroute.exe ${dir}-${arch}/tessaroutew.exe
                       ${dir}-${arch}/record/SiUSBXp.dll
      INSTALL_COMMAND "")
    set(${name}_${arch}_dir ${dir}-${arch} PARENT_SCOPE)
  endforeach()
endfunction()
