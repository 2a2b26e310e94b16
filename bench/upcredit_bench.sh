#!/bin/sh
# Measures upcredit on the largest credit file it is meant for (32,767
# credits over 1,000 users) with its screen going to a pseudo-terminal,
# beside the bare file I/O those credits need, on a 10-credit file, and
# on a night of 50 credits for 20 users.
#   bench/upcredit_bench.sh BUILD [BASELINE_BUILD]
# With a second build (of an earlier upcredit), both are run side by side,
# turn about on the same boards, and the wall times compared: the syncs
# that keep the credits through a power cut may cost at most twice the
# earlier wall time over 32,767 credits (the 500 ms start-up wait of both
# left out) and 50 ms more on the night of 50.  With strace installed it
# also counts the syncs of a run.
# Prints the figures and whether each target is met; exits 1 when one is not.
set -e
build=$(cd "${1:-build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/upcredit-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A fresh copy of board $1's files for each run (a run empties the
# credits), on the disk before the run starts, as a board's files at rest
# are: a run's syncs then cost what they cost the board.
fresh() {
  rm -rf "$work/run"
  cp -r "$work/$1" "$work/run"
  sync "$work/run/SF/WORK/SFUSERS.DAT" "$work/run/SF/WORK/UPTALLY.DAT" "$work/run/SF/WORK"
}

# upcredit of build $2 (ours when not given) on board $1.
measure_upcredit() {
  fresh "$1"
  line=$(cd "$work/run" && DOSDRIVE_C="$work/run" SFPATH='C:\SF' \
    "$build/bench/measure" --pty "${2:-$build}/bin/upcredit")
  [ -s "$work/run/SF/WORK/UPTALLY.DAT" ] && line="$line credits-left"
  echo "$line"
}

measure_floor() {
  fresh "$1"
  "$build/bench/measure" "$build/bench/credit_io_floor" \
    "$work/run/SF/WORK/SFUSERS.DAT" "$work/run/SF/WORK/UPTALLY.DAT"
}

# The syncs (fdatasync and fsync) one run of ours on board $1 makes.
count_syncs() {
  fresh "$1"
  (cd "$work/run" && DOSDRIVE_C="$work/run" SFPATH='C:\SF' \
    strace -f -c -o "$work/syncs" -e trace=fdatasync,fsync "$build/bin/upcredit" \
    >/dev/null 2>&1 </dev/null)
  awk '$NF == "fdatasync" || $NF == "fsync" { n += $4 }
       END { print n + 0 }' "$work/syncs"
}

for board in "1000 10" "1000 32767" "20 50"; do
  set -- $board
  "$build/bench/make_credit_board" "$work/board-$2" "$1" "$2"
done
. "$(dirname "$0")/report.sh"
big=$(least_cpu measure_upcredit board-32767)
floor=$(least_cpu measure_floor board-32767)
small=$(least_cpu measure_upcredit board-10)

failed=0
report "upcredit, 32,767 credits over 1,000 users, least CPU of $runs runs" upcredit "10 credits" \
  "$floor" "$big" "$small"

if command -v strace >/dev/null; then
  echo "  syncs a run:          $(count_syncs board-32767) over 32,767 credits," \
    "$(count_syncs board-50) over 50, $(count_syncs board-10) over 10"
fi

[ -n "$baseline" ] || exit $failed
# Turn about, so that both see the same state of the machine's disk.
side_by_side() {
  i=0
  while [ $i -lt "$runs" ]; do
    echo "ours $(measure_upcredit "$1")"
    echo "base $(measure_upcredit "$1" "$baseline")"
    i=$((i + 1))
  done >"$work/turns"
  for who in ours base; do
    grep "^$who " "$work/turns" | awk '
      !/exit=0/ || /credits-left/ { print "run failed: " $0 > "/dev/stderr"; bad = 1 }
      { for (f = 1; f <= NF; f++) if ($f ~ /^wall=/) w = substr($f, 6) + 0 }
      least == "" || w < least { least = w }
      END { if (bad) exit 1; print least }'
  done
}
set -- $(side_by_side board-32767)
big_ours=$1 big_base=$2
set -- $(side_by_side board-50)
night_ours=$1 night_base=$2
echo "upcredit against $baseline, least wall time of $runs runs each, turn about"
target "($big_ours - 0.5) <= 2 * ($big_base - 0.5)"
echo "  32,767 credits:       ${big_ours} s, before ${big_base} s  target <= 2x less 0.5 s: $verdict"
target "$night_ours <= $night_base + 0.05"
echo "  50 credits, 20 users: ${night_ours} s, before ${night_base} s  target <= +0.05 s: $verdict"
exit $failed
