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
#   debian    the licence as Debian's copyright file, changelog.Debian.gz,
#             the lintian overrides and the board lock's tmpfiles.d entry
#             (the .deb only)
#   recorder  lib/tessaroute/record/libSiUSBXp.so, the recorder, put in front
#             of the bridge library to record a session (both packages)
include(GNUInstallDirs)

option(TESSAROUTE_PACKAGES "Build what the packages hold: the portable program, the Windows .zip" OFF)

# Where bash-completion loads completions on demand: its completionsdir,
# taken relative to its own prefix so that it lands under this install's
# prefix.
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
# The recorder, in a folder of its own (below).
set(TESSAROUTE_RECORDER_DIR lib/tessaroute/record)
set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# Before an install puts anything in place: which of the folders it fills
# are not there yet, added to install_folders.txt, so that the uninstall
# target takes back the folders the install made (and no other) once they
# are empty. CPack's installs, of one component each, do not run it.
if(NOT WIN32)
  set(TESSAROUTE_INSTALL_FOLDERS ${CMAKE_BINARY_DIR}/install_folders.txt)
  set(TESSAROUTE_FILLED_FOLDERS ${CMAKE_INSTALL_BINDIR} ${TESSAROUTE_RECORDER_DIR}
    ${CMAKE_INSTALL_MANDIR}/man1 ${TESSAROUTE_BASH_COMPLETION_DIR} ${CMAKE_INSTALL_DOCDIR})
  file(CONFIGURE OUTPUT ${packaging_dir}/install-folders.cmake @ONLY CONTENT [[
set(made)
foreach(folder @TESSAROUTE_FILLED_FOLDERS@)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(folder "$ENV{DESTDIR}${folder}")
  while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
    list(APPEND made "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
if(made)
  list(REMOVE_DUPLICATES made)
  list(JOIN made "
" text)
  file(APPEND "@TESSAROUTE_INSTALL_FOLDERS@" "${text}
")
endif()
]])
  install(SCRIPT ${packaging_dir}/install-folders.cmake)
endif()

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
set(TESSAROUTE_RECORDER_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${TESSAROUTE_RECORDER_DIR})
install(TARGETS tessaroute_recorder LIBRARY DESTINATION ${TESSAROUTE_RECORDER_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT recorder)

find_program(TESSAROUTE_GZIP gzip REQUIRED)

# gzip -9n: the most compression and no file name or time stamp in the
# header, as Debian packages have their manual pages and changelogs.
function(tessaroute_gzip target file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${TESSAROUTE_GZIP} -9nkf ${file}
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

# Named in the .deb and, as where reports go, in the manual page. Without
# one, the page sends reports to whoever supplied the copy, and the .deb's
# fields, which Debian's format makes name an address, name one under
# .invalid, a name that never exists.
set(TESSAROUTE_MAINTAINER "" CACHE STRING
  "Maintainer of the .deb and where reports go, \"Name <address>\"; empty: none")
if(TESSAROUTE_MAINTAINER)
  set(TESSAROUTE_DEB_MAINTAINER "${TESSAROUTE_MAINTAINER}")
  set(TESSAROUTE_REPORT_TO "${TESSAROUTE_MAINTAINER}")
else()
  set(TESSAROUTE_DEB_MAINTAINER "Unnamed maintainer <unnamed@maintainer.invalid>")
  set(TESSAROUTE_REPORT_TO "whoever supplied this copy of the program")
endif()

# The manual page.
set(TESSAROUTE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/doc/tessaroute.1)
configure_file(doc/tessaroute.1.in ${TESSAROUTE_MAN_PAGE} @ONLY)
tessaroute_gzip(man_page ${TESSAROUTE_MAN_PAGE})
install(FILES ${TESSAROUTE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT files)

# The bash completion, named after the command, where bash-completion loads
# completions on demand (TESSAROUTE_BASH_COMPLETION_DIR, above), its
# keywords those of the manual page (packaging/rewrite.cmake).
set(rewrite ${PROJECT_SOURCE_DIR}/packaging/rewrite.cmake)
# Writes OUTPUT, a file of TARGET, from TEMPLATE with packaging/rewrite.cmake's
# WHAT, from the file SOURCE, which the script takes as VARIABLE.
#   tessaroute_rewrite(TARGET WHAT VARIABLE SOURCE TEMPLATE OUTPUT)
function(tessaroute_rewrite target what variable source template output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DWHAT=${what} -D${variable}=${source} -DTEMPLATE=${template}
            -DOUTPUT=${output} -P ${rewrite}
    DEPENDS ${rewrite} ${source} ${template}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
tessaroute_rewrite(bash_completion completion PAGE ${PROJECT_SOURCE_DIR}/doc/tessaroute.1.in
  ${PROJECT_SOURCE_DIR}/packaging/tessaroute.bash.in ${packaging_dir}/tessaroute)
install(FILES ${packaging_dir}/tessaroute
  DESTINATION ${TESSAROUTE_BASH_COMPLETION_DIR} COMPONENT files)

install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

# Takes back what the last "cmake --install" of this build put in place,
# as its install_manifest.txt lists it, and the folders installs made.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DFOLDERS=${TESSAROUTE_INSTALL_FOLDERS}
          -P ${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake
  VERBATIM)

# The .deb's copyright (the licence in Debian's machine-readable form) and
# changelog.
set(TESSAROUTE_DEB_RELEASE 1 CACHE STRING "Debian revision of the .deb")
tessaroute_rewrite(debian_copyright copyright LICENSE ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${packaging_dir}/copyright)
# Its entry: the newest section of NEWS, which must be this version's.
file(STRINGS NEWS news)
set(news_items)
set(news_date)
foreach(line IN LISTS news)
  if(line MATCHES "^([0-9][^ ]*) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
    if(news_date)
      break()
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "NEWS begins with version ${CMAKE_MATCH_1}, not ${PROJECT_VERSION}")
    endif()
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    # The day of the week, as Debian's date has it (Sakamoto's method).
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    set(weekdays Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    math(EXPR index "${month} - 1")
    list(GET offsets ${index} offset)
    list(GET months ${index} month_name)
    if(month LESS 3)
      math(EXPR year "${year} - 1")
    endif()
    math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
    list(GET weekdays ${weekday} weekday)
    set(news_date "${weekday}, ${CMAKE_MATCH_4} ${month_name} ${CMAKE_MATCH_2} 00:00:00 +0000")
  elseif(news_date AND line MATCHES "^- (.*)")
    string(APPEND news_items "  * ${CMAKE_MATCH_1}\n")
  elseif(news_date AND line MATCHES "^  (.*)")
    string(APPEND news_items "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT news_items)
  message(FATAL_ERROR "NEWS has no section for version ${PROJECT_VERSION}")
endif()
string(REGEX REPLACE "\n$" "" TESSAROUTE_NEWS_ITEMS "${news_items}")
set(TESSAROUTE_NEWS_DATE "${news_date}")
configure_file(packaging/debian/changelog.in ${packaging_dir}/changelog.Debian @ONLY)
tessaroute_gzip(debian_changelog ${packaging_dir}/changelog.Debian)
install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The board lock's file, made by root at boot and when the package is
# installed, so that no user can remove or replace it.
install(FILES packaging/debian/tmpfiles.conf DESTINATION lib/tmpfiles.d
  RENAME tessaroute.conf COMPONENT debian EXCLUDE_FROM_ALL)
# The lintian tags that do not apply, each with its reason.
install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME tessaroute COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tessaroute)
set(CPACK_PACKAGE_VENDOR "The Tessaroute authors")
set(CPACK_PACKAGE_CONTACT "${TESSAROUTE_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller for a 4x4 HDMI matrix board behind a USB bridge")
set(CPACK_PACKAGE_DESCRIPTION [[
Tessaroute is a one-shot command-line controller for a four-input,
four-output HDMI matrix board that sits behind a USB bridge. Run with one
keyword, it routes an input to an output, sends a hot-plug, reset or power
command, sets a mode, or copies or prints an EDID, through the bridge
vendor's access library (libSiUSBXp.so, not part of this package).]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
# The Debian architecture the packages are for: this machine's, or in a
# cross build (the arm64 and armhf presets) that of its compiler's triplet.
# It names the .tar.gz too, tessaroute-VERSION-Linux-ARCH.tar.gz; where
# there is no dpkg, the processor does. A cross build's dpkg-shlibdeps looks
# in that architecture's library folders, where its own libraries and their
# symbols files are (cpack-components.cmake, below).
set(TESSAROUTE_DEB_ARCH "")
set(TESSAROUTE_CROSS_PACKAGES OFF)
if(CMAKE_CROSSCOMPILING)
  set(TESSAROUTE_CROSS_PACKAGES ON)
endif()
find_program(TESSAROUTE_DPKG_ARCHITECTURE dpkg-architecture)
if(TESSAROUTE_DPKG_ARCHITECTURE)
  set(host_type)
  if(TESSAROUTE_CROSS_PACKAGES)
    set(host_type -t ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  execute_process(COMMAND ${TESSAROUTE_DPKG_ARCHITECTURE} ${host_type} -q DEB_HOST_ARCH
    OUTPUT_VARIABLE TESSAROUTE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(TESSAROUTE_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TESSAROUTE_DEB_ARCH})
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${TESSAROUTE_DEB_ARCH})
elseif(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "No Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}: "
    "dpkg-architecture (dpkg-dev) is needed to package a cross build")
else()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TESSAROUTE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSAROUTE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion is loaded by bash-completion, which the program needs not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# The board lock's file made at install, as at every boot, and removed on
# purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Which components each package holds.
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/cpack-components.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
# Read by CPack once per package kind.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(components program recorder files debian)
  if("@TESSAROUTE_CROSS_PACKAGES@" STREQUAL "ON")
    set(ENV{DEB_HOST_ARCH} "@TESSAROUTE_DEB_ARCH@")
  endif()
else()
  set(components portable recorder files docs)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component ${components})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;${component};/")
endforeach()
]])
include(CPack)

# The Windows .zip (of the native build only): both programs of each
# architecture cross-built as builds of their own, stripped, the 32-bit ones at the top, the 64-bit ones in
# x64/, each with the recorder and a copy of the console program in record/
# below it, the Windows README, the licence and the manual page as text,
# never the simulator's DLL. Where wixl is installed, an MSI of each
# architecture from the same files.
if(NOT TESSAROUTE_PACKAGES OR CMAKE_CROSSCOMPILING)
  return()
endif()
include(cmake/windows.cmake)
find_program(TESSAROUTE_GROFF groff)
find_program(TESSAROUTE_STRIP_I686 i686-w64-mingw32-strip)
find_program(TESSAROUTE_STRIP_X86_64 x86_64-w64-mingw32-strip)
if(NOT (TESSAROUTE_MINGW AND TESSAROUTE_GROFF AND TESSAROUTE_STRIP_I686 AND TESSAROUTE_STRIP_X86_64))
  message(STATUS "MinGW-w64 or groff is not installed: no Windows .zip")
  return()
endif()
tessaroute_windows_builds(windows_package ${CMAKE_BINARY_DIR}/windows)
set(programs)
foreach(dir ${windows_package_i686_dir} ${windows_package_x86_64_dir})
  list(APPEND programs ${dir}/tessaroute.exe ${dir}/tessaroutew.exe)
endforeach()
set(stage ${CMAKE_BINARY_DIR}/windows-zip)
set(readme ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt)
set(zip ${CMAKE_BINARY_DIR}/tessaroute-${PROJECT_VERSION}-windows.zip)
set(script ${PROJECT_SOURCE_DIR}/packaging/windows-zip.cmake)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -DDIR32=${windows_package_i686_dir} -DDIR64=${windows_package_x86_64_dir}
          -DSTRIP32=${TESSAROUTE_STRIP_I686} -DSTRIP64=${TESSAROUTE_STRIP_X86_64}
          -DRECORDER32=${windows_package_i686_dir}/record/SiUSBXp.dll
          -DRECORDER64=${windows_package_x86_64_dir}/record/SiUSBXp.dll
          -DREADME=${readme} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
          -DMANPAGE=${TESSAROUTE_MAN_PAGE} -DGROFF=${TESSAROUTE_GROFF}
          -DSTAGE=${stage} -DZIP=${zip} -P ${script}
  DEPENDS ${programs} ${windows_package_i686_dir}/record/SiUSBXp.dll
          ${windows_package_x86_64_dir}/record/SiUSBXp.dll ${readme} ${PROJECT_SOURCE_DIR}/LICENSE
          ${TESSAROUTE_MAN_PAGE} ${script}
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${zip})
add_dependencies(windows_zip windows_package_i686 windows_package_x86_64)

# The MSIs, one per architecture, from the .zip's files: both programs, the
# README, the licence and the manual into Program Files\Tessaroute, the
# recorder with a copy of the console program in record\ below it, and that
# folder on the system PATH (the 64-bit one's first, the 32-bit one's last). Each architecture keeps its upgrade code for
# ever, so that the next version replaces this one; they differ, so that the
# 32-bit and the 64-bit one can be installed side by side.
find_program(TESSAROUTE_WIXL wixl)
find_program(TESSAROUTE_MSIINFO msiinfo)
find_program(TESSAROUTE_MSIBUILD msibuild)
if(NOT (TESSAROUTE_WIXL AND TESSAROUTE_MSIINFO AND TESSAROUTE_MSIBUILD))
  message(STATUS "wixl or msitools is not installed: no Windows MSI")
  return()
endif()
set(msi_script ${PROJECT_SOURCE_DIR}/packaging/windows-msi.cmake)
set(msi_source ${PROJECT_SOURCE_DIR}/packaging/tessaroute.wxs.in)
# The MSI of architecture ARCH (x86 or x64), for Windows of BITS bits: its
# Program Files folder, whether it is 64-bit (WIN64 yes or no), its
# upgrade code and the component GUIDs of the programs and of the recorder,
# each the TESSAROUTE_ variable of its name in the .wxs.
#   tessaroute_msi(ARCH arch BITS bits PROGRAM_FILES folder WIN64 yes|no
#     UPGRADE_CODE guid COMPONENT_GUID guid RECORDER_GUID guid)
function(tessaroute_msi)
  cmake_parse_arguments(PARSE_ARGV 0 TESSAROUTE ""
    "ARCH;BITS;PROGRAM_FILES;WIN64;UPGRADE_CODE;COMPONENT_GUID;RECORDER_GUID" "")
  set(TESSAROUTE_MSI_FILES)
  if(TESSAROUTE_ARCH STREQUAL x64)
    set(TESSAROUTE_MSI_FILES x64/)
  endif()
  set(wxs ${packaging_dir}/tessaroute-${TESSAROUTE_ARCH}.wxs)
  configure_file(${msi_source} ${wxs} @ONLY)
  set(msi ${CMAKE_BINARY_DIR}/tessaroute-${PROJECT_VERSION}-${TESSAROUTE_ARCH}.msi)
  add_custom_command(OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -DWIXL=${TESSAROUTE_WIXL} -DMSIINFO=${TESSAROUTE_MSIINFO}
            -DMSIBUILD=${TESSAROUTE_MSIBUILD} -DARCH=${TESSAROUTE_ARCH} -DWXS=${wxs} -DFILES=${stage}
            -DWORK=${packaging_dir}/msi-${TESSAROUTE_ARCH} -DMSI=${msi} -DVERSION=${PROJECT_VERSION}
            -P ${msi_script}
    DEPENDS ${zip} ${wxs} ${msi_script}
    VERBATIM)
  set(msis ${msis} ${msi} PARENT_SCOPE)
endfunction()
set(msis)
tessaroute_msi(ARCH x86 BITS 32 PROGRAM_FILES ProgramFilesFolder WIN64 no
  UPGRADE_CODE F1EA957A-CF3F-41B5-AD98-89246FBED3C9
  COMPONENT_GUID E436E1A5-1D9C-43CB-93AC-42378C776A88
  RECORDER_GUID FE2B99D3-5F2B-4CED-A417-5F28A4589168)
tessaroute_msi(ARCH x64 BITS 64 PROGRAM_FILES ProgramFiles64Folder WIN64 yes
  UPGRADE_CODE 4B3481C5-0BD8-4CE1-881F-C8D9072C9C31
  COMPONENT_GUID 20FE28E6-D67A-47B3-940B-1A5B7038D690
  RECORDER_GUID 3029F1E9-87E2-4F8A-BAA8-145125D60441)
add_custom_target(windows_msi ALL DEPENDS ${msis})
