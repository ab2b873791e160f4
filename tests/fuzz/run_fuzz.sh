#!/bin/sh
# Runs an image fuzzer for a bounded time over a seed corpus that the fixture
# tool writes afresh; any finding makes the fuzzer, and so this, fail.
# usage: run_fuzz.sh FIXTURE-TOOL FUZZER WORK-FOLDER SECONDS [imd|hfe]
set -eu
tool=$1 fuzzer=$2 work=$3 seconds=$4 kind=${5:-imd}
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
"$tool" corpus "$work/seeds" "$kind"
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -seed=1 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" corpus seeds
