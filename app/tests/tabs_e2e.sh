#!/usr/bin/env bash
# Tabs and split panes with the mouse, as a user works with them: the new-tab menu, a split
# from the bar, selecting a tab, renaming it with a double click, dragging it to another place,
# closing a tab with its close mark, and the window closing with its last tab.
#   tabs_e2e.sh QUILLO_BINARY OUTPUT_DIR
set -u
quillo=$1
out=${2:-.}
. "$(dirname "$0")/e2e_lib.sh"
export QUILLO_NO_DAEMON=1 SHELL=/bin/sh

start_quillo --cols 80 --rows 24
window_geometry
tab_w=$(( (width - 272) / 2 )); [ "$tab_w" -gt 240 ] && tab_w=240

expect_pane 1 "first tab"

# The new-tab menu's first row opens a local tab, which takes the focus.
click_at 63 15
click_at 70 47
expect_pane 2 "new tab from the menu"

# The split button beside the help button splits the active pane; the new pane has the focus.
click_at $((width - 84 + 14)) 15
expect_pane 3 "split from the bar"
type_line 'echo $$ > ~/split_shell'
wait_file "$HOME/split_shell"
sleep 0.5
import -window "$wid" "$out/tabs_split.png" || fail "no screenshot"

# A click on the first tab selects it.
click_at $((78 + tab_w / 2)) 15
expect_pane 1 "first tab selected"

# A double click renames it; the window title shows the new name.
xdotool mousemove --window "$wid" $((78 + tab_w / 2)) 15 click --repeat 2 --delay 80 1
sleep 0.3
xdotool type --delay 15 work
xdotool key Return
sleep 0.5
name=$(xdotool getwindowname "$wid")
case "$name" in work*) ;; *) fail "the renamed tab's title is '$name'" ;; esac

# Dragging the first tab past the second puts it second; it stays active.
xdotool mousemove --window "$wid" $((78 + tab_w / 2)) 15 mousedown 1
for x in $(seq $((78 + tab_w / 2)) 20 $((78 + tab_w + tab_w / 2 + 20))); do
  xdotool mousemove --window "$wid" "$x" 15; sleep 0.05
done
xdotool mouseup 1
sleep 0.4
expect_pane 1 "dragged tab"
click_at $((78 + tab_w / 2)) 15
expect_pane 3 "the other tab, now first, with its split"

# A shell that ends takes only its own pane away; the focus goes to its neighbour.
click_at $((width - 84 + 14)) 15
expect_pane 4 "a second split"
type_line exit
sleep 0.8
expect_pane 3 "the pane beside the one whose shell ended"

# The close mark of that tab closes it with both its shells.
click_at $((78 + tab_w - 10)) 15
sleep 0.5
kill -0 "$(cat "$HOME/split_shell")" 2>/dev/null && fail "the closed tab's shell still runs"
expect_pane 1 "the tab left"

# The last tab's shell ends: the window closes and quillo exits cleanly.
expect_exit_with_last_shell
echo "tabs_e2e: ok (screenshot in $out/tabs_split.png)"
