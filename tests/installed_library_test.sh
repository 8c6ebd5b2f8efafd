#!/bin/sh
# The end-to-end load cases on a machine where a user has installed the
# bridge library wherever the manual page has the loader look for it: they
# must pass as they do where none is.
#   installed_library_test.sh native WORK LIBRARY E2E ARGS...
#     in a mount namespace of the test's own, LIBRARY (a bridge library that
#     works) lies in /usr/local/lib, /lib and /usr/lib (overlays of them)
#     and in the loader's cache, remade as ldconfig makes it; then E2E runs
#     with ARGS
#   installed_library_test.sh wine WORK PREFIX_SCRIPT PREFIX LIBRARY32 LIBRARY64 E2E ARGS...
#     a copy of the made Wine PREFIX with LIBRARY32 in its syswow64 and
#     LIBRARY64 in its system32 is E2E's $WINEPREFIX
# WORK is the test's own folder, made anew. Reports as skipped
# (tests/skip.sh) where the system gives no mount namespace or overlay.
set -u
. "$(dirname "$0")/skip.sh"
kind=$1 work=$2
shift 2
rm -rf "$work" && mkdir -p "$work" || exit 1
case $kind in
  native)
    library=$1
    shift
    need unshare "no mount namespace is made to install the library in"
    [ -x /sbin/ldconfig ] || skip "ldconfig is not installed" "no loader cache lists the library"
    # As root, or in a user namespace that keeps this user's ids.
    namespace="unshare -m"
    [ "$(id -u)" = 0 ] || namespace="unshare --map-current-user -m"
    $namespace true 2>/dev/null ||
      skip "no mount namespace of this test's own" "the load cases are not run with the library installed"
    # Each folder once, by its real name (/lib may be /usr/lib).
    folders=$(for folder in /usr/local/lib /lib /usr/lib; do readlink -f "$folder"; done | sort -u)
    # shellcheck disable=SC2016
    exec $namespace sh -c '
      work=$1 library=$2 folders=$3
      shift 3
      layer=0
      for folder in $folders; do
        layer=$((layer + 1))
        mkdir -p "$work/layer-$layer" && cp "$library" "$work/layer-$layer/libSiUSBXp.so" || exit 1
        mount -t overlay overlay -o "lowerdir=$work/layer-$layer:$folder" "$folder" 2>"$work/mount" ||
          { echo "no overlay of this test'\''s own over $folder ($(cat "$work/mount")):" \
              "the load cases are not run with the library installed"; exit 77; }
      done
      /sbin/ldconfig -X -C "$work/ld.so.cache" &&
        mount --bind "$work/ld.so.cache" /etc/ld.so.cache || exit 1
      for folder in $folders; do
        [ -f "$folder/libSiUSBXp.so" ] || { echo "FAIL: $folder/libSiUSBXp.so is not there"; exit 1; }
        echo "installed: $folder/libSiUSBXp.so"
      done
      # As ldconfig after an install lists it.
      /sbin/ldconfig -p | grep -F libSiUSBXp.so | grep -qF "=> /usr/local/lib/libSiUSBXp.so" ||
        { echo "FAIL: the loader cache does not list /usr/local/lib/libSiUSBXp.so"; exit 1; }
      /sbin/ldconfig -p | grep -F libSiUSBXp.so | sed "s/^[[:space:]]*/in the loader cache: /"
      exec "$@"' sh "$work" "$library" "$folders" "$@" ;;
  wine)
    prefix_script=$1 base=$2 library32=$3 library64=$4
    shift 4
    sh "$prefix_script" copy "$base" "$work/prefix" || exit 1
    windows=$work/prefix/drive_c/windows
    cp "$library32" "$windows/syswow64/SiUSBXp.dll" && cp "$library64" "$windows/system32/SiUSBXp.dll" ||
      exit 1
    echo "installed: SiUSBXp.dll in the prefix's syswow64 and system32"
    WINEPREFIX=$work/prefix "$@"
    status=$?
    sh "$prefix_script" stop "$work/prefix"
    exit $status ;;
  *) echo "unknown kind: $kind"; exit 2 ;;
esac
