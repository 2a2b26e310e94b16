#!/bin/sh
# Measures upcredit on the largest credit file it is meant for (32,767
# credits over 1,000 users) with its screen going to a pseudo-terminal,
# beside the bare file I/O those credits need, and on a 10-credit file.
#   bench/upcredit_bench.sh BUILD
# Prints the figures and whether each target is met; exits 1 when one is not.
set -e
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/upcredit-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A fresh copy of board $1's files for each run: a run empties the credits.
fresh() {
  rm -rf "$work/run"
  cp -r "$work/$1" "$work/run"
}

measure_upcredit() {
  fresh "$1"
  line=$(cd "$work/run" && DOSDRIVE_C="$work/run" SFPATH='C:\SF' \
    "$build/bench/measure" --pty "$build/bin/upcredit")
  [ -s "$work/run/SF/WORK/UPTALLY.DAT" ] && line="$line credits-left"
  echo "$line"
}

measure_floor() {
  fresh "$1"
  "$build/bench/measure" "$build/bench/credit_io_floor" \
    "$work/run/SF/WORK/SFUSERS.DAT" "$work/run/SF/WORK/UPTALLY.DAT"
}

for n in 10 32767; do "$build/bench/make_credit_board" "$work/board-$n" 1000 $n; done
. "$(dirname "$0")/report.sh"
big=$(least_cpu measure_upcredit board-32767)
floor=$(least_cpu measure_floor board-32767)
small=$(least_cpu measure_upcredit board-10)

failed=0
report "upcredit, 32,767 credits over 1,000 users, least CPU of $runs runs" upcredit "10 credits" \
  "$floor" "$big" "$small"
exit $failed
