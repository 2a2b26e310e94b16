#!/bin/sh
# Measures uptally on the largest log it is meant for (32,767 received
# files, notes and credit on) with its screen going to a pseudo-terminal,
# beside the bare file I/O that such a run needs, and on a 10-record log.
#   bench/uptally_bench.sh BUILD
# Prints the figures and whether each target is met; exits 1 when one is not.
set -e
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
# The CPU ratio to the floor moves by a tenth from one run to the next on a
# shared machine: it is the median of this many pairs, taken in turn.
pairs=${PAIRS:-21}
work=$(mktemp -d "${TMPDIR:-/tmp}/uptally-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Every run on one processor (the last this script may use), so that the
# two programs of a pair meet the same one.
pin=
if command -v taskset >/dev/null; then
  pin="taskset -c $(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')"
fi

listing_bytes=80   # name + size in 21, 2, date 8, 2, description 45, CR LF
callers_bytes=100  # 8+9 "Uploaded ", 12 name, " at " + 8 time, CR LF; 10 + 45 + CR LF

# One uptally run on board $1; prints the measure line.
run_uptally() {
  board=$1
  rm -f "$board/SF/GAMES/SFFILES.BBS" "$board/SF/WORK/UPTALLY.DAT"
  printf 'Caller on line\r\n' >"$board/SF/CALLERS.TMP"
  (cd "$board" && DOSDRIVE_C="$board" SFPATH='C:\SF' \
    $pin "$build/bench/measure" --pty "$build/bin/uptally" 'C:\BIMODEM.LOG' 'C:\SF\GAMES\SFFILES.BBS' Y Y)
}

run_floor() {
  board=$1
  rm -f "$work/floor.lst" "$work/floor.log"
  $pin "$build/bench/measure" "$build/bench/io_floor" "$board/BIMODEM.LOG" "$work/floor.lst" \
    "$work/floor.log" $listing_bytes $callers_bytes
}

for n in 10 32767; do "$build/bench/make_bench_board" "$work/board-$n" $n; done

. "$(dirname "$0")/report.sh"
paired=$(paired_median run_uptally "$work/board-32767" run_floor)
big=$(echo "$paired" | sed -n 1p)
floor=$(echo "$paired" | sed -n 2p)
pair_ratio=$(echo "$paired" | sed -n 's/^ratio=//p')
small=$(least_cpu run_uptally "$work/board-10")

# The run wrote what the log asks for, as many bytes as the floor writes.
listing_size=$(wc -c <"$work/board-32767/SF/GAMES/SFFILES.BBS")
callers_size=$(($(wc -c <"$work/board-32767/SF/CALLERS.TMP") - 16))
[ "$listing_size" -eq $((32767 * listing_bytes)) ] && [ "$callers_size" -eq $((32767 * callers_bytes)) ] ||
  { echo "uptally wrote $listing_size listing and $callers_size call-log bytes" >&2; exit 1; }

failed=0
ratio_target=1.2
report "uptally, 32,767 received files, median of $pairs runs beside the floor's" uptally \
  "10 records" \
  "$floor" "$big" "$small"

# The converter's own work per record, as valgrind's callgrind counts
# instructions (exact, and unmoved by the machine's load or by syncs): a
# run on the 32,767-file board less one on a 1-file board, over 32,766.
# Slowed down, the run draws its screen more often than it would.
callgrind_instructions() {
  rm -f "$1/SF/GAMES/SFFILES.BBS" "$1/SF/WORK/UPTALLY.DAT"
  printf 'Caller on line\r\n' >"$1/SF/CALLERS.TMP"
  (cd "$1" && DOSDRIVE_C="$1" SFPATH='C:\SF' "$build/bench/measure" --pty valgrind \
    --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$build/bin/uptally" \
    'C:\BIMODEM.LOG' 'C:\SF\GAMES\SFFILES.BBS' Y Y) >/dev/null
  sed -n 's/^summary: //p' "$work/callgrind.out"
}
if command -v valgrind >/dev/null; then
  "$build/bench/make_bench_board" "$work/board-1" 1
  one=$(callgrind_instructions "$work/board-1")
  all=$(callgrind_instructions "$work/board-32767")
  per_record=$(((all - one) / 32766))
  target "$per_record <= 1500"
  echo "  instructions/record:  ${per_record}      target <= 1500:     $verdict   (callgrind)"
else
  echo "  instructions/record:  not counted (valgrind is not installed)"
fi
if [ -x "$build/bench/record_loop_bench" ] && [ -z "$NO_GBENCH" ]; then
  "$build/bench/record_loop_bench" --benchmark_min_time=0.2 2>/dev/null || true
fi
exit $failed
