#!/bin/sh
# Runs under xvfb-run: starts a viewer command with its labels traced to a
# file, waits for its window, then carries out one step a line:
#   wait <pattern>   until a traced label matches the extended pattern
#   shot <name>      after a second for the render: the window's place and a
#                    screenshot of the screen to <dir>/<name>.xwd
#   type <text>      after a second, so that the field the window focuses
#                    has taken the focus (keys before that are dropped),
#                    types the text into the window
#   key <key>        presses a key in the window
#   next <pattern>   until a label traced after the last key press matches
#   title <name>     after half a second, the window's title
#   render_session.sh <dir> <title pattern> <steps> <command> [args...]
# Output lines: "geometry <name> <x> <y> <width> <height>" for each shot,
# "title <name> <title>" for each title,
# "error <text>" when a step fails, then "status <code>" once the program
# has ended (it is killed 10 seconds after the last step).
dir="$1"; pattern="$2"; steps="$3"; shift 3
. "$(dirname "$0")/session_common.sh"
VORN_VIEWER_TRACE=1 "$@" 2>"$dir/stderr" &
pid=$!
# Waits up to 30 seconds for a traced label from line $1 on to match the
# pattern $2, reporting "error no $3 matching ..." when none does.
wait_for_label() {
  i=0
  until tail -n +"$1" "$dir/stderr" | grep -Eq "^viewer label: ($2)\$"; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then echo "error no $3 matching '$2'"; break; fi
    sleep 0.1
  done
}
find_window "$pattern"
if [ -z "$id" ]; then
  echo "error no window matching '${pattern}'"
else
  printf '%s\n' "$steps" > "$dir/steps"
  while read -r verb arg; do
    case "$verb" in
      wait)
        wait_for_label 1 "$arg" "label"
        ;;
      shot)
        sleep 1
        eval "$(xdotool getwindowgeometry --shell "$id")"
        echo "geometry $arg $X $Y $WIDTH $HEIGHT"
        xwd -root -silent > "$dir/$arg.xwd" || echo "error xwd failed"
        ;;
      type)
        sleep 1
        xdotool windowfocus --sync "$id" 2>/dev/null || true
        xdotool type --delay 30 "$arg"
        ;;
      key)
        mark=$(wc -l < "$dir/stderr")
        xdotool windowfocus --sync "$id" 2>/dev/null || true
        xdotool key "$arg"
        ;;
      next)
        wait_for_label $((${mark:-0} + 1)) "$arg" "new label"
        ;;
      title)
        sleep 0.5
        echo "title $arg $(xdotool getwindowname "$id")"
        ;;
    esac
  done < "$dir/steps"
fi
wait_for_exit "the last step"
