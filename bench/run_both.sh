#!/bin/sh
# The benchmarks of both programs, uptally's then upcredit's, on the
# largest inputs they are meant for, then the bridge's reaction time (what
# `make bench` runs).
#   bench/run_both.sh BUILD [BASELINE_BUILD]
# A baseline build's upcredit is timed beside ours (upcredit_bench.sh).
# Exits 1 when any of them misses a target.
dir=$(dirname "$0")
failed=0
"$dir/uptally_bench.sh" "${1:-build}" || failed=1
"$dir/upcredit_bench.sh" "${1:-build}" ${2:+"$2"} || failed=1
"$dir/bridge_bench.sh" "${1:-build}" || failed=1
exit $failed
