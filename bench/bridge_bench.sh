#!/bin/sh
# Measures how soon upbridge starts a program after a request is renamed
# into WORK, over 50 requests with a stand-in program.
#   bench/bridge_bench.sh BUILD
# Prints the median and the worst; exits 1 when the worst misses 50 ms.
set -e
build=$(cd "${1:-build}" && pwd)
. "$(dirname "$0")/report.sh"
failed=0
line=$("$build/bench/bridge_latency" "$build/bin/upbridge" "${REQUESTS:-50}")
median=$(measure_value "$line" median_ms)
worst=$(measure_value "$line" worst_ms)
echo "upbridge, request in WORK to program started, $(measure_value "$line" requests) requests"
echo "  median:               ${median} ms"
target "$worst <= 50"
echo "  worst:                ${worst} ms   target <= 50 ms:    $verdict"
exit $failed
