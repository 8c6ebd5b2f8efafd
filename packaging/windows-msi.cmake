# Makes the MSI of one architecture; run by the build as
#   cmake -DWIXL=.. -DMSIINFO=.. -DMSIBUILD=.. -DARCH=x86|x64 -DWXS=..
#         -DFILES=.. -DWORK=.. -DMSI=.. -DVERSION=.. -P windows-msi.cmake
# wixl makes it from WXS, whose sources are named relative to FILES (the
# .zip's folder: wixl takes no absolute ones); then the system PATH entries
# are added to it, which wixl cannot: Environment table rows, the component
# they belong to, and the two actions that write and remove environment
# strings, which wixl leaves out of the sequence.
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

# The install folder on the system PATH, behind the system's folders, the
# 64-bit one's ahead of the 32-bit one's in whichever order they were
# installed: each MSI sets a system variable of its own to its folder
# ("=": set, "*": the system's, "-": taken out again on uninstall), and
# both append the same two references to PATH ("[~];"), the 64-bit one's
# first. The references belong to a component that both MSIs share (one
# GUID, its key path the root folder), so that they stay while either is
# installed and go with the last one. Where only one is installed, the
# other's reference stays unexpanded, a folder that is not there.
set(variable TESSAROUTE_${ARCH})
string(TOUPPER ${variable} variable)
string(JOIN "\n" environment
  "Environment\tName\tValue\tComponent_"
  "s72\tl255\tL255\ts72"
  "Environment\tEnvironment"
  "PATH_1_X64\t=-*PATH\t[~];%TESSAROUTE_X64%\tPathEntries"
  "PATH_2_X86\t=-*PATH\t[~];%TESSAROUTE_X86%\tPathEntries"
  "FOLDER\t=-*${variable}\t[INSTALLDIR]\tTessaroute"
  "")
file(WRITE ${WORK}/Environment.idt "${environment}")
foreach(table Component FeatureComponents InstallExecuteSequence)
  execute_process(COMMAND ${MSIINFO} export ${MSI} ${table}
    OUTPUT_FILE ${WORK}/${table}.idt RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MSIINFO} could not export the ${table} table of ${MSI}")
  endif()
endforeach()
file(APPEND ${WORK}/Component.idt
  "PathEntries\t{0B6E2A57-31C4-4E0B-9C7D-5A1F3E2D8C61}\tTARGETDIR\t0\t\t\n")
file(APPEND ${WORK}/FeatureComponents.idt "Tessaroute\tPathEntries\n")
# Where Windows Installer's own sequence has them.
file(APPEND ${WORK}/InstallExecuteSequence.idt
  "RemoveEnvironmentStrings\t\t3300\nWriteEnvironmentStrings\t\t5200\n")

run(${MSIBUILD} ${MSI} -i ${WORK}/Environment.idt -i ${WORK}/Component.idt
  -i ${WORK}/FeatureComponents.idt -i ${WORK}/InstallExecuteSequence.idt)

# The programs' and the recorder's versions in the File table, as their
# version resources have them (FILEVERSION): wixl leaves the column empty,
# and Windows Installer decides from it what an upgrade replaces.
set(queries)
foreach(file tessaroute.exe tessaroutew.exe record.tessaroute.exe record.SiUSBXp.dll)
  list(APPEND queries -q
    "UPDATE File SET Version = '${VERSION}.0', Language = '1033' WHERE File = '${file}'")
endforeach()
run(${MSIBUILD} ${MSI} ${queries})
