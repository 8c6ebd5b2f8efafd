# Puts the Windows .zip together; run by the build as
#   cmake -DEXE32=.. -DEXE64=.. -DRECORDER32=.. -DRECORDER64=.. -DREADME=.. -DLICENSE=..
#         -DMANPAGE=.. -DGROFF=..
#         -DSTAGE=.. -DZIP=.. -P windows-zip.cmake
# STAGE is a scratch folder, emptied first. Texts get Windows line ends.
foreach(var EXE32 EXE64 RECORDER32 RECORDER64 README LICENSE MANPAGE GROFF STAGE ZIP)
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
file(MAKE_DIRECTORY ${STAGE}/record ${STAGE}/x64/record)
file(COPY_FILE ${EXE32} ${STAGE}/tessaroute.exe)
file(COPY_FILE ${EXE64} ${STAGE}/x64/tessaroute.exe)
# The recorder is found beside the program that runs; it finds the real
# library in the folder above its own.
file(COPY_FILE ${EXE32} ${STAGE}/record/tessaroute.exe)
file(COPY_FILE ${RECORDER32} ${STAGE}/record/SiUSBXp.dll)
file(COPY_FILE ${EXE64} ${STAGE}/x64/record/tessaroute.exe)
file(COPY_FILE ${RECORDER64} ${STAGE}/x64/record/SiUSBXp.dll)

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
          tessaroute.exe x64/tessaroute.exe record/tessaroute.exe record/SiUSBXp.dll
          x64/record/tessaroute.exe x64/record/SiUSBXp.dll README.txt LICENSE.txt tessaroute.txt
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
