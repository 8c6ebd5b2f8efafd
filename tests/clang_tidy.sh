#!/bin/sh
# Runs clang-tidy, as .clang-tidy configures it, over every source file the
# native build compiles (the Win32 platform file is checked by its own
# compiler only), several at a time.
#   clang_tidy.sh CLANG_TIDY BUILD_DIR SOURCE_DIR
set -u
tidy=$1 build=$2 source=$3
cd "$source" || exit 1
find board cli commands platform sim tests -name '*.cc' ! -name '*-win32.cc' | sort |
  xargs -P "$(nproc 2>/dev/null || echo 2)" -n 4 "$tidy" -p "$build" --quiet
