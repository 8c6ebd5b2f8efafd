#!/bin/sh
# The recorder's cost per run: the release program against the simulator,
# without the recorder, with it in front but not recording, and recording,
# timed by hyperfine (Debian package hyperfine). Writes
# bench/results/recorder/NAME.md (NAME defaults to "latest") and prints it.
#   bench/recorder.sh [NAME]     BENCH_RUNS=N sets the runs per command (20)
# A benchmark: it asserts nothing, and no test or CI measures with it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-latest}
runs=${BENCH_RUNS:-20}
out=$root/bench/results/recorder
cd "$root"
command -v hyperfine >/dev/null || { echo "bench/recorder.sh: hyperfine is missing" >&2; exit 1; }

# In the benchmark's own build (bench/run.sh's), not the user's build-release.
rel=$root/build-bench
cmake --preset release -B "$rel"
cmake --build "$rel" --target tessaroute tessaroute_sim tessaroute_recorder
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

mkdir -p "$out"
: >"$out/$name.md"
for keyword in HPDx1 2x1 READ_EDID_EPA "2x1 TRSIM_REPLY=none"; do
  set -- $keyword
  args=$1 env=${2-}
  # Each command in its own shell, so that only the environment differs.
  hyperfine --style basic --runs "$runs" --warmup 2 --shell=none \
    --export-markdown "$out/.one.md" \
    --command-name "$keyword without the recorder" \
    "env $env LD_LIBRARY_PATH=$rel/sim $rel/tessaroute $args" \
    --command-name "$keyword, recorder in front, no TESSAROUTE_TRACE" \
    "env $env LD_LIBRARY_PATH=$rel/record:$rel/sim $rel/tessaroute $args" \
    --command-name "$keyword, recording" \
    "env $env LD_LIBRARY_PATH=$rel/record:$rel/sim TESSAROUTE_TRACE=$trace $rel/tessaroute $args" \
    >/dev/null
  cat "$out/.one.md" >>"$out/$name.md"
  echo >>"$out/$name.md"
  : >"$trace"
done
rm -f "$out/.one.md"
sed "s|$root/||g" "$out/$name.md" >"$out/.md" && mv "$out/.md" "$out/$name.md"
cat "$out/$name.md"
