#!/bin/sh
# Runs under xvfb-run: starts a viewer command, waits for a window whose
# title matches a pattern, reports the window's title and size, presses one
# key in it and reports how the program ended.
#   window_session.sh <title pattern> <key> <size> <command> [args...]
# <size> is "-", or the WIDTHxHEIGHT the window is expected to take once its
# first page has arrived: the size is then read once it has that size, or
# after 30 seconds.
# Output lines: "title <title>", "window <width> <height>", then "status
# <code>"; "error <text>" when a step fails. (xdotool's search does not
# match characters beyond ASCII, so the test compares the title itself.)
pattern="$1"; key="$2"; want="$3"; shift 3
. "$(dirname "$0")/session_common.sh"
"$@" &
pid=$!
find_window "$pattern"
if [ -z "$id" ]; then
  echo "error no window matching '${pattern}'"
  kill "$pid" 2>/dev/null
  wait "$pid"
  echo "status $?"
  exit 0
fi
# Let the first frames settle the window.
sleep 1
if [ "$want" != "-" ]; then
  i=0
  while [ "$i" -lt 300 ]; do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "${WIDTH}x${HEIGHT}" = "$want" ] && break
    sleep 0.1
    i=$((i + 1))
  done
fi
echo "title $(xdotool getwindowname "$id")"
eval "$(xdotool getwindowgeometry --shell "$id")"
echo "window ${WIDTH} ${HEIGHT}"
xdotool windowfocus --sync "$id" 2>/dev/null || true
xdotool key "$key"
wait_for_exit "the key"
