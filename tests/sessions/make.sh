#!/bin/sh
# Makes the sessions of this folder again, through the simulator: each run
# of the program with the recorder in front of a simulator set up for it,
# its recording kept with the warnings and the status the run showed.
#   sh tests/sessions/make.sh PROGRAM SIMULATOR_FOLDER RECORDER_FOLDER
# (after the default build: build/tessaroute build/sim build/record).
set -eu
program=$(realpath "$1") sim=$(realpath "$2") recorder=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# NAME "WHAT IT SHOWS" "SIMULATOR SETTINGS" ARGS...
session() {
  name=$1 what=$2 settings=$3
  shift 3
  out=$here/$name.trace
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
    cat "$scratch/$name"
  } >"$out"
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
