# Files of the packages that are rewritten from the sources' own text:
#   cmake -DWHAT=completion -DPAGE=doc/tessaroute.1.in
#         -DTEMPLATE=packaging/tessaroute.bash.in -DOUTPUT=FILE -P packaging/rewrite.cmake
#     the bash completion: its keywords are the words of each ".B" line
#     that follows a ".TP" in the page's section KEYWORDS, one a line
#     (@TESSAROUTE_KEYWORD_LINES@);
#   cmake -DWHAT=copyright -DLICENSE=LICENSE
#         -DTEMPLATE=packaging/debian/copyright.in -DOUTPUT=FILE -P packaging/rewrite.cmake
#     Debian's copyright file: the licence's terms, from its paragraph
#     "Permission is hereby granted" on, as the continuation lines of a
#     field (@license_terms@): each line indented by one space, a blank
#     one written " .".
# tests/rewrite_test.sh checks both on pages and licences of its own.
cmake_minimum_required(VERSION 3.25)

if(WHAT STREQUAL completion)
  file(READ ${PAGE} page)
  string(FIND "${page}" "\n.SH KEYWORDS\n" start)
  set(keywords)
  if(start GREATER -1)
    string(SUBSTRING "${page}" ${start} -1 section)
    string(SUBSTRING "${section}" 1 -1 section)
    string(FIND "${section}" "\n.SH " end)
    string(SUBSTRING "${section}" 0 ${end} section)
    string(REGEX MATCHALL "\n\\.TP\n\\.B [^\n]+" tags "${section}")
    foreach(tag ${tags})
      string(REGEX REPLACE "^\n\\.TP\n\\.B " "" words "${tag}")
      separate_arguments(words)
      list(APPEND keywords ${words})
    endforeach()
  endif()
  if(NOT keywords)
    message(FATAL_ERROR "No keywords found in section KEYWORDS of ${PAGE}")
  endif()
  list(JOIN keywords "\n        " TESSAROUTE_KEYWORD_LINES)
elseif(WHAT STREQUAL copyright)
  file(READ ${LICENSE} license_text)
  if(NOT license_text MATCHES "(^|\n\n)Permission is hereby granted")
    message(FATAL_ERROR "${LICENSE} has no paragraph \"Permission is hereby granted\"")
  endif()
  string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" license_terms "${license_text}")
  string(REGEX REPLACE "\n$" "" license_terms "${license_terms}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REGEX REPLACE "\n" "\n " license_terms " ${license_terms}")
else()
  message(FATAL_ERROR "WHAT is completion or copyright, not \"${WHAT}\"")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
