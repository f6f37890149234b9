#!/usr/bin/env bash
# Keys and mouse clicks typed with xdotool into a pane whose program records the bytes it
# receives, with the default key bindings in force: each key with modifiers in both cursor-key
# modes and the keyboard protocols, the chords shells and editors live on reaching the program,
# the default chords running their actions, the mouse in the reporting modes and encodings a
# program can ask for, and a drag selection pasted with the middle button. Then real bash and
# vim in the pane, read back with get-text.
#   keys_e2e.sh QUILLO_BINARY OUTPUT_DIR
set -u
quillo=$1
out=${2:-.}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"
export QUILLO_NO_DAEMON=1 SHELL=/bin/sh

sock=$HOME/q.sock
start_quillo --cols 80 --rows 24 --padding 0 --listen-on "unix:$sock"
rc() { "$quillo" @ --to "unix:$sock" "$@"; }
# Waits up to 10 s for a shell condition.
wait_for() {
  for _ in $(seq 1 100); do eval "$1" && return 0; sleep 0.1; done
  return 1
}
screen_has() { rc get-text | grep -qE -- "$1"; }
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
check "alt+up" 1b5b313b3341 key alt+Up
check "ctrl+left" 1b5b313b3544 key ctrl+Left
check "ctrl+right" 1b5b313b3543 key ctrl+Right
check "shift+up" 1b5b313b3241 key shift+Up
check "ctrl+delete" 1b5b333b357e key ctrl+Delete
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
check "alt+f5" 1b5b31353b337e key alt+F5
check "shift+f5" 1b5b31353b327e key shift+F5
check "ctrl+f1" 1b5b313b3550 key ctrl+F1
check "ctrl+/" 1f key ctrl+slash
check "ctrl+2" 00 key ctrl+2
check "ctrl+alt+f" 1b06 key ctrl+alt+f
# The chords shells, readline and editors read are the program's, not the window's.
check "ctrl+w" 17 key ctrl+w
check "ctrl+r" 12 key ctrl+r
check "ctrl+k" 0b key ctrl+k
check "ctrl+f" 06 key ctrl+f
check "ctrl+t" 14 key ctrl+t
check "ctrl+n" 0e key ctrl+n
check "ctrl+v" 16 key ctrl+v
check "ctrl+d" 04 key ctrl+d   # which also ends the recorder
sleep 0.3

capture_start
check "utf-8 text" c3a9 type "é"
capture_stop

# Application cursor keys.
capture_start '\033[?1h'
check "up, application" 1b4f41 key Up
check "left, application" 1b4f44 key Left
check "ctrl+left, application" 1b5b313b3544 key ctrl+Left
check "home, application" 1b4f48 key Home
check "page up, application" 1b5b357e key Prior
capture_stop

# The keypad in application mode (NumLock is off under Xvfb: the digit keys are editing keys).
capture_start '\033='
check "keypad plus, application" 1b4f6b key KP_Add
check "keypad enter, application" 1b4f4d key KP_Enter
check "keypad home, no numlock" 1b5b48 key KP_Home
capture_stop

# modifyOtherKeys, as vim asks for it.
capture_start '\033[>4;2m'
check "ctrl+a, modifyOtherKeys" 1b5b32373b353b39377e key ctrl+a
check "ctrl+enter, modifyOtherKeys" 1b5b32373b353b31337e key ctrl+Return
check "letter, modifyOtherKeys" 61 key a
capture_stop

# The progressive keyboard protocol: disambiguation, then every key as an escape with its
# release.
capture_start '\033[>1u'
check "escape, disambiguated" 1b5b323775 key Escape
check "ctrl+a, disambiguated" 1b5b39373b3575 key ctrl+a
check "letter, disambiguated" 61 key a
capture_stop
capture_start '\033[>10u'
check "letter as an escape, with its release" "1b5b3937751b5b39373b313a3375" key a
capture_stop

# The default chords run their actions.
tabs() { rc ls | grep -o '"index":[0-9]*' | wc -l; }
active_tab() { rc ls | grep -o '"index":[0-9]*,"active":true' | head -1 | grep -o '[0-9][0-9]*'; }
xdotool key ctrl+shift+t
wait_for '[ "$(tabs)" = 2 ]' || fail "ctrl+shift+t opened no tab: $(rc ls)"
xdotool key ctrl+Prior
wait_for '[ "$(active_tab)" = 0 ]' || fail "ctrl+page_up did not go back to the first tab: $(rc ls)"
xdotool key ctrl+Tab
wait_for '[ "$(active_tab)" = 1 ]' || fail "ctrl+tab did not go to the next tab: $(rc ls)"
xdotool key ctrl+shift+Tab
wait_for '[ "$(active_tab)" = 0 ]' || fail "ctrl+shift+tab did not go to the previous tab: $(rc ls)"
xdotool key ctrl+shift+Next
wait_for '[ "$(active_tab)" = 1 ]' || fail "ctrl+shift+page_down did not move the tab: $(rc ls)"
xdotool key ctrl+shift+w
wait_for '[ "$(tabs)" = 1 ]' || fail "ctrl+shift+w closed no tab: $(rc ls)"
printf 'pasted-by-shift-insert' | xclip -selection clipboard
xdotool key shift+Insert
wait_for 'screen_has "pasted-by-shift-insert"' || fail "shift+insert pasted nothing: $(rc get-text)"
xdotool key ctrl+u
xdotool key ctrl+shift+v
wait_for 'screen_has "pasted-by-shift-insert"' || fail "ctrl+shift+v pasted nothing: $(rc get-text)"
xdotool key ctrl+u

# Mouse: normal tracking with SGR coordinates, then the default encoding. The window has no
# padding, so cell (col, row) starts at (col * cw, 30 + row * ch) under the tab bar.
window_geometry
cw=$((width / 80)); ch=$(((height - 30) / 24))
x=$((4 * cw + cw / 2)); y=$((30 + 2 * ch + ch / 2))   # column 5, row 3 (1-based)
capture_start '\033[?1000h' '\033[?1006h'
check "sgr press and release" "$(printf '\033[<0;5;3M\033[<0;5;3m' | od -An -tx1 | tr -d ' \n')" \
  mousemove --window "$wid" "$x" "$y" click 1
capture_stop
# The wheel over a program on the alternate screen that asked for no mouse reports (a pager)
# is arrow keys: three a notch.
capture_start '\033[?1049h'
check "wheel up on the alternate screen" 1b5b411b5b411b5b41 mousemove --window "$wid" "$x" "$y" click 4
capture_stop
capture_start '\033[?1000h'
check "x10 press and release" "$(printf '\033[M %s%s\033[M#%s%s' "$(printf "\\$(printf %o $((32 + 5)))")" \
  "$(printf "\\$(printf %o $((32 + 3)))")" "$(printf "\\$(printf %o $((32 + 5)))")" \
  "$(printf "\\$(printf %o $((32 + 3)))")" | od -An -tx1 | tr -d ' \n')" \
  mousemove --window "$wid" "$x" "$y" click 1
capture_stop

# A drag over text becomes the X primary selection; the middle button pastes it, here into
# the recorder.
type_line 'clear; echo SELECT-ME-NOW'
wait_for 'screen_has "^SELECT-ME-NOW"' || fail "no text to select: $(rc get-text)"
y0=$((30 + ch / 2))
xdotool mousemove --window "$wid" $((cw / 2)) "$y0" mousedown 1
sleep 0.2
xdotool mousemove --window "$wid" $((12 * cw + cw / 2)) "$y0"
sleep 0.2
xdotool mouseup 1
sleep 0.3
primary=$(xclip -o -selection primary 2>/dev/null)
[ "$primary" = SELECT-ME-NOW ] || fail "the drag set the primary selection to '$primary'"
capture_start
check "middle click pastes the selection" "$(printf SELECT-ME-NOW | od -An -tx1 | tr -d ' \n')" \
  mousemove --window "$wid" "$x" "$y" click 2
capture_stop

# Real bash: Ctrl+W deletes a word, Ctrl+R opens the reverse search.
type_line 'clear; bash --norc --noprofile'
wait_for 'screen_has "bash.*[#$] *$"' || fail "no bash prompt: $(rc get-text)"
type_line 'echo history-entry-42'
xdotool type --delay 15 'echo one two three'
xdotool key ctrl+w
wait_for 'screen_has "[#$] echo one two *$"' || fail "ctrl+w did not delete a word in bash: $(rc get-text)"
xdotool key ctrl+u ctrl+r
xdotool type --delay 15 'entry-4'
wait_for 'screen_has "reverse-i-search.*entry-4.*echo history-entry-42"' \
  || fail "ctrl+r opened no reverse search in bash: $(rc get-text)"
xdotool key ctrl+g
type_line exit

# Real vim: Ctrl+V starts a block selection, Ctrl+R redoes.
printf 'abcdef\nghijkl\n' > "$HOME/v.txt"
type_line "clear; vim -u NONE -N -i NONE $HOME/v.txt"
wait_for 'screen_has "^abcdef"' || fail "vim did not start: $(rc get-text)"
xdotool key ctrl+v
xdotool key j l
wait_for 'screen_has "-- VISUAL BLOCK --"' || fail "ctrl+v started no block selection in vim: $(rc get-text)"
xdotool key Escape
xdotool type 'gg0x'
wait_for 'screen_has "^bcdef"' || fail "x deleted nothing in vim: $(rc get-text)"
xdotool key u
wait_for 'screen_has "^abcdef"' || fail "u undid nothing in vim: $(rc get-text)"
xdotool key ctrl+r
wait_for 'screen_has "^bcdef"' || fail "ctrl+r redid nothing in vim: $(rc get-text)"
xdotool type ':q!'
xdotool key Return
wait_for '! screen_has "^bcdef"' || fail "vim did not quit: $(rc get-text)"

import -window "$wid" "$out/keys_e2e.png" 2>/dev/null
type_line exit
for _ in $(seq 1 50); do kill -0 "$QP" 2>/dev/null || break; sleep 0.1; done
stop_quillo
[ "$failures" -eq 0 ] || fail "$failures key or mouse checks failed"
echo "keys_e2e: ok"
