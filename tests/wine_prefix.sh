#!/bin/sh
# The Wine prefixes the tests run the Windows programs in, each with no
# display (warnings then arrive through standard error) and no Mono or Gecko.
#   wine_prefix.sh make PREFIX       a new prefix (wineboot --init); both
#                                    this and copy remove PREFIX's pool
#                                    (PREFIX.poolN, the copies the tests share)
#   wine_prefix.sh copy FROM TO      a copy of a made prefix, with a wine
#                                    server of its own: its files hard-linked,
#                                    its registry, which the server rewrites,
#                                    copied; its system folders hold no
#                                    SiUSBXp.dll, whatever FROM's hold
#   wine_prefix.sh serve PREFIX      starts its server unless one runs, to
#                                    stay while programs come and go, and
#                                    10 s after the last one (linger), so
#                                    that no run of the prefix meets a server
#                                    on its way out
#   wine_prefix.sh stop PREFIX...    stops each prefix's server if it runs; a
#                                    server ends by itself a few seconds after
#                                    its last program
set -u
# Debian's wineserver (the one a program starts when its prefix has none
# running) is a script that passes -p0: such a server ends the moment its
# last program does, and a program started then may meet it on its way
# out: it ends within milliseconds with status 1, before the program ran,
# with only "wine client error:0: recvmsg: Connection reset by peer" on
# standard error (1 run in 150, run one after another on two loaded
# cores). A prefix that runs come and go in therefore has a server of its
# own that stays a while after its last program: long enough for a test's
# next run, short enough that a test run stopped midway leaves no server
# behind for long (nor the prefix's own processes, which end with it).
linger=10
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Nor is a DLL found anywhere but in the prefix's own folders.
unset DISPLAY WAYLAND_DISPLAY WINEDLLPATH
# Stops the servers of a prefix and of its pool, where they run.
stop_all() {
  for each in "$1" "$1".pool*; do
    [ -d "$each" ] && WINEPREFIX=$each wineserver -k 2>/dev/null
  done
  return 0
}
case $1 in
  make)
    stop_all "$2"
    rm -rf "$2" "$2".pool*
    WINEPREFIX=$2 wineboot --init ;;
  copy)
    stop_all "$3"
    rm -rf "$3" "$3".pool*
    cp -al "$2" "$3" && for reg in "$2"/*.reg; do cp --remove-destination "$reg" "$3/"; done &&
      # The copy's system folders are its own: a SiUSBXp.dll in FROM's (as
      # a user's prefix may have one) is not for the tests to meet. Only the
      # copy's link to it goes.
      for folder in "$3"/drive_c/windows/system32 "$3"/drive_c/windows/syswow64; do
        [ ! -d "$folder" ] || find "$folder" -maxdepth 1 -iname siusbxp.dll -exec rm -f {} + ||
          exit 1
      done ;;
  serve)
    # Where one runs already, it stays, and this one ends at once with 2.
    WINEPREFIX=$2 wineserver -p$linger 2>/dev/null
    status=$?
    [ $status = 0 ] || [ $status = 2 ] ;;
  stop)
    shift
    for prefix in "$@"; do stop_all "$prefix"; done
    exit 0 ;;
  *) echo "unknown command: $1"; exit 2 ;;
esac
