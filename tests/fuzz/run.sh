#!/bin/sh
# Runs one fuzz target for a bounded time, from its committed corpus. New
# inputs and any crashing one go to the scratch folder, never into the
# sources; the log's tail and the number of executions are printed.
#   run.sh FUZZER CORPUS SCRATCH SECONDS MAX_LEN
set -u
fuzzer=$1 corpus=$2 scratch=$3 seconds=$4 maxlen=$5
mkdir -p "$scratch/found" "$scratch/crashes" || exit 1
log=$scratch/log
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len="$maxlen" -print_final_stats=1 \
  -artifact_prefix="$scratch/crashes/" "$scratch/found" "$corpus" >"$log" 2>&1
status=$?
tail -n 40 "$log"
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "executions: ${runs:-unknown} in ${seconds} s"
exit $status
