#!/usr/bin/env bash
# Key bindings, selection, the clipboard, links and the search bar in the real window:
# default chords (Ctrl+Shift ones) open a tab, return to the first, rename it and size its font; bindings from a
# keybindings.conf in the temporary HOME type into the shell, a leader chain among them, and a
# binding added to the file while quillo runs works a moment later; a drag and a double click
# select text that ctrl+shift+c puts on the clipboard and ctrl+shift+v and shift+insert paste
# back, and
# ctrl+shift+l selects the last output; Control+click opens a bare address
# through a stub xdg-open and refuses a hyperlink with an unsafe target; the search bar opens
# over a highlighted match (screenshots kept for a look).
#   select_e2e.sh QUILLO_BINARY OUTPUT_DIR
set -u
quillo=$1
out=${2:-.}
. "$(dirname "$0")/e2e_lib.sh"
export QUILLO_NO_DAEMON=1 SHELL=/bin/sh
command -v xclip >/dev/null || { echo "select_e2e: xclip missing (tools/setup installs it)"; exit 1; }

# A stub opener on PATH records what it is asked to open.
mkdir -p "$HOME/bin" "$HOME/.config/quillo"
cat > "$HOME/bin/xdg-open" <<EOF
#!/bin/sh
for a in "\$@"; do printf '[%s]\n' "\$a" >> "$HOME/opened"; done
EOF
chmod 755 "$HOME/bin/xdg-open"
export PATH="$HOME/bin:$PATH"

conf=$HOME/.config/quillo/keybindings.conf
cat > "$conf" <<'EOF'
# bindings of this test
map f5 send_text echo f5-ok > ~/f5\r
map ctrl+g>x send_text echo leader-ok > ~/leader\r
map f9 launch_rockets
EOF

start_quillo --cols 80 --rows 24 --padding 0
window_geometry
cw=$((width / 80)); ch=$(((height - 30) / 24))
cell_x() { echo $(($1 * cw + cw / 2)); }
cell_y() { echo $((30 + $1 * ch + ch / 2)); }

expect_pane 1 "first tab"
grep -q "quillo: $conf: line 4: unknown action 'launch_rockets'" "$out/select_e2e.stderr" ||
  fail "the bad line of the key-binding file was not reported: $(cat "$out/select_e2e.stderr")"

# Default chords: ctrl+shift+t opens a tab (pane 2), ctrl+shift+1 goes back to the first.
xdotool key ctrl+shift+t
sleep 0.8
expect_pane 2 "ctrl+shift+t"
xdotool key ctrl+shift+1
sleep 0.3
expect_pane 1 "ctrl+shift+1"

# ctrl+shift+r renames the tab in place.
xdotool key ctrl+shift+r
sleep 0.3
xdotool type --delay 30 work
xdotool key Return
sleep 0.5
name=$(xdotool getwindowname "$wid")
case "$name" in work*) ;; *) fail "the tab renamed with ctrl+shift+r shows '$name'" ;; esac

# ctrl+shift+equal makes the font larger: the same window holds fewer columns; ctrl+shift+0 resets it.
type_line 'stty size > ~/size1'
wait_file "$HOME/size1" || fail "no size"
xdotool key ctrl+shift+equal ctrl+shift+equal ctrl+shift+equal ctrl+shift+equal
sleep 0.8
type_line 'stty size > ~/size2'
wait_file "$HOME/size2" || fail "no size after ctrl+shift+equal"
[ "$(cut -d' ' -f2 "$HOME/size2")" -lt "$(cut -d' ' -f2 "$HOME/size1")" ] ||
  fail "ctrl+shift+equal left $(cat "$HOME/size2") (was $(cat "$HOME/size1"))"
xdotool key ctrl+shift+0
sleep 0.8
type_line 'stty size > ~/size3'
wait_file "$HOME/size3" || fail "no size after ctrl+shift+0"
[ "$(cat "$HOME/size3")" = "$(cat "$HOME/size1")" ] || fail "ctrl+shift+0 left $(cat "$HOME/size3")"

# Bindings from the file, a leader chain among them.
xdotool key F5
wait_file "$HOME/f5" || fail "F5 from keybindings.conf did nothing"
[ "$(cat "$HOME/f5")" = f5-ok ] || fail "F5 typed '$(cat "$HOME/f5")'"
xdotool key ctrl+g
sleep 0.4
import -window "$wid" "$out/select_pending.png" || fail "no screenshot"
xdotool key x
wait_file "$HOME/leader" || fail "the leader chain ctrl+g>x did nothing"
# A half-typed chain is cancelled by a key that does not continue it, which is swallowed.
xdotool key ctrl+g
sleep 0.2
xdotool key q
type_line 'echo after-cancel > ~/cancel'
wait_file "$HOME/cancel" || fail "typing after a cancelled chain failed"

# The file changes while quillo runs: the new binding works after the next check.
echo 'map f6 send_text echo reloaded > ~/f6\r' >> "$conf"
sleep 1.5
xdotool key F6
wait_file "$HOME/f6" || fail "the binding added to the file did not arrive"

# Text at known cells: row 4 "SELECT-ME here", row 6 a bare address, row 8 a hyperlink whose
# target is an ftp URL.
type_line "clear; printf '\\033[5;1HSELECT-ME here\\033[7;1Hsee www.example.com/x now\\033[9;1H\\033]8;;ftp://files.example/evil\\033\\\\click me\\033]8;;\\033\\\\\\033[12;1H'"
sleep 0.8

# A drag over "SELECT-ME", copied with ctrl+shift+c.
xdotool mousemove --window "$wid" "$(cell_x 0)" "$(cell_y 4)" mousedown 1
for c in 2 4 6 8; do xdotool mousemove --window "$wid" "$(cell_x $c)" "$(cell_y 4)"; sleep 0.05; done
xdotool mouseup 1
sleep 0.3
import -window "$wid" "$out/select_drag.png" || fail "no screenshot"
xdotool key ctrl+shift+c
sleep 0.3
got=$(xclip -o -selection clipboard 2>/dev/null)
[ "$got" = "SELECT-ME" ] || fail "the drag copied '$got'"

# A double click on "here" selects the word.
xdotool mousemove --window "$wid" "$(cell_x 11)" "$(cell_y 4)" click --repeat 2 --delay 80 1
sleep 0.3
xdotool key ctrl+shift+c
sleep 0.3
got=$(xclip -o -selection clipboard 2>/dev/null)
[ "$got" = "here" ] || fail "the double click copied '$got'"
# ctrl+shift+v pastes it back into the shell.
type_line 'read x; echo "pasted:$x" > ~/pasted'
sleep 0.3
xdotool key ctrl+shift+v
xdotool key Return
wait_file "$HOME/pasted" || fail "nothing was pasted"
[ "$(cat "$HOME/pasted")" = "pasted:here" ] || fail "the paste gave '$(cat "$HOME/pasted")'"
# shift+insert pastes too, in its place among keys pressed in the same instant.
type_line 'read y; echo "typed:$y" > ~/typed'
sleep 0.3
xdotool key --delay 0 a shift+Insert b Return
wait_file "$HOME/typed" || fail "nothing was typed around the paste"
[ "$(cat "$HOME/typed")" = "typed:ahereb" ] || fail "typing around a paste gave '$(cat "$HOME/typed")'"

# ctrl+shift+l selects the last command's output between its prompt marks.
type_line "printf '\\033]133;C\\007first out\\nsecond out\\n\\033]133;D;0\\007'"
sleep 0.5
xdotool key ctrl+shift+l
sleep 0.2
xdotool key ctrl+shift+c
sleep 0.3
got=$(xclip -o -selection clipboard 2>/dev/null)
[ "$got" = "$(printf 'first out\nsecond out')" ] || fail "the last output copied '$got'"

# Control+click: the bare address opens with https:// in front; the ftp hyperlink does not.
xdotool mousemove --window "$wid" "$(cell_x 8)" "$(cell_y 6)" keydown ctrl click 1 keyup ctrl
wait_file "$HOME/opened" || fail "Control+click on the address opened nothing"
[ "$(cat "$HOME/opened")" = "[https://www.example.com/x]" ] || fail "opened $(cat "$HOME/opened")"
xdotool mousemove --window "$wid" "$(cell_x 2)" "$(cell_y 8)"
sleep 0.4
import -window "$wid" "$out/select_link_hover.png" || fail "no screenshot"
xdotool keydown ctrl click 1 keyup ctrl
sleep 0.5
grep -q "quillo: refusing to open link with unsafe scheme: ftp://files.example/evil" "$out/select_e2e.stderr" ||
  fail "the ftp hyperlink was not refused"
[ "$(wc -l < "$HOME/opened")" -eq 1 ] || fail "the refused link was opened: $(cat "$HOME/opened")"

# The search bar: ctrl+shift+f, a query, the match highlighted, Escape closes it.
xdotool key ctrl+shift+f
sleep 0.2
xdotool type --delay 30 here
sleep 0.8
import -window "$wid" "$out/select_search.png" || fail "no screenshot"
xdotool key Escape
sleep 0.2
type_line 'echo search-closed > ~/closed'
wait_file "$HOME/closed" || fail "keys did not reach the shell after the search bar closed"

stop_quillo
echo "select_e2e: ok (screenshots in $out/select_*.png)"
