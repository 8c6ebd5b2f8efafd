# What an install and the packages hold: the program, its manual page and its
# bash completion; never the board simulator. CPack makes a .deb and a
# .tar.gz of them; the Windows .zip is put together from the two cross-built
# programs by tessaroute_windows_zip(), which cmake/windows.cmake calls.
#
# Install components: "program" (the three files above), "license" (the
# licence, for installs and the .tar.gz) and "debian" (the licence as Debian's
# copyright file, changelog.Debian.gz and the lintian overrides, for the .deb
# only).
include(GNUInstallDirs)

install(TARGETS tessaroute RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(WIN32)
  # The Windows programs are shipped in the .zip that the native build makes.
  return()
endif()

# The Windows .zip, from the two cross-built programs (made by the targets
# in DEPENDS): the 32-bit one at the top, the 64-bit one in x64/, the README,
# the licence and the manual page as text, never the simulator's DLL. Sets
# TESSAROUTE_WINDOWS_ZIP to its path, or leaves it unset where groff, which
# renders the manual page, is missing.
function(tessaroute_windows_zip exe32 exe64)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" DEPENDS)
  find_program(TESSAROUTE_GROFF groff)
  if(NOT TESSAROUTE_GROFF)
    message(STATUS "groff is not installed: no Windows .zip")
    return()
  endif()
  set(zip ${CMAKE_BINARY_DIR}/tessaroute-${PROJECT_VERSION}-windows.zip)
  set(script ${PROJECT_SOURCE_DIR}/packaging/windows-zip.cmake)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -DEXE32=${exe32} -DEXE64=${exe64}
            -DREADME=${PROJECT_SOURCE_DIR}/README.md -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
            -DMANPAGE=${CMAKE_BINARY_DIR}/doc/tessaroute.1 -DGROFF=${TESSAROUTE_GROFF}
            -DSTAGE=${CMAKE_BINARY_DIR}/windows-zip -DZIP=${zip} -P ${script}
    DEPENDS ${exe32} ${exe64} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${CMAKE_BINARY_DIR}/doc/tessaroute.1 ${script}
    VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS ${zip})
  add_dependencies(windows_zip ${arg_DEPENDS})
  set(TESSAROUTE_WINDOWS_ZIP ${zip} PARENT_SCOPE)
endfunction()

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

# The manual page.
configure_file(doc/tessaroute.1.in ${CMAKE_CURRENT_BINARY_DIR}/doc/tessaroute.1 @ONLY)
tessaroute_gzip(man_page ${CMAKE_CURRENT_BINARY_DIR}/doc/tessaroute.1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/tessaroute.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# The keywords, from the first column of the README's keyword table: the
# backquoted words of the rows that begin with "| `" between "## Keywords"
# and the next heading.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Keywords\n" start)
set(TESSAROUTE_KEYWORDS)
if(start GREATER -1)
  string(SUBSTRING "${readme}" ${start} -1 section)
  string(SUBSTRING "${section}" 1 -1 section)
  string(FIND "${section}" "\n## " end)
  string(SUBSTRING "${section}" 0 ${end} section)
  string(REGEX MATCHALL "\n\\| `[^|\n]*" first_cells "${section}")
  string(REGEX MATCHALL "`[^`]+`" quoted "${first_cells}")
  string(REPLACE "`" "" TESSAROUTE_KEYWORDS "${quoted}")
endif()
if(NOT TESSAROUTE_KEYWORDS)
  message(FATAL_ERROR "No keywords found in the table under \"## Keywords\" in README.md")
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
  DESTINATION ${TESSAROUTE_BASH_COMPLETION_DIR} COMPONENT program)

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# The .deb's copyright (the licence in Debian's machine-readable form) and
# changelog.
set(TESSAROUTE_MAINTAINER "The Tessaroute authors <tessaroute@example.org>" CACHE STRING
  "Maintainer of the .deb, \"Name <address>\"")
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
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;program;/"
    "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;debian;/")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;program;/"
    "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;license;/")
endif()
]])
include(CPack)
