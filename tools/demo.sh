#!/bin/sh
# Builds a sample board in BUILD/demo and runs the programs on it in this
# terminal.  Drive C: of the board is BUILD/demo; SFPATH is C:\SF.
#   tools/demo.sh BUILD
set -e
build=${1:-build}
"$build/tools/make_demo_board" "$build/demo"
board=$(cd "$build/demo" && pwd)
bin=$(cd "$build/bin" && pwd)
export DOSDRIVE_C="$board"
export SFPATH='C:\SF'
cd "$board"

status=0
"$bin/uptally" 'C:\RECV\BIMODEM.LOG' 'C:\SF\GAMES\SFFILES.BBS' Y Y || status=$?
echo "uptally ended with exit code $status."
echo "  listing:     $board/SF/GAMES/SFFILES.BBS"
echo "  call log:    $board/SF/CALLERS.TMP"
echo "  credit file: $board/SF/WORK/UPTALLY.DAT"

# upcredit then carries the credit into user 37's totals; it clears the
# screen, so give the converter's screen a moment first.
sleep "${DEMO_PAUSE:-3}"
users="$board/SF/WORK/SFUSERS.DAT"
before=$("$bin/../tools/show_user" "$users" 37)
status=0
"$bin/upcredit" || status=$?
echo "upcredit ended with exit code $status."
echo "  user 37 before: $before"
echo "  user 37 after:  $("$bin/../tools/show_user" "$users" 37)"
