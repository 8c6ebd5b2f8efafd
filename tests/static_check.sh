#!/bin/sh
# Runs one static check over the sources, several files at a time; the tool
# itself is in $TOOL.
#   static_check.sh clang-tidy|clang-format|cppcheck SOURCE_DIR BUILD_DIR
#
# clang-tidy checks what .clang-tidy configures in every file the native
# build compiles (the Win32 platform file only meets its own compiler);
# clang-format checks that every C++ file is formatted as .clang-format says;
# cppcheck checks every file the native build compiles, as its compile
# database says, and fails on any finding not suppressed below.
set -u
check=$1 source=$2 build=$3
cd "$source" || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
case $check in
  clang-tidy)
    find board cli commands platform sim tests -name '*.cc' ! -name '*-win32.cc' | sort |
      xargs -P "$jobs" -n 1 "$TOOL" -p "$build" --quiet ;;
  clang-format)
    find board cli commands platform sim tests bench -name '*.cc' -o -name '*.h' 2>/dev/null | sort |
      xargs -P "$jobs" -n 8 "$TOOL" --dry-run -Werror ;;
  cppcheck)
    # Suppressed because they are wrong here:
    # - useStlAlgorithm: a matter of taste; a plain loop is this project's style.
    # - unusedStructMember: the keyword table's member is read through the
    #   FindKeyword template, the fake's queue from another namespace and
    #   the board lock tests' cases through GetParam(); cppcheck follows none.
    # - constParameter in the simulator's exports: the parameter types are the
    #   bridge library's own prototypes.
    "$TOOL" --project="$build/compile_commands.json" --relative-paths="$PWD" --quiet -j "$jobs" \
      --error-exitcode=1 \
      --enable=warning,style,performance,portability --library=googletest --library=posix \
      --inline-suppr --suppress=useStlAlgorithm \
      --suppress=unusedStructMember:commands/edid_select.cc \
      --suppress=unusedStructMember:tests/fake_platform.cc \
      --suppress=unusedStructMember:tests/board_lock_rules_test.cc \
      --suppress=unusedStructMember:tests/e2e/board_lock_test.cc \
      --suppress=constParameter:sim/exports.cc ;;
  *) echo "unknown check: $check"; exit 2 ;;
esac
