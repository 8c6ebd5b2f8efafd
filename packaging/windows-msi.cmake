# Makes the MSI of one architecture; run by the build as
#   cmake -DWIXL=.. -DMSIINFO=.. -DMSIBUILD=.. -DARCH=x86|x64 -DWXS=..
#         -DFILES=.. -DWORK=.. -DMSI=.. -DVERSION=.. -P windows-msi.cmake
# wixl makes it from WXS, whose sources are named relative to FILES (the
# .zip's folder: wixl takes no absolute ones); then the system PATH entry is added to it, which
# wixl cannot: an Environment table row, and the two actions that write and
# remove environment strings, which wixl leaves out of the sequence.
foreach(var WIXL MSIINFO MSIBUILD ARCH WXS FILES WORK MSI VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows-msi.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${FILES} RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${errors}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${MSI})
run(${WIXL} -a ${ARCH} -o ${MSI} ${WXS})

# The install folder added to the system PATH on install ("=": set, "*":
# the system's), taken out again on uninstall ("-"): the 64-bit one's before
# what is there (";[~]"), the 32-bit one's after it ("[~];"), so that with
# both installed "tessaroute" is the 64-bit program, in whichever order they
# were installed.
if(ARCH STREQUAL x64)
  set(path_value "[INSTALLDIR];[~]")
else()
  set(path_value "[~];[INSTALLDIR]")
endif()
string(JOIN "\n" environment
  "Environment\tName\tValue\tComponent_"
  "s72\tl255\tL255\ts72"
  "Environment\tEnvironment"
  "PATH\t=-*PATH\t${path_value}\tTessaroute"
  "")
file(WRITE ${WORK}/Environment.idt "${environment}")

execute_process(COMMAND ${MSIINFO} export ${MSI} InstallExecuteSequence
  OUTPUT_FILE ${WORK}/InstallExecuteSequence.idt RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MSIINFO} could not export the InstallExecuteSequence of ${MSI}")
endif()
# Where Windows Installer's own sequence has them.
file(APPEND ${WORK}/InstallExecuteSequence.idt
  "RemoveEnvironmentStrings\t\t3300\nWriteEnvironmentStrings\t\t5200\n")

run(${MSIBUILD} ${MSI} -i ${WORK}/Environment.idt -i ${WORK}/InstallExecuteSequence.idt)

# The programs' and the recorder's versions in the File table, as their
# version resources have them (FILEVERSION): wixl leaves the column empty,
# and Windows Installer decides from it what an upgrade replaces.
set(queries)
foreach(file tessaroute.exe tessaroutew.exe record.tessaroute.exe record.SiUSBXp.dll)
  list(APPEND queries -q
    "UPDATE File SET Version = '${VERSION}.0', Language = '1033' WHERE File = '${file}'")
endforeach()
run(${MSIBUILD} ${MSI} ${queries})
