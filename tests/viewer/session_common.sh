# Shared by the window-session scripts (sourced, not run): finding the
# viewer's window and waiting for the program to end.

# Sets id to the first visible window whose name matches $1, waiting up to
# 30 seconds while the program ($pid) runs; id stays empty when none came.
find_window() {
  id=""
  i=0
  while [ -z "$id" ] && [ "$i" -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)"
    [ -n "$id" ] || sleep 0.1
    i=$((i + 1))
  done
}

# Waits up to 10 seconds for the program ($pid) to end, kills it when it
# does not (reporting "error still running after $1", so that a kill never
# passes as a quit), then reports "status <code>".
wait_for_exit() {
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
      echo "error still running after $1"
      kill -9 "$pid" 2>/dev/null
      break
    fi
    sleep 0.1
  done
  wait "$pid"
  echo "status $?"
}
