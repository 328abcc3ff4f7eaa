#!/bin/sh
# Runs under xvfb-run: starts a viewer command, waits for a window whose
# title matches a pattern, reports the window's title and size, presses one
# key in it and reports how the program ended.
#   window_session.sh <title pattern> <key> <command> [args...]
# Output lines: "title <title>", "window <width> <height>", then "status
# <code>"; "error <text>" when a step fails. (xdotool's search does not
# match characters beyond ASCII, so the test compares the title itself.)
pattern="$1"; key="$2"; shift 2
"$@" &
pid=$!
id="$(timeout 30 xdotool search --sync --onlyvisible --name "$pattern" 2>/dev/null | head -n 1)"
if [ -z "$id" ]; then
  echo "error no window matching '${pattern}'"
  kill "$pid" 2>/dev/null
  wait "$pid"
  echo "status $?"
  exit 0
fi
# Let the first frames settle the window's size.
sleep 1
echo "title $(xdotool getwindowname "$id")"
eval "$(xdotool getwindowgeometry --shell "$id")"
echo "window ${WIDTH} ${HEIGHT}"
xdotool windowfocus --sync "$id" 2>/dev/null || true
xdotool key "$key"
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then
    echo "error still running after the key"
    kill "$pid" 2>/dev/null
    break
  fi
  sleep 0.1
done
wait "$pid"
echo "status $?"
