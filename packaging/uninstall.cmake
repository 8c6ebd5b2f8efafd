# Removes what the last "cmake --install" of a build installed, as its
# install_manifest.txt lists it; then, deepest first, each folder that the
# build's installs made (FOLDERS lists them) and each of the program's own
# (those named tessaroute), where this leaves it empty. Folders that were
# there before (bin, man1, ... of /usr/local) stay. Run by the build's
# "uninstall" target:
#   cmake -DMANIFEST=.../install_manifest.txt -DFOLDERS=.../install_folders.txt
#         -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} is not there: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders)
if(DEFINED FOLDERS AND EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" folders)
endif()
foreach(file ${files})
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "tessaroute")
    list(APPEND folders "${folder}")
  endif()
endforeach()

# Deepest first: a folder's own folders go before it.
set(by_depth)
foreach(folder ${folders})
  string(REGEX REPLACE "[^/]" "" slashes "${folder}")
  string(LENGTH "${slashes}" depth)
  math(EXPR key "1000 - ${depth}")
  list(APPEND by_depth "${key} ${folder}")
endforeach()
list(SORT by_depth COMPARE NATURAL)
list(REMOVE_DUPLICATES by_depth)
# A made folder that still holds something (a file of the user's) is kept,
# and stays on the list for the next uninstall.
set(kept)
foreach(entry ${by_depth})
  string(REGEX REPLACE "^[0-9]+ " "" folder "${entry}")
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}" AND NOT left)
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  elseif(IS_DIRECTORY "${folder}")
    list(APPEND kept "${folder}")
  endif()
endforeach()
if(DEFINED FOLDERS AND kept)
  list(JOIN kept "\n" text)
  file(WRITE "${FOLDERS}" "${text}\n")
elseif(DEFINED FOLDERS)
  file(REMOVE "${FOLDERS}")
endif()
