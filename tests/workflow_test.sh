#!/bin/sh
# Runs commands the README gives, word for word, in a copy of the sources as
# a fresh clone would have them (no build folders), and checks what they
# leave behind:
#   workflow_test.sh WORKFLOW SOURCE_DIR WORK_DIR
#     demo     the demo, the simulator's own example, the program preset,
#              an install with --strip into a prefix that has a bin/ of its
#              own, and the uninstall target, which leaves the prefix as it was
#     dev            the quick loop: the default build, its unit,
#                    end-to-end and lock tests only, and none of the builds
#                    of their own that the other tests run
#     release        the optimised build and its unit tests
#     release_clang  the same, made with clang
#     package        the packages (the package.* tests look at them)
#     windows        both Windows programs, then what the benchmark builds
#                    before it measures, in folders of its own
#     arm64, armhf   the program, the simulator, the recorder and the
#                    packages for ARM Linux (the package.* tests look at them)
# No command may print a CMake warning.
# Reports as skipped (tests/skip.sh) where a tool a workflow needs is missing.
set -u
workflow=$1 source=$2 work=$3
fail=0
problem() { echo "FAIL: $*"; fail=1; }
. "$(dirname "$0")/skip.sh"
# Runs one command in the copy, showing it and its output.
run() {
  echo "\$ $*"
  (cd "$copy" && "$@") >"$work/last.log" 2>&1
  status=$?
  cat "$work/last.log"
  [ $status = 0 ] || problem "exit status $status: $*"
  ! grep -q "CMake Warning" "$work/last.log" || problem "a CMake warning: $*"
  return $status
}

rm -rf "$work"
copy=$work/src
mkdir -p "$copy" || exit 1
(cd "$source" && tar --exclude='./build*' --exclude=./.git -cf - .) | (cd "$copy" && tar -xf -) ||
  { echo "cannot copy $source"; exit 1; }

case $workflow in
  demo)
    run cmake --workflow --preset demo --fresh || exit 1
    log=$(cat "$work/last.log")
    for shown in "10 06 EA 23 02 0D   (status 0)" "11 02 E5 23 EA 02 0D   (status 0)" \
                 "EDID from EPA:" " 00 FF FF FF FF FF FF 00" "(exit status 0)"; do
      printf '%s\n' "$log" | grep -qF -- "$shown" || problem "the demo does not show \"$shown\""
    done
    # The simulator's README: the demo's program against its simulator.
    run env LD_LIBRARY_PATH=build-program/sim TRSIM_TRACE=- build-program/tessaroute 2x1 &&
      grep -q ' write [0-9]* 11 02 E5 23 EA 02 0D = 0$' "$work/last.log" ||
      problem "the simulator's example did not route 2x1"
    run cmake --workflow --preset program --fresh || exit 1
    # As /usr/local is: a folder that the install fills and that holds
    # another program's file.
    prefix=$work/prefix
    mkdir -p "$prefix/bin" && touch "$prefix/bin/other" || exit 1
    before=$(find "$prefix" | LC_ALL=C sort)
    run cmake --install build-program --prefix "$prefix" --strip || exit 1
    file "$prefix/bin/tessaroute" | grep -q 'not stripped' && problem "--strip left symbols in"
    [ -f "$prefix/share/man/man1/tessaroute.1.gz" ] || problem "no manual page installed"
    [ -d "$prefix/lib/tessaroute/record" ] || problem "no lib/tessaroute/record installed"
    run cmake --build build-program --target uninstall || exit 1
    after=$(find "$prefix" | LC_ALL=C sort)
    [ "$after" = "$before" ] ||
      problem "the uninstall target did not leave the prefix as it was: $(printf '%s\n' "$after" |
        grep -vxF "$before")"
    # Twice: the second install made no folder, yet the uninstall after it
    # takes back those the first made.
    run cmake --install build-program --prefix "$prefix" || exit 1
    run cmake --install build-program --prefix "$prefix" || exit 1
    run cmake --build build-program --target uninstall || exit 1
    [ "$(find "$prefix" | LC_ALL=C sort)" = "$before" ] ||
      problem "after two installs the uninstall target did not leave the prefix as it was"
    ;;
  dev)
    run cmake --workflow --preset dev --fresh
    [ -x "$copy/build-dev/tessaroute" ] || problem "no build-dev/tessaroute"
    labels=$(sed -n '/^Label Time Summary:/,/^$/s/^\([a-z0-9_]*\) *=.*/\1/p' "$work/last.log" |
      LC_ALL=C sort | tr '\n' ' ')
    [ "$labels" = "e2e lock unit " ] || problem "the dev tests' labels are $labels, not e2e lock unit"
    for build in windows-i686 windows-x86_64 arm-arm64 arm-armhf fuzz memcheck-release; do
      [ ! -e "$copy/build-dev/$build" ] || problem "the dev workflow made build-dev/$build"
    done
    ;;
  release)
    run cmake --workflow --preset release --fresh
    [ -x "$copy/build-release/tessaroute" ] || problem "no build-release/tessaroute"
    ;;
  release_clang)
    need clang++ "the $workflow workflow is not run"
    run env CXX=clang++ cmake --workflow --preset release --fresh
    grep -q 'CMAKE_CXX_COMPILER:.*clang' "$copy/build-release/CMakeCache.txt" ||
      problem "the release build was not made with clang"
    ;;
  package)
    run cmake --workflow --preset package --fresh
    ;;
  windows)
    need i686-w64-mingw32-g++ "the $workflow workflow is not run"
    need x86_64-w64-mingw32-g++ "the $workflow workflow is not run"
    run cmake --workflow --preset win32 --fresh
    run cmake --workflow --preset win64 --fresh
    for program in "build-win32 i686 pei-i386 010b" "build-win64 x86_64 pei-x86-64 020b"; do
      set -- $program
      sh "$source/tests/check_pe.sh" "$2-w64-mingw32-objdump" "$copy/$1/tessaroute.exe" "$3" "$4" ||
        problem "$1/tessaroute.exe"
    done
    # The simulator's README: the 32-bit program beside the simulator,
    # under Wine, in a prefix of the test's own.
    if command -v wine >/dev/null; then
      mkdir -p "$work/wineprefix" || exit 1
      run env WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        DISPLAY= sh -c 'mkdir -p try-win32 && cp build-win32/tessaroute.exe build-win32/sim/SiUSBXp.dll try-win32/
          TRSIM_TRACE=- wine try-win32/tessaroute.exe 2x1' &&
        grep -q ' write [0-9]* 11 02 E5 23 EA 02 0D = 0' "$work/last.log" ||
        problem "the simulator's Windows example did not route 2x1"
      WINEPREFIX="$work/wineprefix" wineserver -k 2>/dev/null
    else
      echo "wine is not installed: the simulator's Windows example is not run"
    fi
    # The benchmark's build, here with its Windows half, in folders of its
    # own: the user's builds are as they were.
    cache=$(cat "$copy/build-win32/CMakeCache.txt")
    run bench/run.sh --build-only
    for built in build-bench/tessaroute build-bench/sim/libSiUSBXp.so \
                 build-bench/bench/yardstick build-bench/bench/bench-runner \
                 build-bench/bench/win32/tessaroute.exe build-bench/bench/win32/SiUSBXp.dll \
                 build-bench/bench/win32/yardstick.exe; do
      [ -f "$copy/$built" ] || problem "the benchmark did not build $built"
    done
    [ "$(cat "$copy/build-win32/CMakeCache.txt")" = "$cache" ] ||
      problem "the benchmark changed build-win32's cache"
    [ ! -e "$copy/build-release" ] || problem "the benchmark made build-release"
    ;;
  arm64|armhf)
    triplet=aarch64-linux-gnu
    [ $workflow = arm64 ] || triplet=arm-linux-gnueabihf
    need $triplet-g++ "the $workflow workflow is not run"
    need dpkg-shlibdeps "the $workflow workflow is not run"
    # The .deb's dependencies come from that architecture's own libraries
    # and their symbols files (Debian's multiarch packages).
    for library in libc.so.6:libc6 libstdc++.so.6:libstdc++6; do
      [ -e /usr/lib/$triplet/${library%:*} ] ||
        skip "${library#*:}:$workflow is not installed" "the $workflow workflow is not run"
    done
    if [ $workflow = arm64 ]; then
      run cmake --workflow --preset arm64 --fresh
    else
      run cmake --workflow --preset armhf --fresh
    fi
    machine=AArch64
    [ $workflow = arm64 ] || machine=ARM
    for built in tessaroute sim/libSiUSBXp.so record/libSiUSBXp.so; do
      if [ ! -f "$copy/build-$workflow/$built" ]; then
        problem "no build-$workflow/$built"
      elif command -v readelf >/dev/null; then
        readelf -h "$copy/build-$workflow/$built" | grep -Eq "^ *Machine: +$machine\$" ||
          problem "build-$workflow/$built is not for $machine"
      fi
    done
    ;;
  *) echo "unknown workflow: $workflow"; exit 2 ;;
esac
[ $fail = 1 ] || echo "ok: the $workflow workflow"
exit $fail
