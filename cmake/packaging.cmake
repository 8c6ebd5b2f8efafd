# What an install holds: the program, its manual page, its bash completion
# and the licence; never the board simulator. Install components: "program"
# (the first three) and "license".
include(GNUInstallDirs)

install(TARGETS tessaroute RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(WIN32)
  return()
endif()

find_program(TESSAROUTE_GZIP gzip REQUIRED)
set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# gzip -9n: the most compression and no file name or time stamp in the
# header, as Debian packages have their manual pages.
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
