# How a test script reports that this machine lacks what it needs, in the
# one form tests/CMakeLists.txt's opening comment gives; sourced.
#   skip WHAT WHY   prints "WHAT: WHY", what is missing and what goes
#                   unchecked, and ends the script with status 77
#   need TOOL WHY   skips unless TOOL is a command here
skip() { echo "$1: $2"; exit 77; }
need() { command -v "$1" >/dev/null || skip "$1 is not installed" "$2"; }
