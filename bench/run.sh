#!/bin/sh
# Builds the release program, the simulator and the yardstick (and, where
# MinGW-w64 and Wine are installed, their 32-bit Windows builds) in folders
# of its own, build-bench and build-bench-win32, so that the user's own
# builds stay as they were; times them with bench-runner natively and under
# Wine, starts bursts of runs together with bench-burst, counts a lone run's
# requests to the wine server, and writes the tables and the chart to
# bench/results/NAME (NAME defaults to "latest").
#   bench/run.sh [--before=SOURCE] [NAME]
#   bench/run.sh --build-only  builds what it runs, and stops (CI does this)
# --before: the sources of the program before a change (a worktree of an
# older commit); its program is built there, in the same two folders, and
# measured beside this one, in the same rounds and in turn with it in the
# bursts, against the same simulator and yardstick.
# BENCH_RUNS=N sets the runs per keyword (15); BENCH_BURSTS and
# BENCH_WINE_BURSTS the bursts' sizes ("100 300 1000" and "100 300");
# BENCH_BURST_KEYWORD their keyword (HPDx1).
# A benchmark: it asserts nothing, and no test or CI measures with it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=no
before=
while [ $# -gt 0 ]; do
  case $1 in
    --build-only) build_only=yes ;;
    --before=*) before=$(cd "${1#--before=}" && pwd) ;;
    *) break ;;
  esac
  shift
done
name=${1:-latest}
runs=${BENCH_RUNS:-15}
bursts=${BENCH_BURSTS:-100 300 1000}
wine_bursts=${BENCH_WINE_BURSTS:-100 300}
keyword=${BENCH_BURST_KEYWORD:-HPDx1}
out=$root/bench/results/$name
cd "$root"

# Relative to the source folder, which the runs start in: the tables name
# no folder of this machine.
rel=build-bench
cmake --preset release -B "$rel"
cmake --build "$rel" --target tessaroute tessaroute_sim tessaroute_yardstick \
  tessaroute_bench_runner tessaroute_bench_burst
runner=$rel/bench/bench-runner
burst=$rel/bench/bench-burst
if [ -n "$before" ]; then
  (cd "$before" && cmake --preset release -B build-bench && cmake --build build-bench --target tessaroute)
fi

# The Windows programs are built where MinGW-w64 is, and run where Wine is.
windows=yes
command -v i686-w64-mingw32-g++ >/dev/null || windows="no: MinGW-w64 is not installed"
wine=$windows
for tool in wine wineboot wineserver; do
  command -v $tool >/dev/null || wine="no: $tool is not installed"
done
if [ "$windows" = yes ]; then
  cmake --preset win32 -B build-bench-win32 -DTESSAROUTE_BENCH=ON
  cmake --build build-bench-win32
  # The program loads SiUSBXp.dll only from its own folder or the system
  # folder, so the three go into one folder; the program before into one of
  # its own, with the same simulator.
  stage=$rel/bench/win32
  mkdir -p "$stage"
  cp build-bench-win32/tessaroute.exe build-bench-win32/sim/SiUSBXp.dll \
    build-bench-win32/bench/yardstick.exe "$stage/"
  if [ -n "$before" ]; then
    (cd "$before" && cmake --preset win32 -B build-bench-win32 &&
      cmake --build build-bench-win32 --target tessaroute)
    mkdir -p "$rel/bench/win32-before"
    cp "$before/build-bench-win32/tessaroute.exe" build-bench-win32/sim/SiUSBXp.dll \
      "$rel/bench/win32-before/"
  fi
fi

[ "$build_only" = no ] || exit 0

if ! command -v gnuplot >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing gnuplot-nox for the chart"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gnuplot-nox
  else
    echo "bench/run.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2
    exit 1
  fi
fi

mkdir -p "$out"
rm -f "$out"/*.txt "$out"/*.tsv "$out"/overhead.png
"$runner" --label="native (release, x86-64)" --program="$rel/tessaroute" \
  ${before:+--before="$before/build-bench/tessaroute"} \
  --yardstick="$rel/bench/yardstick" --sim-dir="$rel/sim" --runs="$runs" \
  --table="$out/native.txt" --data="$out/native.tsv" --samples="$out/native-samples.tsv"

# bursts LABEL SIZES PROGRAM BEFORE [OPTION...]: bursts of runs started
# together on one board (bench/burst.cc), of the program and, in turn with
# it (each going first at every other size), of the program before (none
# where BEFORE is empty). $launch, where set, starts bench-burst.
launch=
bursts() {
  label=$1 sizes=$2 after=$3 previous=$4
  shift 4
  first=after
  for n in $sizes; do
    [ "$first" = after ] && order="after before" || order="before after"
    for who in $order; do
      [ "$who" = after ] && program=$after || program=$previous
      [ -n "$program" ] || continue
      echo "$label, $who: load average $(cut -d' ' -f1-3 /proc/loadavg)"
      $launch "$burst" --label="$label, $who" --program="$program" --runs="$n" \
        --keyword="$keyword" --samples="$out/burst-${label%% *}-$who-$n.tsv" "$@" ||
        echo "(a run failed, or was not in the trace)"
    done
    [ "$first" = after ] && first=before || first=after
  done
}
bursts native "$bursts" "$rel/tessaroute" "${before:+$before/build-bench/tessaroute}" \
  --sim-dir="$rel/sim" | tee "$out/burst.txt"

if [ "$wine" = yes ]; then
  # A prefix of the benchmark's own; no display, so that a warning would come
  # to standard error, and no Mono or Gecko.
  export WINEPREFIX="$root/$rel/bench-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  # Unrandomised where the system allows it: cmake/windows.cmake says why.
  unrandomised=
  setarch -R true 2>/dev/null && unrandomised="setarch -R"
  [ -d "$WINEPREFIX" ] || $unrandomised wineboot --init
  # One server for all runs, so that none of them pays for starting it and
  # the prefix's services; stopped again at the end. It fails when the
  # prefix's server is already running, which serves as well.
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k || true' EXIT
  echo
  $unrandomised "$runner" --label="Wine (32-bit program, $(wine --version))" \
    --wrapper="$(command -v wine)" --program="$stage/tessaroute.exe" \
    ${before:+--before="$rel/bench/win32-before/tessaroute.exe"} \
    --yardstick="$stage/yardstick.exe" --runs="$runs" \
    --table="$out/wine.txt" --data="$out/wine.tsv" --samples="$out/wine-samples.tsv" \
    --note="Under Wine, cpu and maxrss are those of the process wait4 reaps, the wine loader that
becomes the Windows program, with any children it waited for; the wine server and the
prefix's services, running before and between the runs, are not counted. Standard output
is /dev/null, a character device, which the C runtime leaves unbuffered as it would a console."
  launch=$unrandomised
  bursts Wine "$wine_bursts" "$stage/tessaroute.exe" \
    "${before:+$rel/bench/win32-before/tessaroute.exe}" --wrapper="$(command -v wine)" |
    tee -a "$out/burst.txt"
  # Last, as it stops the prefix's server and serves the runs with one of
  # its own.
  echo
  sh bench/wine-requests.sh "$stage/yardstick.exe" after="$stage/tessaroute.exe" \
    ${before:+before="$rel/bench/win32-before/tessaroute.exe"} | tee "$out/wine-requests.txt"
else
  echo "no Wine figures ($wine)"
fi

# The chart, with the program before's bars beside where it was measured.
gnuplot -e "native='$out/native.tsv'; wine='$([ "$wine" = yes ] && echo "$out/wine.tsv")'" \
  -e "before='$([ -n "$before" ] && echo yes)'; name='$name'; output='$out/overhead.png'" \
  "$root/bench/overhead.gp"

cat "$out/native.txt" > "$out/table.txt"
[ ! -f "$out/wine.txt" ] || { echo; cat "$out/wine.txt"; } >> "$out/table.txt"
{ echo; echo "Board lock, bursts of runs of $keyword started together:"; cat "$out/burst.txt"; } >> "$out/table.txt"
[ ! -f "$out/wine-requests.txt" ] ||
  { echo; echo "Requests to the wine server of one run:"; cat "$out/wine-requests.txt"; } >> "$out/table.txt"
echo
echo "tables: $out/table.txt; chart: $out/overhead.png"
