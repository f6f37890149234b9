#!/usr/bin/env bash
# Keys and mouse clicks typed with xdotool into a pane whose program records the bytes it
# receives: each key with modifiers in both cursor-key modes, and the mouse in the reporting
# modes and encodings a program can ask for.
#   keys_e2e.sh QUILLO_BINARY OUTPUT_DIR
set -u
quillo=$1
out=${2:-.}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"
export QUILLO_NO_DAEMON=1 SHELL=/bin/sh

# Every key reaches the program under test: no key bindings (ctrl+d would split the pane).
mkdir -p "$HOME/.config/quillo"
echo clear_all_shortcuts > "$HOME/.config/quillo/keybindings.conf"
start_quillo --cols 80 --rows 24 --padding 0
cap=$HOME/cap
failures=0

# Runs the recorder with mode sequences; the rows that follow are (xdotool action, hex wanted).
capture_start() {
  rm -f "$cap" "$cap.ready"
  local args="" m
  for m in "$@"; do args="$args '$m'"; done
  type_line "python3 $here/key_capture.py $cap$args"
  wait_file "$cap.ready" || fail "the recorder did not start"
}
capture_stop() {
  xdotool key ctrl+d
  sleep 0.3
}
check() {  # check NAME WANT_HEX xdotool-args...
  local name=$1 want=$2
  shift 2
  rm -f "$cap"
  xdotool "$@"
  local got=""
  for _ in $(seq 1 30); do
    [ -s "$cap" ] && { sleep 0.1; got=$(tr -d '\n' < "$cap"); break; }
    sleep 0.05
  done
  if [ "$got" != "$want" ]; then
    echo "keys_e2e: $name: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

capture_start
check "letter" 61 key a
check "enter" 0d key Return
check "tab" 09 key Tab
check "shift+tab" 1b5b5a key shift+Tab
check "backspace" 7f key BackSpace
check "ctrl+backspace" 08 key ctrl+BackSpace
check "alt+backspace" 1b7f key alt+BackSpace
check "escape" 1b key Escape
check "ctrl+a" 01 key ctrl+a
check "ctrl+space" 00 key ctrl+space
check "alt+x" 1b78 key alt+x
check "up" 1b5b41 key Up
check "alt+up" 1b1b5b41 key alt+Up
check "home" 1b5b48 key Home
check "end" 1b5b46 key End
check "insert" 1b5b327e key Insert
check "delete" 1b5b337e key Delete
check "page up" 1b5b357e key Prior
check "page down" 1b5b367e key Next
check "f1" 1b4f50 key F1
check "f4" 1b4f53 key F4
check "f5" 1b5b31357e key F5
check "f12" 1b5b32347e key F12
check "alt+f5" 1b1b5b31357e key alt+F5
check "utf-8 text" c3a9 type "é"
capture_stop

# Application cursor keys.
capture_start '\033[?1h'
check "up, application" 1b4f41 key Up
check "left, application" 1b4f44 key Left
check "home, application" 1b4f48 key Home
check "page up, application" 1b5b357e key Prior
capture_stop

# Mouse: normal tracking with SGR coordinates, then the default encoding. The window has no
# padding, so cell (col, row) starts at (col * cw, 30 + row * ch) under the tab bar.
window_geometry
cw=$((width / 80)); ch=$(((height - 30) / 24))
x=$((4 * cw + cw / 2)); y=$((30 + 2 * ch + ch / 2))   # column 5, row 3 (1-based)
capture_start '\033[?1000h' '\033[?1006h'
check "sgr press and release" "$(printf '\033[<0;5;3M\033[<0;5;3m' | od -An -tx1 | tr -d ' \n')" \
  mousemove --window "$wid" "$x" "$y" click 1
capture_stop
capture_start '\033[?1000h'
check "x10 press and release" "$(printf '\033[M %s%s\033[M#%s%s' "$(printf "\\$(printf %o $((32 + 5)))")" \
  "$(printf "\\$(printf %o $((32 + 3)))")" "$(printf "\\$(printf %o $((32 + 5)))")" \
  "$(printf "\\$(printf %o $((32 + 3)))")" | od -An -tx1 | tr -d ' \n')" \
  mousemove --window "$wid" "$x" "$y" click 1
capture_stop

import -window "$wid" "$out/keys_e2e.png" 2>/dev/null
type_line exit
for _ in $(seq 1 50); do kill -0 "$QP" 2>/dev/null || break; sleep 0.1; done
stop_quillo
[ "$failures" -eq 0 ] || fail "$failures key or mouse checks failed"
echo "keys_e2e: ok"
