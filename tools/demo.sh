#!/bin/sh
# Builds a sample board in BUILD/demo and runs the programs on it in this
# terminal: uptally on the caller's Bimodem log, then upcredit.  Drive C: of
# the board is BUILD/demo; SFPATH is C:\SF.  The summary at the end (where
# the files are, user 37 before and after) stays under upcredit's screen.
#   tools/demo.sh BUILD          DEMO_PAUSE=N: seconds between the two runs
set -e
build=${1:-build}
"$build/tools/make_demo_board" "$build/demo"
board=$(cd "$build/demo" && pwd)
bin=$(cd "$build/bin" && pwd)
tools=$(cd "$build/tools" && pwd)
export DOSDRIVE_C="$board"
export SFPATH='C:\SF'
cd "$board"

lines() { wc -l <"$1" | tr -d ' '; }
bytes() { if [ -f "$1" ]; then wc -c <"$1" | tr -d ' '; else echo none; fi; }
listing_before=$(lines SF/GAMES/SFFILES.BBS)
calls_before=$(lines SF/CALLERS.TMP)
user_before=$("$tools/show_user" SF/WORK/SFUSERS.DAT 37)

tally_status=0
"$bin/uptally" 'C:\RECV\BIMODEM.LOG' 'C:\SF\GAMES\SFFILES.BBS' Y Y || tally_status=$?
pause=${DEMO_PAUSE:-3}
echo "uptally ended with exit code $tally_status; upcredit follows in $pause s."
credits=$(bytes SF/WORK/UPTALLY.DAT)
sleep "$pause"

# upcredit clears the screen and leaves its own picture; the summary goes
# under it, so that both stay in view.
credit_status=0
"$bin/upcredit" || credit_status=$?
cat <<EOF
uptally ended with exit code $tally_status, upcredit ended with exit code $credit_status.
The demo board: $board (drive C:, SFPATH=C:\\SF)
  SF/GAMES/SFFILES.BBS  the listing (lines: $listing_before before, $(lines SF/GAMES/SFFILES.BBS) after)
  SF/CALLERS.TMP        the call log (lines: $calls_before before, $(lines SF/CALLERS.TMP) after)
  SF/WORK/UPTALLY.DAT   the credits (bytes: $credits after uptally, $(bytes SF/WORK/UPTALLY.DAT) after upcredit)
  SF/WORK/SFUSERS.DAT   user 37 before: $user_before
                        user 37 after:  $("$tools/show_user" SF/WORK/SFUSERS.DAT 37)
EOF
