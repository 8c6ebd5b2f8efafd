#!/bin/sh
# Counts the requests that one run makes to the wine server, for a lone 2x1
# and a lone READ_EDID_EPA of each program given and for their yardsticks:
# under Wine each request is a round trip to another process, where on
# Windows it is a system call.
#   bench/wine-requests.sh YARDSTICK.exe NAME=PROGRAM.exe...
# Each program must have the simulator's SiUSBXp.dll beside it. It uses the
# prefix of WINEPREFIX: the prefix's server is stopped, one with debug output
# (wineserver -f -d1, which logs every request with the thread that made it)
# serves the runs, and it is stopped again at the end. A run's requests are
# those of its own threads: its first thread is named by its Unix process
# id, its others by the thread that made them in its own process. BENCH_RUNS
# (3) runs of each, after one that is not counted; the median is given, and
# for the first program the requests by name that it makes more than the
# yardstick.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 YARDSTICK.exe NAME=PROGRAM.exe..." >&2; exit 2; }
yardstick=$1
shift
runs=${BENCH_RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-requests.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
unrandomised=
setarch -R true 2>/dev/null && unrandomised="setarch -R"

wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -f -d1 2>"$work/log" &
# The server's socket is there once it answers; a run started before would
# start a server of its own.
tries=0
until wine cmd /c exit 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -lt 50 ] || { echo "wine-requests: the debug server did not start" >&2; exit 1; }
  sleep 0.1
done

# run LABEL PROGRAM ARGS...: one run, its Unix process id noted with LABEL.
run() {
  label=$1
  shift
  sh -c 'echo "$$ $0" >>"$1"; shift; exec "$@"' "$label" "$work/pids" \
    $unrandomised wine "$@" </dev/null >/dev/null 2>&1 || true
}

cases="2x1 READ_EDID_EPA"
steps_2x1="100 10 100"
steps_READ_EDID_EPA="100 100 100 100 100 100 100 100"
for keyword in $cases; do
  eval "steps=\$steps_$keyword"
  # Not counted: it brings up whatever the first run of a prefix starts.
  run warm "$yardstick" $steps
  for round in $(seq "$runs"); do
    run "yardstick/$keyword/$round" "$yardstick" $steps
    for named in "$@"; do
      run "${named%%=*}/$keyword/$round" "${named#*=}" "$keyword"
    done
  done
done
wineserver -k 2>/dev/null || true
wait

# Each request line is "TID: name( ...": a reply is "TID: name() = ...".
awk -v pids="$work/pids" -v names="yardstick $(for n in "$@"; do printf '%s ' "${n%%=*}"; done)" \
  -v cases="$cases" '
  BEGIN {
    while ((getline line < pids) > 0) { split(line, f, " "); label[f[1]] = f[2] }
    split(names, who, " "); split(cases, kind, " ")
  }
  !/^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]: [a-z_]+\(/ { next }
  {
    tid = substr($0, 1, 4); name = $2; sub(/\(.*/, "", name)
    reply = index($0, name "() = ") != 0
  }
  name == "init_first_thread" && !reply {
    owner[tid] = ""
    if (match($0, /unix_pid=[0-9]+/)) {
      pid = substr($0, RSTART + 9, RLENGTH - 9)
      if (pid in label) owner[tid] = label[pid]
    }
  }
  name == "new_thread" && !reply { own[tid] = index($0, "process=ffffffff") != 0 }
  name == "new_thread" && reply && match($0, /tid=[0-9a-f]+/) {
    owner[substr($0, RSTART + 4, RLENGTH - 4)] = own[tid] ? owner[tid] : ""
  }
  reply || owner[tid] == "" { next }
  { count[owner[tid]]++; byName[owner[tid], name]++ }
  END {
    printf "%-15s", "requests"
    for (w = 1; w in who; w++) printf " %10s", who[w]
    printf "\n"
    for (k = 1; k in kind; k++) {
      printf "%-15s", kind[k]
      for (w = 1; w in who; w++) {
        n = 0
        for (l in count) {
          split(l, p, "/")
          if (p[1] == who[w] && p[2] == kind[k]) v[++n] = count[l]
        }
        # the median, by insertion sort
        for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
        printf " %10s", n == 0 ? "-" : v[int((n + 1) / 2)]
      }
      printf "\n"
    }
    for (k = 1; k in kind; k++) {
      a = who[2] "/" kind[k] "/1"; y = "yardstick/" kind[k] "/1"
      printf "%s, %s over the yardstick, by request (round 1):", kind[k], who[2]
      for (key in byName) {
        split(key, p, SUBSEP)
        if (p[1] != a) continue
        d = byName[key] - byName[y, p[2]]
        if (d != 0) printf " %s %+d", p[2], d
      }
      for (key in byName) {
        split(key, p, SUBSEP)
        if (p[1] == y && !((a, p[2]) in byName)) printf " %s %+d", p[2], -byName[key]
      }
      printf "\n"
    }
  }' "$work/log"
