#!/bin/sh
# A test run stopped midway leaves nothing behind for long. The Wine load
# cases are killed while one of them has a prefix of its own with its server
# running (the others share copies of the prefix given, each with its own
# server): a little later no process of any of those prefixes is left, and
# the next run clears the scratch folder that the killed one left.
#   killed_run_test.sh WORK PREFIX_SCRIPT PREFIX E2E ARGS...
# WORK is the test's own folder, made anew; PREFIX a made Wine prefix, whose
# copy in WORK is E2E's $WINEPREFIX; ARGS are those of a Wine suite.
set -u
work=$1 prefix_script=$2 base=$3
shift 3
fail=0
problem() { echo "FAIL: $*"; fail=1; }
rm -rf "$work" && mkdir -p "$work/tmp" || exit 1
sh "$prefix_script" copy "$base" "$work/prefix" || exit 1

# The processes whose $WINEPREFIX lies under $1, one a line: pid and command.
# (This script's own have none: it never sets one but for the runs.)
alive() {
  for environ in $(grep -alsF "WINEPREFIX=$1" /proc/[0-9]*/environ); do
    entry=${environ%/environ}
    printf '%s %s\n' "${entry#/proc/}" "$(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null)"
  done
}
# The cases run with their scratch folders in WORK/tmp, the killed ones as
# this script's own child.
WINEPREFIX=$work/prefix TEST_TMPDIR=$work/tmp "$@" --gtest_filter='Load/*' >"$work/killed.log" 2>&1 &
run=$!
# Midway: a case's own prefix has its server.
midway=no
for _ in $(seq 1200); do
  alive "$work/tmp/" | grep -q wineserver && { midway=yes; break; }
  kill -0 $run 2>/dev/null || break
  sleep 0.1
done
echo "running when the cases were killed:"
alive "$work/" | sed 's/^/  /'
kill -9 $run 2>/dev/null
wait $run 2>/dev/null
killed_at=$(date +%s)
if [ $midway = no ]; then
  problem "no case had a prefix of its own with a server in 120 s: nothing was killed midway"
  cat "$work/killed.log"
fi
left=$(ls -d "$work"/tmp/tessaroute-scratch.* 2>/dev/null)
[ -n "$left" ] || problem "the killed run left no scratch folder: it was not stopped midway"

# A little later (here, a minute at most) none of the prefixes' processes
# runs: neither a server nor a program of Wine's own.
for _ in $(seq 120); do
  [ -z "$(alive "$work/")" ] && break
  sleep 0.5
done
gone_at=$(date +%s)
still=$(alive "$work/")
if [ -n "$still" ]; then
  problem "a minute after the kill, still running:"
  printf '%s\n' "$still" | sed 's/^/  /'
  for pid in $(printf '%s\n' "$still" | cut -d' ' -f1); do kill -9 "$pid" 2>/dev/null; done
else
  echo "ok: no process of the killed run's prefixes $((gone_at - killed_at)) s after the kill"
fi

# The next run clears what the killed one left: a scratch folder whose lock
# is free and that has not changed for 10 s.
sleep $((killed_at + 11 - $(date +%s))) 2>/dev/null
WINEPREFIX=$work/prefix TEST_TMPDIR=$work/tmp "$@" --gtest_filter='Load/EndToEnd.Run/LibraryMissing' \
  >"$work/next.log" 2>&1 ||
  { problem "the next run failed"; cat "$work/next.log"; }
for folder in $left; do
  [ ! -e "$folder" ] || problem "the next run left $folder, which the killed one left"
done
[ -n "$left" ] && [ $fail = 0 ] && echo "ok: the next run cleared $(echo "$left" | wc -l) scratch folder(s)"
sh "$prefix_script" stop "$work/prefix"
exit $fail
