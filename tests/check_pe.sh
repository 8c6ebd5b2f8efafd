#!/bin/sh
# Checks a cross-built Windows program: a console program (or, with gui, a
# GUI-subsystem one: tessaroutew.exe) of the expected PE kind whose import
# table names only DLLs that every Windows has. The bridge library is loaded
# at run time; the GCC runtime and the C++ standard library are linked in
# statically, and the C library is the system's msvcrt.dll.
#   check_pe.sh OBJDUMP EXE FORMAT MAGIC [gui]
#                                        (pei-i386 010b | pei-x86-64 020b)
set -u
objdump=$1 exe=$2 format=$3 magic=$4 kind=${5:-console}
headers=$("$objdump" -p "$exe") || { echo "cannot read $exe"; exit 1; }
fail=0
check() {
  printf '%s\n' "$headers" | grep -Eq "$1" || { echo "not found: $2"; fail=1; }
}
check "file format $format\$" "file format $format"
check "^Magic[[:space:]]+$magic" "PE magic $magic"
case $kind in
  console) check "^Subsystem[[:space:]]+00000003" "console subsystem (Windows CUI)" ;;
  gui) check "^Subsystem[[:space:]]+00000002" "GUI subsystem (Windows GUI)" ;;
  *) echo "unknown kind: $kind"; exit 2 ;;
esac
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "no import table found"; fail=1; }
for dll in $imports; do
  case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
    # USER32 is loaded when the first warning is shown, never at start-up.
    kernel32.dll|msvcrt.dll) echo "imports $dll" ;;
    *) echo "imports a DLL that is not a system DLL: $dll"; fail=1 ;;
  esac
done
exit $fail
