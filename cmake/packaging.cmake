# What an install and the packages hold: the program, its manual page and its
# bash completion; never the board simulator. CPack makes a .deb and a
# .tar.gz of them. With TESSAROUTE_PACKAGES (the package preset) the build
# also makes what only the packages hold: the portable program of the
# .tar.gz and, where MinGW-w64 is installed, the Windows .zip.
#
# Install components:
#   program   bin/tessaroute, the C++ runtime shared (installs and the .deb)
#   portable  bin/tessaroute with the GCC runtime and the C++ library linked
#             in (the .tar.gz, which may land on any Linux)
#   files     the manual page and the bash completion
#   docs      the licence and the README (installs and the .tar.gz)
#   debian    the licence as Debian's copyright file, changelog.Debian.gz and
#             the lintian overrides (the .deb only)
#   recorder  lib/tessaroute/record/libSiUSBXp.so, the recorder, put in front
#             of the bridge library to record a session (both packages)
include(GNUInstallDirs)

option(TESSAROUTE_PACKAGES "Build what the packages hold: the portable program, the Windows .zip" OFF)

install(TARGETS tessaroute RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(WIN32)
  # The Windows programs are shipped in the .zip that the package build makes.
  return()
endif()

if(TESSAROUTE_PACKAGES)
  # Debian wants no .comment in a packaged program: the compilers' version
  # strings are of no use there.
  set(packaged_programs tessaroute)
  add_executable(tessaroute_portable cli/main.cc)
  target_link_libraries(tessaroute_portable PRIVATE
    tessaroute_core tessaroute_platform tessaroute_warnings)
  target_link_options(tessaroute_portable PRIVATE -static-libgcc -static-libstdc++)
  set_target_properties(tessaroute_portable PROPERTIES OUTPUT_NAME tessaroute
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/portable)
  list(APPEND packaged_programs tessaroute_portable)
  foreach(program ${packaged_programs})
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${program}>
      VERBATIM)
  endforeach()
  install(TARGETS tessaroute_portable RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT portable EXCLUDE_FROM_ALL)
endif()

# The recorder, in a folder of its own: the program meets it only where the
# user points the loader there. Private to the package, so without a soname.
set(TESSAROUTE_RECORDER_DIR lib/tessaroute/record)
set(TESSAROUTE_RECORDER_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${TESSAROUTE_RECORDER_DIR})
install(TARGETS tessaroute_recorder LIBRARY DESTINATION ${TESSAROUTE_RECORDER_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT recorder)

find_program(TESSAROUTE_GZIP gzip REQUIRED)
set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# gzip -9n: the most compression and no file name or time stamp in the
# header, as Debian packages have their manual pages and changelogs.
function(tessaroute_gzip target file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${TESSAROUTE_GZIP} -9nkf ${file}
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

# Named in the .deb and, as the address for reports, in the manual page.
set(TESSAROUTE_MAINTAINER "The Tessaroute authors <tessaroute@example.org>" CACHE STRING
  "Maintainer of the .deb, \"Name <address>\"")

# The manual page.
set(TESSAROUTE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/doc/tessaroute.1)
configure_file(doc/tessaroute.1.in ${TESSAROUTE_MAN_PAGE} @ONLY)
tessaroute_gzip(man_page ${TESSAROUTE_MAN_PAGE})
install(FILES ${TESSAROUTE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT files)

# The keywords, from the manual page: the words of each ".B" line that
# follows a ".TP" in section KEYWORDS.
file(READ ${PROJECT_SOURCE_DIR}/doc/tessaroute.1.in page)
string(FIND "${page}" "\n.SH KEYWORDS\n" start)
set(TESSAROUTE_KEYWORDS)
if(start GREATER -1)
  string(SUBSTRING "${page}" ${start} -1 section)
  string(SUBSTRING "${section}" 1 -1 section)
  string(FIND "${section}" "\n.SH " end)
  string(SUBSTRING "${section}" 0 ${end} section)
  string(REGEX MATCHALL "\n\\.TP\n\\.B [^\n]+" tags "${section}")
  foreach(tag ${tags})
    string(REGEX REPLACE "^\n\\.TP\n\\.B " "" words "${tag}")
    separate_arguments(words)
    list(APPEND TESSAROUTE_KEYWORDS ${words})
  endforeach()
endif()
if(NOT TESSAROUTE_KEYWORDS)
  message(FATAL_ERROR "No keywords found in section KEYWORDS of doc/tessaroute.1.in")
endif()

# The bash completion, named after the command, where bash-completion loads
# completions on demand: its completionsdir, taken relative to its own
# prefix so that it lands under this install's prefix.
list(JOIN TESSAROUTE_KEYWORDS "\n        " TESSAROUTE_KEYWORD_LINES)
configure_file(packaging/tessaroute.bash.in ${packaging_dir}/tessaroute @ONLY)
set(completions_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(bash_completion_dir bash-completion completionsdir)
  pkg_get_variable(bash_completion_prefix bash-completion prefix)
  if(bash_completion_dir AND bash_completion_prefix)
    file(RELATIVE_PATH relative ${bash_completion_prefix} ${bash_completion_dir})
    if(NOT relative MATCHES "^\\.\\.(/|$)" AND NOT IS_ABSOLUTE "${relative}")
      set(completions_dir ${relative})
    endif()
  endif()
endif()
set(TESSAROUTE_BASH_COMPLETION_DIR ${completions_dir} CACHE STRING
  "Folder of the bash completion, relative to the install prefix")
install(FILES ${packaging_dir}/tessaroute
  DESTINATION ${TESSAROUTE_BASH_COMPLETION_DIR} COMPONENT files)

install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

# Takes back what the last "cmake --install" of this build put in place,
# as its install_manifest.txt lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake
  VERBATIM)

# The .deb's copyright (the licence in Debian's machine-readable form) and
# changelog.
set(TESSAROUTE_DEB_RELEASE 1 CACHE STRING "Debian revision of the .deb")
file(READ LICENSE license_text)
string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" license_terms "${license_text}")
string(REGEX REPLACE "\n$" "" license_terms "${license_terms}")
string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REGEX REPLACE "\n" "\n " license_terms " ${license_terms}")
configure_file(packaging/debian/copyright.in ${packaging_dir}/copyright @ONLY)
configure_file(packaging/debian/changelog.in ${packaging_dir}/changelog.Debian @ONLY)
tessaroute_gzip(debian_changelog ${packaging_dir}/changelog.Debian)
install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The lintian tags that do not apply, each with its reason.
install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME tessaroute COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tessaroute)
set(CPACK_PACKAGE_VENDOR "The Tessaroute authors")
set(CPACK_PACKAGE_CONTACT "${TESSAROUTE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller for a 4x4 HDMI matrix board behind a USB bridge")
set(CPACK_PACKAGE_DESCRIPTION [[
Tessaroute is a one-shot command-line controller for a four-input,
four-output HDMI matrix board that sits behind a USB bridge. Run with one
keyword, it routes an input to an output, sends a hot-plug, reset or power
command, sets a mode, or copies or prints an EDID, through the bridge
vendor's access library (libSiUSBXp.so, not part of this package).]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TESSAROUTE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSAROUTE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Which components each package holds.
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/cpack-components.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
# Read by CPack once per package kind.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(components program recorder files debian)
else()
  set(components portable recorder files docs)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component ${components})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;${component};/")
endforeach()
]])
include(CPack)

# The Windows .zip: both programs cross-built as builds of their own, the
# 32-bit one at the top, the 64-bit one in x64/, each with the recorder and a
# copy of the program in record/ below it, the README, the licence and the
# manual page as text, never the simulator's DLL.
if(NOT TESSAROUTE_PACKAGES)
  return()
endif()
include(cmake/windows.cmake)
find_program(TESSAROUTE_GROFF groff)
if(NOT (TESSAROUTE_MINGW AND TESSAROUTE_GROFF))
  message(STATUS "MinGW-w64 or groff is not installed: no Windows .zip")
  return()
endif()
tessaroute_windows_builds(windows_package ${CMAKE_BINARY_DIR}/windows)
set(exe32 ${windows_package_i686_dir}/tessaroute.exe)
set(exe64 ${windows_package_x86_64_dir}/tessaroute.exe)
set(zip ${CMAKE_BINARY_DIR}/tessaroute-${PROJECT_VERSION}-windows.zip)
set(script ${PROJECT_SOURCE_DIR}/packaging/windows-zip.cmake)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -DEXE32=${exe32} -DEXE64=${exe64}
          -DRECORDER32=${windows_package_i686_dir}/record/SiUSBXp.dll
          -DRECORDER64=${windows_package_x86_64_dir}/record/SiUSBXp.dll
          -DREADME=${PROJECT_SOURCE_DIR}/README.md -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
          -DMANPAGE=${TESSAROUTE_MAN_PAGE} -DGROFF=${TESSAROUTE_GROFF}
          -DSTAGE=${CMAKE_BINARY_DIR}/windows-zip -DZIP=${zip} -P ${script}
  DEPENDS ${exe32} ${exe64} ${windows_package_i686_dir}/record/SiUSBXp.dll
          ${windows_package_x86_64_dir}/record/SiUSBXp.dll ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${TESSAROUTE_MAN_PAGE} ${script}
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${zip})
add_dependencies(windows_zip windows_package_i686 windows_package_x86_64)
