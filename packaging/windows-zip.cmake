# Puts the Windows .zip together; run by the build as
#   cmake -DDIR32=.. -DDIR64=.. -DSTRIP32=.. -DSTRIP64=.. -DRECORDER32=..
#         -DRECORDER64=.. -DREADME=.. -DLICENSE=.. -DMANPAGE=.. -DGROFF=..
#         -DSTAGE=.. -DZIP=.. -P windows-zip.cmake
# DIR32 and DIR64 are the builds that hold tessaroute.exe and
# tessaroutew.exe, STRIP32 and STRIP64 their binutils' strip, RECORDER32
# and RECORDER64 the recorders. STAGE is a scratch folder, emptied first;
# the MSIs are made from it too. Texts get Windows line ends.
foreach(var DIR32 DIR64 STRIP32 STRIP64 RECORDER32 RECORDER64 README LICENSE MANPAGE GROFF STAGE
            ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows-zip.cmake: ${var} is not set")
  endif()
endforeach()

function(write_crlf text out)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/x64)
set(programs)
# Stripped: the symbols are of use to no one who runs the program, and
# are well over half of its size.
foreach(build "${DIR32};${STRIP32};32" "${DIR64};${STRIP64};64")
  list(GET build 0 dir)
  list(GET build 1 strip)
  list(GET build 2 bits)
  set(folder)
  if(bits EQUAL 64)
    set(folder x64/)
  endif()
  foreach(program tessaroute.exe tessaroutew.exe)
    set(staged ${STAGE}/${folder}${program})
    file(COPY_FILE ${dir}/${program} ${staged})
    execute_process(COMMAND ${strip} --strip-all ${staged} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${strip} could not strip ${staged}")
    endif()
    file(SIZE ${dir}/${program} before)
    file(SIZE ${staged} after)
    message(STATUS "${program} (${bits}-bit): ${before} bytes, ${after} bytes stripped")
    list(APPEND programs ${folder}${program})
  endforeach()
endforeach()
# The recorder is found beside the program that runs; it finds the real
# library in the folder above its own.
foreach(folder "" x64/)
  file(MAKE_DIRECTORY ${STAGE}/${folder}record)
  file(COPY_FILE ${STAGE}/${folder}tessaroute.exe ${STAGE}/${folder}record/tessaroute.exe)
  list(APPEND programs ${folder}record/tessaroute.exe ${folder}record/SiUSBXp.dll)
endforeach()
# Stripped of what a library needs no more once linked.
foreach(recorder "${RECORDER32};${STRIP32};." "${RECORDER64};${STRIP64};x64")
  list(GET recorder 0 built)
  list(GET recorder 1 strip)
  list(GET recorder 2 folder)
  set(staged ${STAGE}/${folder}/record/SiUSBXp.dll)
  file(COPY_FILE ${built} ${staged})
  execute_process(COMMAND ${strip} --strip-unneeded ${staged} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${strip} could not strip ${staged}")
  endif()
endforeach()

file(READ ${README} text)
write_crlf("${text}" ${STAGE}/README.txt)
file(READ ${LICENSE} text)
write_crlf("${text}" ${STAGE}/LICENSE.txt)

# Plain ASCII, without the bold and underline that a terminal would show.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${GROFF} -t -man -Tascii -P-cbou ${MANPAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${MANPAGE} (${status}):\n${errors}")
endif()
write_crlf("${text}" ${STAGE}/tessaroute.txt)

file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --
          ${programs} README.txt LICENSE.txt tessaroute.txt
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
