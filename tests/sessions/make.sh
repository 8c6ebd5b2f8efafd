#!/bin/sh
# Makes the sessions of this folder again, through the simulator: each run
# of the program with the recorder in front of a simulator set up for it,
# its recording kept with the warnings and the status the run showed.
#   sh tests/sessions/make.sh PROGRAM SIMULATOR_FOLDER RECORDER_FOLDER [NAME...]
# (after the default build: build/tessaroute build/sim build/record); with
# NAMEs, only those sessions.
set -eu
program=$(realpath "$1") sim=$(realpath "$2") recorder=$(realpath "$3")
shift 3
only=" $* "
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the program once, its recording appended to the session's, as runs
# append to one file, and keeps what the run showed as the comments for its
# header: NAME "WHAT IT SHOWS" "SIMULATOR SETTINGS" ARGS...
run() {
  name=$1 what=$2 settings=$3
  shift 3
  runs=$(cat "$scratch/$name.runs" 2>/dev/null || echo 0)
  runs=$((runs + 1))
  echo $runs >"$scratch/$name.runs"
  status=0
  env $settings LD_LIBRARY_PATH="$recorder:$sim" TESSAROUTE_TRACE="$scratch/$name" \
    "$program" "$@" >/dev/null 2>"$scratch/err" || status=$?
  {
    echo "# $what"
    echo "# Made through the simulator with: $settings"
    echo "# run: $*"
    echo "# status: $status"
    if [ -s "$scratch/err" ]; then
      sed 's/libSiUSBXp\.so/{library}/; s/^/# warning: /' "$scratch/err"
    else
      echo "# warnings: none"
    fi
  } >"$scratch/$name.comments.$runs"
}

# Writes NAME.recording: the recording, each run's comments before its header,
# which names the simulator as a folder of the build, not of this machine.
store() {
  awk -v comments="$scratch/$1.comments." '
      /^[0-9]+ [0-9]+ recorder / { ++run; while ((getline line < (comments run)) > 0) print line }
      { print }' "$scratch/$1" | sed "s|library=\"$sim/|library=\"build/sim/|" >"$here/$1.recording"
}

wanted() { [ "$only" = "  " ] || case $only in *" $1 "*) true ;; *) false ;; esac; }

# A session of one run: NAME "WHAT IT SHOWS" "SIMULATOR SETTINGS" ARGS...
session() {
  wanted "$1" || return 0
  run "$@"
  store "$1"
}

session healthy-route "A route the board confirms." "TRSIM_DEVICES=2022" 2x1
session route-never-confirmed "A route whose confirmation never comes: the query waits its whole second." \
  "TRSIM_REPLY=none" 2x1
session incomplete-read-out "An EDID read-out whose fourth chunk comes back half." \
  "TRSIM_REPLY=short@4" READ_EDID_EPA
session open-refused "An open the bridge refuses, on both of the route's board calls." \
  "TRSIM_FAIL=open" 2x1
session missing-operation "A library without the receive-queue check: nothing is called." \
  "TRSIM_MISSING=queue" 2x1
# Two runs recorded into one file, each replayed on its own. The first one's
# library keeps no queue status (the word stays 0 when the reply comes), so
# that only the byte count tells its checks apart.
if wanted two-runs; then
  run two-runs "A route whose confirmation comes after 300 ms of empty queue checks, from a library that keeps no queue status (its status word then set to 0 here)." \
    "TRSIM_REPLY_DELAY_MS=300" 2x1
  run two-runs "Then a hot-plug command whose open the bridge refuses." "TRSIM_FAIL=open" HPDx1
  store two-runs
  sed -i '0,/ bytes=2 qstatus=2 / s// bytes=2 qstatus=0 /' "$here/two-runs.recording"
fi
