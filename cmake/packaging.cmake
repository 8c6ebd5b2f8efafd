# What an install holds: the program and its manual page; never the board
# simulator.
include(GNUInstallDirs)

install(TARGETS tessaroute RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(WIN32)
  return()
endif()

find_program(TESSAROUTE_GZIP gzip REQUIRED)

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
