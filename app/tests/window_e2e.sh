#!/usr/bin/env bash
# quillo as a new user meets it: a window opens on an X display, typing reaches the shell,
# the output shows, and "exit" closes the window. Run under xvfb-run by CTest.
#   window_e2e.sh QUILLO_BINARY OUTPUT_DIR
set -u
quillo=$1
out=${2:-.}
mkdir -p "$out"
export HOME=$(mktemp -d) QUILLO_NO_DAEMON=1 LIBGL_ALWAYS_SOFTWARE=1
trap 'rm -rf "$HOME"' EXIT
fail() { echo "window_e2e: $*"; [ -n "${QP:-}" ] && kill "$QP" 2>/dev/null; exit 1; }

"$quillo" --cols 80 --rows 24 > "$out/quillo.stdout" 2> "$out/quillo.stderr" &
QP=$!

# Wait for the window, then for the shell's prompt to settle.
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --name '^quillo$|@' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  kill -0 "$QP" 2>/dev/null || fail "quillo ended before its window opened: $(cat "$out/quillo.stderr")"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window appeared"
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus "$wid"
sleep 1

# The file proves the keys reached the shell; the screenshot shows what the user saw.
xdotool type --delay 20 'echo hel""lo > ~/typed; echo hello'
xdotool key Return
for _ in $(seq 1 100); do [ -s "$HOME/typed" ] && break; sleep 0.1; done
[ "$(cat "$HOME/typed" 2>/dev/null)" = hello ] || fail "typed command did not run"
sleep 1
import -window "$wid" "$out/echo_hello.png" || fail "no screenshot"
# Something besides the background was drawn: the prompt, the command and its output.
colours=$(convert "$out/echo_hello.png" -format %k info:)
[ "${colours:-0}" -gt 2 ] || fail "the window shows no text (colours: $colours)"

xdotool type --delay 20 'exit'
xdotool key Return
for _ in $(seq 1 100); do kill -0 "$QP" 2>/dev/null || break; sleep 0.1; done
kill -0 "$QP" 2>/dev/null && fail "the window stayed open after the shell exited"
wait "$QP"
status=$?
[ "$status" -eq 0 ] || fail "quillo exited with status $status"
echo "window_e2e: ok (screenshot in $out/echo_hello.png)"
