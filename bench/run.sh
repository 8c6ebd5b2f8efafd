#!/bin/sh
# Builds the release program, the simulator and the yardstick (and, where
# MinGW-w64 and Wine are installed, their 32-bit Windows builds) in folders
# of its own, build-bench and build-bench-win32, so that the user's own
# builds stay as they were; times them
# with bench-runner natively and under Wine, and writes the tables and the
# chart to bench/results/NAME (NAME defaults to "latest").
#   bench/run.sh [NAME]        BENCH_RUNS=N sets the runs per keyword (15)
#   bench/run.sh --build-only  builds what it runs, and stops (CI does this)
# A benchmark: it asserts nothing, and no test or CI measures with it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=no
if [ "${1-}" = --build-only ]; then
  build_only=yes
  shift
fi
name=${1:-latest}
runs=${BENCH_RUNS:-15}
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
  # folder, so the three go into one folder.
  stage=$rel/bench/win32
  mkdir -p "$stage"
  cp build-bench-win32/tessaroute.exe build-bench-win32/sim/SiUSBXp.dll \
    build-bench-win32/bench/yardstick.exe "$stage/"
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
  --yardstick="$rel/bench/yardstick" --sim-dir="$rel/sim" --runs="$runs" \
  --table="$out/native.txt" --data="$out/native.tsv" --samples="$out/native-samples.tsv"
# Bursts of runs started together on a board that never answers: how the
# board lock shares the board out (bench/burst.cc).
for n in 8 32 300; do
  "$burst" --label="native" --program="$rel/tessaroute" --sim-dir="$rel/sim" --runs=$n
done > "$out/burst.txt"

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
  "$runner" --label="Wine (32-bit program, $(wine --version))" --wrapper="$(command -v wine)" \
    --program="$stage/tessaroute.exe" --yardstick="$stage/yardstick.exe" --runs="$runs" \
    --table="$out/wine.txt" --data="$out/wine.tsv" --samples="$out/wine-samples.tsv" \
    --note="Under Wine, cpu and maxrss are those of the process wait4 reaps, the wine loader that
becomes the Windows program, with any children it waited for; the wine server and the
prefix's services, running before and between the runs, are not counted. Standard output
is /dev/null, a character device, which the C runtime leaves unbuffered as it would a console."
  for n in 8 32 300; do
    "$burst" --label="Wine (32-bit program)" --wrapper="$(command -v wine)" \
      --program="$stage/tessaroute.exe" --runs=$n
  done >> "$out/burst.txt"
else
  echo "no Wine figures ($wine)"
fi

# The chart; bars of bench/results/before are drawn beside, when there are any.
ref=$root/bench/results/before
[ "$name" != before ] && [ -f "$ref/native.tsv" ] || ref=
gnuplot -e "native='$out/native.tsv'; wine='$([ "$wine" = yes ] && echo "$out/wine.tsv")'" \
  -e "ref='${ref:+$ref}'; name='$name'; output='$out/overhead.png'" "$root/bench/overhead.gp"

cat "$out/native.txt" > "$out/table.txt"
[ ! -f "$out/wine.txt" ] || { echo; cat "$out/wine.txt"; } >> "$out/table.txt"
{ echo; echo "Board lock, bursts of runs started together:"; cat "$out/burst.txt"; } >> "$out/table.txt"
echo
echo "tables: $out/table.txt; chart: $out/overhead.png"
