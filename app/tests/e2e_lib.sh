# Shared by the window tests: a temporary HOME (removed at exit; a script that sets its own
# EXIT trap removes it there), quillo started on the X display with its window found and
# focused, and small waits. Source it after setting $quillo and $out.
#   start_quillo [quillo options...]   sets QP (the process) and wid (its window)
export HOME=$(mktemp -d) LIBGL_ALWAYS_SOFTWARE=1
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$out"
e2e_name=$(basename "$0" .sh)
fail() { echo "$e2e_name: $*"; [ -n "${QP:-}" ] && kill "$QP" 2>/dev/null; exit 1; }

start_quillo() {
  "$quillo" "$@" > "$out/$e2e_name.stdout" 2> "$out/$e2e_name.stderr" &
  QP=$!
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --pid "$QP" 2>/dev/null | head -1)
    [ -n "$wid" ] || wid=$(xdotool search --name '^quillo$|@|~' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    kill -0 "$QP" 2>/dev/null || fail "quillo ended before its window opened: $(cat "$out/$e2e_name.stderr")"
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window appeared"
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus "$wid"
  sleep 1
}

# Waits up to 10 s for a file to exist with content.
wait_file() {
  for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}

# Types a command line into the focused pane and presses Return.
type_line() {
  xdotool type --delay 15 "$1"
  xdotool key Return
}

click_at() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.4
}

stop_quillo() {
  kill "$QP" 2>/dev/null
  wait "$QP" 2>/dev/null
}

# Types "exit" into the last shell: the window must close and quillo exit with status 0.
expect_exit_with_last_shell() {
  type_line exit
  for _ in $(seq 1 100); do kill -0 "$QP" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$QP" 2>/dev/null && fail "the window stayed open after its last shell exited"
  wait "$QP"
  local status=$?
  [ "$status" -eq 0 ] || fail "quillo exited with status $status"
}

# Asks the focused pane for its id (panes are numbered 1, 2, 3 ... as they open):
#   expect_pane ID WHAT
expect_pane() {
  rm -f "$HOME/id"
  type_line 'echo $QUILLO_PANE_ID > ~/id'
  wait_file "$HOME/id" || fail "$2: the focused pane did not answer"
  [ "$(cat "$HOME/id")" = "$1" ] || fail "$2: pane $(cat "$HOME/id") has the focus, not pane $1"
}

# The window's size in pixels, into $width and $height.
window_geometry() {
  local g
  g=$(xdotool getwindowgeometry --shell "$wid")
  width=$(echo "$g" | sed -n 's/^WIDTH=//p')
  height=$(echo "$g" | sed -n 's/^HEIGHT=//p')
}
