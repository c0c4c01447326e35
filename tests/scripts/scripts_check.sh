#!/usr/bin/env bash
# ./run and the end-to-end driver as a user meets them, in a Wine prefix of this test's own: an option
# without its value is refused at once; a Windows program run without a display just before does not
# stop the run (though it stops a Halvane.exe started beside it from opening its window, which that
# program then says by its exit code and in its log); nothing of the prefix outlives a run, whether it
# ends by itself or by a TERM while its window is open, nor an end-to-end flow run by hand.
#
# usage: scripts_check.sh <source folder> <folder for the prefix (kept between runs)> <a Windows program
#        that starts the prefix's desktop and ends by itself> <bin-emu's Halvane.exe>
set -u
source=$1
mkdir -p "$2"
prefix=$(cd "$2" && pwd)/wineprefix
program=$3
halvane=$4
. "$source/tools/tool_checks.sh"
. "$source/tools/wine-prefix.sh"
require_tools Xvfb wine
unset WINEPREFIX
export HALVANE_WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wine_prefix_end "$prefix"; wine_prefix_end "$prefix-e2e"; [ -n "${virtual_display_pid:-}" ] && kill "$virtual_display_pid"; rm -rf "$work"' EXIT

# Exit 2 at once, with a message.
refused() {
  local out
  out=$(timeout 10 "$source/run" "$@" 2>&1 </dev/null)
  local status=$?
  echo "$out"
  [ $status = 2 ] && [ -n "$out" ]
}
check "--devices without a value" refused --devices
check "--medium without a value" refused --medium
check "--devices followed by an option" refused --devices --headless
check "--devices 9" refused --devices 9

# The end-to-end driver as the README shows it: run directly, --list alone, device counts and a missing
# build refused up front with a message (exit 2), never a traceback.
e2e=$source/tests/e2e/e2e.py
lists_flows() { "$e2e" --list | grep -qx linux-nand; }
e2e_refused() {
  local out
  out=$(cd "$work" && timeout 10 "$e2e" "$@" 2>&1)
  local status=$?
  echo "$out"
  [ $status = 2 ] && [ -n "$out" ] && ! grep -q Traceback <<<"$out"
}
check "e2e.py --list" lists_flows
check "e2e.py with 0 devices" e2e_refused --build "$work/no-build" linux-nand 0
check "e2e.py with 9 devices" e2e_refused --build "$work/no-build" linux-nand 9
check "e2e.py without a build" e2e_refused --build "$work/no-build" linux-nand 4

# Nothing of the prefixes runs any more (what is left is ended, for the checks that follow).
nothing_left() {
  local p left=""
  for p in "$@"; do left+=$(wine_prefix_left "$p"); done
  [ -z "$left" ] && return 0
  echo "left running:"; echo "$left"
  for p in "$@"; do wine_prefix_end "$p"; done
  return 1
}

# A program without a display starts the prefix's desktop without one; the run that follows burns.
# (The program is a benchmark: it runs in a folder of its own, never leaving its log where it was started.)
mkdir -p "$work/start"
(cd "$work/start" && env -u DISPLAY "$source/tools/wine-run" "$program" >/dev/null 2>&1)
log_in_own_folder() { ls -A "$work/start"; [ -z "$(ls -A "$work/start")" ] && [ -f "${program%.exe}.run/USBdunvex.txt" ]; }
check "a benchmark's log is in its own folder, not where it was started" log_in_own_folder
# What such a program leaves for a while (its desktop, without a display), held here until the prefix is
# ended: whatever the timing, a Halvane.exe started beside it cannot open its window.
windowless_start_fails() {
  env -u DISPLAY WINEPREFIX="$prefix" wineserver -p >/dev/null 2>&1 </dev/null
  env -u DISPLAY WINEPREFIX="$prefix" wine wineboot >/dev/null 2>&1 </dev/null
  virtual_display_start || return 1
  DISPLAY=$virtual_display HALVANE_EMU_DATA=$(winpath "$work/data") HALVANE_EMU_AUTOPILOT=1 \
    timeout 60 "$source/tools/wine-run" "$halvane"
  local status=$?
  kill "$virtual_display_pid"; wait "$virtual_display_pid"; virtual_display_pid=""
  echo "exit $status"
  cat "$work/data/log/frm_log.txt"
  [ $status != 0 ] && [ $status != 124 ] && grep -q 'cannot be created' "$work/data/log/frm_log.txt"
}
check "Halvane.exe without its window" windowless_start_fails
headless_run() {
  env -u DISPLAY "$source/run" --devices 1 </dev/null >"$work/run.log" 2>&1
  local status=$?
  cat "$work/run.log"
  [ $status = 0 ] && grep -q '^== passed 1, failed 0 of 1' "$work/run.log"
}
check "a run after a program without a display" headless_run
check "nothing left after a run" nothing_left "$prefix"

# A TERM to ./run while the window waits for the operator ends the program too.
windowed_run_terminated() {
  virtual_display_start || return 1
  DISPLAY=$virtual_display "$source/run" --devices 1 </dev/null >"$work/windowed.log" 2>&1 &
  local run=$! tries=0
  until wine_prefix_left "$prefix" | grep -q 'Halvane\.exe'; do
    tries=$((tries + 1))
    [ $tries -lt 600 ] || { echo "Halvane.exe never started"; cat "$work/windowed.log"; kill $run; return 1; }
    sleep 0.1
  done
  kill -TERM $run
  tries=0
  while kill -0 $run 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 150 ] || { echo "./run did not end within 15 s of a TERM"; return 1; }
    sleep 0.1
  done
  kill "$virtual_display_pid"; wait "$virtual_display_pid"; virtual_display_pid=""
  return 0
}
check "a TERM to a windowed run" windowed_run_terminated
check "nothing left after a TERM" nothing_left "$prefix"

# A flow by hand, outside ctest's session, in a session of its own on this test's prefix and its copy.
e2e_by_hand() { env -u DISPLAY "$e2e" --build "$source/build/windows" --work "$work/e2e" linux-nand 1; }
check "an end-to-end flow by hand" e2e_by_hand
check "nothing left after the flow" nothing_left "$prefix" "$prefix-e2e"

echo "passed $pass, failed $fail"
[ $fail = 0 ]
