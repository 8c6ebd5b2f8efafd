#!/bin/sh
# The Wine prefixes the tests run the Windows programs in, each with no
# display (warnings then arrive through standard error) and no Mono or Gecko.
#   wine_prefix.sh make PREFIX       a new prefix (wineboot --init); both
#                                    this and copy remove PREFIX's pool
#                                    (PREFIX.poolN, the copies the tests share)
#   wine_prefix.sh copy FROM TO      a copy of a made prefix, with a wine
#                                    server of its own: its files hard-linked,
#                                    its registry, which the server rewrites,
#                                    copied
#   wine_prefix.sh serve PREFIX      starts its server, to stay for 60 s after
#                                    its last program (not the 3 s Wine
#                                    gives), so that runs now and then a few
#                                    seconds apart find it up
#   wine_prefix.sh stop PREFIX...    stops each prefix's server if it runs; a
#                                    server ends by itself a few seconds after
#                                    its last program
set -u
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
case $1 in
  make)
    rm -rf "$2" "$2".pool*
    WINEPREFIX=$2 wineboot --init ;;
  copy)
    rm -rf "$3" "$3".pool*
    cp -al "$2" "$3" && for reg in "$2"/*.reg; do cp --remove-destination "$reg" "$3/"; done ;;
  serve)
    WINEPREFIX=$2 wineserver -p60 ;;
  stop)
    shift
    for prefix in "$@"; do
      for each in "$prefix" "$prefix".pool*; do
        [ -d "$each" ] && WINEPREFIX=$each wineserver -k 2>/dev/null
      done
    done
    exit 0 ;;
  *) echo "unknown command: $1"; exit 2 ;;
esac
