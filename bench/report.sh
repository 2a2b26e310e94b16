# Shared by the benchmark scripts: one program's figures against its targets.
# Source it, then:  report TITLE PROGRAM SMALL_LABEL FLOOR_LINE BIG_LINE SMALL_LINE
# where each line is a measure line (key=value ...). Sets failed=1 when a
# target is missed.

# The value of KEY in a measure line.
measure_value() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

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
  ratio=$(awk "BEGIN { printf \"%.2f\", $ours / ($base > 0 ? $base : 0.001) }")
  echo "$title"
  echo "  bare I/O floor CPU:   ${base} s   ($floor)"
  printf '  %-21s %s s   (%s)\n' "$program CPU:" "$ours" "$big"
  target "$ratio <= 1.5"
  echo "  ratio:                ${ratio}      target <= 1.5:      $verdict"
  target "$pty <= 65536"
  echo "  bytes to terminal:    ${pty}      target <= 65536:    $verdict"
  target "$rss_big <= 8192"
  echo "  peak RSS, 32,767:     ${rss_big} KiB  target <= 8192 KiB: $verdict"
  target "$rss_small <= 8192"
  printf '  %-21s %s KiB  target <= 8192 KiB: %s\n' "peak RSS, $small_label:" "$rss_small" "$verdict"
}
