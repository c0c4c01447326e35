# Sourced by the scripts that run Windows programs under Wine. A prefix's programs and helper processes
# (services, the desktop, device drivers) all hang on the prefix's server; they are ended through that
# server, the way Wine shuts a prefix down, never by killing the server alone (which orphans them).
#
#   wine_prefix_end PREFIX      ends every process of the prefix and waits for its server to exit
#   wine_prefix_start PREFIX    ends what still runs in the prefix, then starts a persistent server and the
#                               prefix's services on the current DISPLAY: nothing started by an earlier
#                               program (a desktop without a display, say) is joined; makes the prefix
#                               when it is missing
#   virtual_display_start       starts Xvfb on a free display: sets virtual_display (":N") and
#                               virtual_display_pid; fails when no display came up
#   wine_prefix_reap PREFIX     kills what is left of the prefix after wine_prefix_end: processes orphaned
#                               by an earlier run that killed their server, which no server reaches now
#   wine_prefix_left PREFIX     the processes still running in the prefix, "pid command" a line (the
#                               caller and its parents, which may carry the prefix in their environment
#                               too, are not counted)
#
# WINEARCH, WINEDEBUG and WINEDLLOVERRIDES are the caller's (exported).

wine_prefix_end() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1
  WINEPREFIX="$1" wineserver -w >/dev/null 2>&1
  return 0
}

wine_prefix_reap() {
  local pid command
  wine_prefix_end "$1"
  while read -r pid command; do
    [ -n "$pid" ] || continue
    echo "ending $pid $command (left in $1 by an earlier run)" >&2
    kill -KILL "$pid" 2>/dev/null
  done < <(wine_prefix_left "$1")
  return 0
}

wine_prefix_start() {
  local prefix=$1
  wine_prefix_reap "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    WINEPREFIX="$prefix" wine wineboot -i >/dev/null 2>&1 </dev/null
    WINEPREFIX="$prefix" wineserver -w
  fi
  # The server forks into the background and stays after the last program: the prefix's services start
  # once, not once per program.
  WINEPREFIX="$prefix" wineserver -p >/dev/null 2>&1 </dev/null
  WINEPREFIX="$prefix" wine wineboot >/dev/null 2>&1 </dev/null
}

virtual_display_start() {
  local number tries=0
  number=$(mktemp)
  # The display belongs to no prefix: started without the caller's WINEPREFIX, it is never taken for a
  # process an earlier run left in the prefix (and ended as one).
  env -u WINEPREFIX Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  virtual_display_pid=$!
  while [ ! -s "$number" ] && [ $tries -lt 300 ] && kill -0 "$virtual_display_pid" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
  done
  virtual_display=":$(head -n 1 "$number")"
  rm -f "$number"
  [ "$virtual_display" != ":" ]
}

wine_prefix_left() {
  local environ pid=$BASHPID callers=" "
  while [ "$pid" -gt 1 ] 2>/dev/null; do
    callers+="$pid "
    pid=$(ps -o ppid= -p "$pid" 2>/dev/null) || break
  done
  for environ in $(grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    case "$callers" in *" $pid "*) continue ;; esac
    echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
  return 0
}
