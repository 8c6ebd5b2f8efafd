#!/bin/sh
# Runs one static check over the sources, several files at a time; the tool
# itself is in $TOOL.
#   static_check.sh clang-tidy|clang-format SOURCE_DIR BUILD_DIR
#
# clang-tidy checks what .clang-tidy configures in every file the native
# build compiles (the Win32 platform file only meets its own compiler);
# clang-format checks that every C++ file is formatted as .clang-format says.
set -u
check=$1 source=$2 build=$3
cd "$source" || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
case $check in
  clang-tidy)
    find board cli commands platform sim tests -name '*.cc' ! -name '*-win32.cc' | sort |
      xargs -P "$jobs" -n 4 "$TOOL" -p "$build" --quiet ;;
  clang-format)
    find board cli commands platform sim tests bench -name '*.cc' -o -name '*.h' 2>/dev/null | sort |
      xargs -P "$jobs" -n 8 "$TOOL" --dry-run -Werror ;;
  *) echo "unknown check: $check"; exit 2 ;;
esac
