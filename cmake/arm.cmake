# The ARM Linux programs, cross-built with Debian's cross compilers as
# builds of their own, and what runs them here: qemu-user, with the cross
# compiler's system root. Included by the test build; tests/CMakeLists.txt
# uses what it finds.
#
# For each ARCH of TESSAROUTE_ARM_ARCHS (arm64, armhf), sets
#   TESSAROUTE_ARCH_TRIPLET  its GNU triplet, whose folder /usr/TRIPLET is
#                            the system root the programs run in
#   TESSAROUTE_ARCH_BUILD    empty, or why its programs cannot be built here
#   TESSAROUTE_ARCH_PACKAGE  empty, or why its packages cannot be made here
#   TESSAROUTE_ARCH_RUN      empty, or why its programs cannot be run here
#   TESSAROUTE_ARCH_QEMU     the emulator that runs them
include_guard(GLOBAL)
set(TESSAROUTE_ARM_ARCHS arm64 armhf)
#  arch   triplet              emulator
set(arm_rows
  "arm64  aarch64-linux-gnu    qemu-aarch64-static"
  "armhf  arm-linux-gnueabihf  qemu-arm-static")
foreach(row ${arm_rows})
  separate_arguments(row UNIX_COMMAND "${row}")
  list(GET row 0 arch)
  list(GET row 1 triplet)
  list(GET row 2 emulator)
  set(TESSAROUTE_${arch}_TRIPLET ${triplet})
  find_program(TESSAROUTE_${arch}_CXX ${triplet}-g++)
  find_program(TESSAROUTE_${arch}_QEMU ${emulator})
  set(TESSAROUTE_${arch}_BUILD "")
  if(NOT TESSAROUTE_${arch}_CXX)
    set(TESSAROUTE_${arch}_BUILD "g++-${triplet} is not installed")
  endif()
  # The .deb's dependencies come from the architecture's own libraries and
  # their symbols files, as Debian's multiarch packages install them.
  set(TESSAROUTE_${arch}_PACKAGE "${TESSAROUTE_${arch}_BUILD}")
  find_program(TESSAROUTE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TESSAROUTE_${arch}_PACKAGE AND NOT TESSAROUTE_DPKG_SHLIBDEPS)
    set(TESSAROUTE_${arch}_PACKAGE "dpkg-shlibdeps is not installed")
  endif()
  if(NOT TESSAROUTE_${arch}_PACKAGE)
    foreach(library "libc.so.6 libc6" "libstdc++.so.6 libstdc++6")
      separate_arguments(library)
      list(GET library 0 file)
      list(GET library 1 package)
      if(NOT EXISTS /usr/lib/${triplet}/${file} AND NOT TESSAROUTE_${arch}_PACKAGE)
        set(TESSAROUTE_${arch}_PACKAGE "${package}:${arch} is not installed")
      endif()
    endforeach()
  endif()
  set(TESSAROUTE_${arch}_RUN "${TESSAROUTE_${arch}_BUILD}")
  if(NOT TESSAROUTE_${arch}_RUN AND NOT TESSAROUTE_${arch}_QEMU)
    set(TESSAROUTE_${arch}_RUN "qemu-user-static is not installed")
  endif()
endforeach()

include(ExternalProject)
# Cross-builds the program, the simulator, the recorder and the programs
# only the tests run for ARCH into DIR (target NAME), with the CMake ARGS
# given.
#   tessaroute_arm_build(NAME ARCH DIR [ARGS ...])
function(tessaroute_arm_build name arch dir)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" ARGS)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${TESSAROUTE_${arch}_TRIPLET}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DTESSAROUTE_TESTS=OFF
      -DTESSAROUTE_WERROR=${TESSAROUTE_WERROR}
      ${arg_ARGS}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${dir}/tessaroute ${dir}/sim/libSiUSBXp.so ${dir}/record/libSiUSBXp.so
    INSTALL_COMMAND "")
endfunction()
