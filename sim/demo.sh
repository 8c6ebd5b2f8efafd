#!/bin/sh
# Shows the program at work on the simulated board: the packets "2x1" sends
# and the dump "READ_EDID_EPA" prints.
#   demo.sh PROGRAM SIM_FOLDER
set -u
program=$1
simdir=$2
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

echo '$ tessaroute 2x1'
LD_LIBRARY_PATH=$simdir TRSIM_TRACE=$trace "$program" 2x1
echo "(exit status $?)"
echo 'packets on the bridge, from the simulator trace:'
sed -n 's/^[0-9]* [0-9]* write [0-9]* \(.*\) = \([0-9]*\)$/  \1   (status \2)/p' "$trace"
echo
echo '$ tessaroute READ_EDID_EPA'
LD_LIBRARY_PATH=$simdir "$program" READ_EDID_EPA
status=$?
echo
echo "(exit status $status)"
