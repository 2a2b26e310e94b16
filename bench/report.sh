# Shared by the benchmark scripts: picking the best of several runs, and
# one program's figures against its targets.  Source it, then
#   least_cpu COMMAND ARG    the measure line (key=value ...) with the least
#                            CPU of $runs runs of COMMAND ARG
#   paired_median COMMAND ARG BASE_COMMAND
#                            see below
#   report TITLE PROGRAM SMALL_LABEL FLOOR_LINE BIG_LINE SMALL_LINE
# report sets failed=1 when a target is missed; the CPU ratio's target is
# $ratio_target (1.5 unless set), and the ratio is $pair_ratio when set,
# else the two lines' CPU over each other.

# The value of KEY in a measure line.
measure_value() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# Of $runs runs of $1 on $2, the line with the least CPU.  A run that did
# not exit 0, or left credits behind, fails the benchmark.
least_cpu() {
  i=0
  while [ $i -lt "$runs" ]; do
    $1 "$2"
    i=$((i + 1))
  done | awk '
    !/exit=0/ || /credits-left/ { print "run failed: " $0 > "/dev/stderr"; failed = 1 }
    { for (f = 1; f <= NF; f++) if ($f ~ /^cpu=/) cpu = substr($f, 5) + 0 }
    best == "" || cpu < least { least = cpu; best = $0 }
    END { if (failed) exit 1; print best }'
}

# Of $pairs runs of $1 on $2 each followed by one of $3 on $2 (taking
# turns, so that a slow spell of the machine falls on both), three lines:
# the median run of each (by CPU) and "ratio=R", the median of the pairs'
# CPU ratios.  A run that did not exit 0 fails the benchmark.
paired_median() {
  i=0
  while [ $i -lt "$pairs" ]; do
    echo "ours $($1 "$2")"
    echo "base $($3 "$2")"
    i=$((i + 1))
  done | awk '
    !/exit=0/ { print "run failed: " $0 > "/dev/stderr"; failed = 1 }
    { for (f = 1; f <= NF; f++) if ($f ~ /^cpu=/) cpu = substr($f, 5) + 0
      line = $0; sub(/^[a-z]+ /, "", line) }
    $1 == "ours" { n++; ours[n] = cpu; ours_line[n] = line }
    $1 == "base" { base[n] = cpu; base_line[n] = line; ratio[n] = cpu > 0 ? ours[n] / cpu : 0 }
    function median_index(values, count,   i, j, below, equal) {
      for (i = 1; i <= count; i++) {
        below = 0; equal = 0
        for (j = 1; j <= count; j++) { if (values[j] < values[i]) below++; if (values[j] == values[i]) equal++ }
        if (below < (count + 1) / 2 && below + equal >= (count + 1) / 2) return i
      }
    }
    END {
      if (failed) exit 1
      print ours_line[median_index(ours, n)]
      print base_line[median_index(base, n)]
      printf "ratio=%.2f\n", ratio[median_index(ratio, n)]
    }'
}

# "met" or "MISSED" for an awk condition; a miss is remembered in $failed.
# Called directly, not in $(...), so that the remembering takes effect.
target() {
  if awk "BEGIN { exit !($1) }"; then verdict=met; else verdict=MISSED; failed=1; fi
}

report() {
  title=$1 program=$2 small_label=$3 floor=$4 big=$5 small=$6
  ours=$(measure_value "$big" cpu)
  base=$(measure_value "$floor" cpu)
  pty=$(measure_value "$big" pty_bytes)
  rss_big=$(measure_value "$big" maxrss_kib)
  rss_small=$(measure_value "$small" maxrss_kib)
  ratio=${pair_ratio:-$(awk "BEGIN { printf \"%.2f\", $ours / ($base > 0 ? $base : 0.001) }")}
  echo "$title"
  echo "  bare I/O floor CPU:   ${base} s   ($floor)"
  printf '  %-21s %s s   (%s)\n' "$program CPU:" "$ours" "$big"
  limit=${ratio_target:-1.5}
  target "$ratio <= $limit"
  printf '  ratio:                %s      target <= %-10s%s\n' "$ratio" "$limit:" "$verdict"
  target "$pty <= 65536"
  echo "  bytes to terminal:    ${pty}      target <= 65536:    $verdict"
  target "$rss_big <= 8192"
  echo "  peak RSS, 32,767:     ${rss_big} KiB  target <= 8192 KiB: $verdict"
  target "$rss_small <= 8192"
  printf '  %-21s %s KiB  target <= 8192 KiB: %s\n' "peak RSS, $small_label:" "$rss_small" "$verdict"
}
