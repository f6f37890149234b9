#!/usr/bin/env bash
# Remote control end to end: a headless quillo under Xvfb driven by `quillo @` over its socket,
# from a shell inside one of its panes through the terminal, with forged and replayed in-pane
# requests, and a second instance that requires a password. Run under tools/with-xvfb by CTest.
#   rc_e2e.sh QUILLO_BINARY OUTPUT_DIR
set -u
quillo=$1
out=${2:-.}
mkdir -p "$out"
export HOME=$(mktemp -d) LIBGL_ALWAYS_SOFTWARE=1 QUILLO_NO_DAEMON=1
unset QUILLO_LISTEN_ON QUILLO_PUBLIC_KEY QUILLO_RC_PASSWORD KITTY_RC_PASSWORD QUILLO_PANE_ID QUILLO_RC_TOKEN \
  QUILLO_KEYBINDINGS
sock=$HOME/rc.sock
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  # Programs that `run` commands left behind in the background wrote their pids here.
  for f in "$HOME"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  rm -rf "$HOME"
}
trap cleanup EXIT
fail() { echo "rc_e2e: $*"; exit 1; }
rc() { "$quillo" @ --to "$sock" "$@"; }
# Polls a condition for up to ten seconds (a bound for a broken build, not a speed check).
wait_for() { for _ in $(seq 1 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }
# The text of the focused pane, as get-text gives it.
screen_has() { rc get-text -m "${2:-active}" | grep -q -- "$1"; }

"$quillo" --headless --cols 80 --rows 24 --listen-on "unix:$sock" > "$out/quillo.stdout" 2> "$out/quillo.stderr" &
pids+=($!)
wait_for '[ -S "$sock" ]' || fail "no socket: $(cat "$out/quillo.stderr")"
grep -q "remote control listening on $sock" "$out/quillo.stderr" || fail "no listening line"

# ls: one window, one tab, one pane with its shell.
ls_json=$(rc ls) || fail "ls failed"
echo "$ls_json" | grep -q '"windows":\[{"id":0,"focused":true,"tabs":\[{"index":0,"active":true' || fail "ls: $ls_json"
echo "$ls_json" | grep -q '"panes":\[{"id":1,"active":true' || fail "ls pane: $ls_json"
[ "$(rc version)" = '{"ok":true,"data":{"version":"0.3.100","pty":"forkpty"}}' ] || fail "version"

# send-text and get-text.
wait_for 'screen_has "[#$] *$"' || fail "no prompt: $(rc get-text)"
rc send-text -m id:1 'echo "rc-"said\r' > /dev/null || fail "send-text"
wait_for 'screen_has "^rc-said$"' || fail "send-text did not run: $(rc get-text)"
rc get-text --extent all | grep -q '^rc-said$' || fail "get-text --extent all"
rc send-text -m id:99 x 2> "$out/err.txt"; [ $? -eq 1 ] && grep -q 'no matching pane' "$out/err.txt" || fail "bad match"
rc no-such-command 2> "$out/err.txt"; [ $? -eq 1 ] && grep -q 'unknown command' "$out/err.txt" || fail "unknown"

# Requests no client would send, straight onto the socket as frames.
raw() {
  python3 - "$sock" "$1" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
body = sys.argv[2].encode()
s.sendall(struct.pack(">I", len(body)) + body)
head = s.recv(4, socket.MSG_WAITALL)
n = struct.unpack(">I", head)[0]
print(s.recv(n, socket.MSG_WAITALL).decode() if n else "")
PY
}
[ "$(raw '{}')" = '{"ok":false,"error":"unknown command"}' ] || fail "no cmd"
[ "$(raw '[1,2]')" = '{"ok":false,"error":"unknown command"}' ] || fail "not an object"
[ "$(raw '{"cmd":')" = '{"ok":false,"error":"bad json"}' ] || fail "bad json"
[ "$(raw "$(printf '%*s' 5000 '' | tr ' ' '[')")" = '{"ok":false,"error":"bad json"}' ] || fail "deep nesting"
[ "$(raw '{"cmd":"ls","no_response":true}')" = '' ] || fail "no_response"
[ "$(raw '{"cmd":"kitten"}')" = '{"ok":false,"error":"unsupported: quillo has no kitten subsystem"}' ] || fail "refused"

# Clients that send or read a byte a second hold only their own connections: one trickles a
# 100-byte request, one reads a 1 MiB reply a byte at a time, and everyone else is answered
# meanwhile (a quillo waiting on either would let the next request outlast the client's 30 s).
python3 - "$sock" <<'PY' &
import socket, struct, sys, time
trickler = socket.socket(socket.AF_UNIX)
trickler.connect(sys.argv[1])
slow = socket.socket(socket.AF_UNIX)
slow.connect(sys.argv[1])
big = b'{"cmd":"run","payload":{"args":["yes x | head -c 2000000"]}}'
slow.sendall(struct.pack(">I", len(big)) + big)
body = b'{"cmd":"ls"}'.ljust(100)
frame = struct.pack(">I", len(body)) + body
for i in range(120):
    try:
        if i < len(frame):
            trickler.send(frame[i:i + 1])
        slow.recv(1)
    except OSError:
        pass
    time.sleep(1)
PY
slowpid=$!
pids+=($slowpid)
sleep 3
rc ls > /dev/null || fail "ls while slow clients hold connections"
[ "$(rc version)" = '{"ok":true,"data":{"version":"0.3.100","pty":"forkpty"}}' ] || fail "version while slow clients"
kill "$slowpid"
[ "$(rc set-font-size +200)" = '{"ok":true,"data":{"font_size":96}}' ] || fail "font size clamp"
[ "$(rc set-font-size 20)" = '{"ok":true,"data":{"font_size":20}}' ] || fail "font size"
[ "$(rc set-colors fg=12345z)" = '{"ok":true,"data":{"applied":0}}' ] || fail "bad colour applied"
rc signal-child -m id:1 SIGCONT | grep -q '"signalled":1' || fail "signal-child"
# send-key: ctrl+c abandons a half-typed line.
rc send-text 'echo never-run' > /dev/null
rc send-key ctrl+c > /dev/null
rc send-text 'echo after-$((40+2))\r' > /dev/null
wait_for 'screen_has "^after-42$"' || fail "send-key"
screen_has "^never-run$" && fail "ctrl+c did not abandon the line"

# launch, split, focus-tab, close-tab.
odd="$HOME/odd dir's; touch $HOME/typed"
mkdir -p "$odd"
[ "$(rc launch --cwd "$odd")" = '{"ok":true,"data":{"tab":1,"pane":2}}' ] || fail "launch"
wait_for 'rc ls | grep -qF "\"cwd\":\"$odd\""' || fail "launch cwd: $(rc ls)"
[ -e "$HOME/typed" ] && fail "launch's directory ran as shell syntax"
[ "$(rc split --axis horizontal)" = '{"ok":true,"data":{"pane":3}}' ] || fail "split"
[ "$(rc match-count -m num:1)" = '{"ok":true,"data":{"count":2}}' ] || fail "two panes in tab 1"
[ "$(rc match-count -m 'id:1 or id:3')" = '{"ok":true,"data":{"count":2}}' ] || fail "or"
# Panes of the split tab: focus, resize, the stack layout, variables, colours of the tab.
rc focus-pane -m id:2 > /dev/null || fail "focus-pane"
[ "$(rc match-count -m active)" = '{"ok":true,"data":{"count":1}}' ] && rc ls | grep -q '"id":2,"active":true' \
  || fail "focus-pane did not move the focus"
[ "$(rc resize-pane -m id:2 --increment 2)" = '{"ok":true,"data":{"ratio":60}}' ] || fail "resize-pane"
[ "$(rc resize-pane -m id:3 --increment 2)" = '{"ok":true,"data":{"ratio":50}}' ] || fail "resize-pane second child"
rc resize-pane -m id:1 2> "$out/err.txt"
grep -q 'pane is not split' "$out/err.txt" || fail "resize of a lone pane"
[ "$(rc goto-layout stack)" = stack ] || fail "goto-layout"
rc last-used-layout > /dev/null || fail "last-used-layout"
[ "$(rc set-user-vars -m num:1 role=build team=x)" = '{"ok":true,"data":{"applied":4}}' ] || fail "set-user-vars"
[ "$(rc match-count -m 'var:role=build and not id:3')" = '{"ok":true,"data":{"count":1}}' ] || fail "var match"
rc ls | grep -q '"user_vars":{"role":"build","team":"x"}' || fail "user_vars in ls"
rc set-tab-color -m id:2 background=#112233 > /dev/null || fail "set-tab-color"
rc set-tab-color -m id:2 background=#11223 2> "$out/err.txt"; grep -q 'bad colour' "$out/err.txt" || fail "bad tab colour"
[ "$(rc env QUILLO_E2E_VAR=yes)" = '{"ok":true,"data":{"set":1}}' ] || fail "env"
[ "$(rc set-spacing padding=100)" = '{"ok":true,"data":{"padding":64}}' ] || fail "set-spacing"
mkdir -p "$HOME/.config/quillo"
printf 'padding=9\n' > "$HOME/.config/quillo/config.ini"
[ "$(rc load-config)" = '{"ok":true,"data":null}' ] || fail "load-config"
rc set-spacing 2> "$out/err.txt"; grep -q 'usage: set-spacing padding=N' "$out/err.txt" || fail "set-spacing usage"
rc set-spacing padding=6 > /dev/null
rc perf-stats | grep -q '"frames":[0-9]*,"cpu_s":' || fail "perf-stats"
rc close-pane -m id:3 > /dev/null || fail "close-pane"
[ "$(rc match-count -m num:1)" = '{"ok":true,"data":{"count":1}}' ] || fail "close-pane left the pane"
# The tab bar's layout, a hit test on the second tab, and the bar drawn alone.
bar=$(rc tab-bar --x 0 --y 0 --png "$out/rc_tab_bar.png") || fail "tab-bar"
echo "$bar" | grep -q '"pos":"top","win":\[' || fail "tab-bar: $bar"
tab2=$(echo "$bar" | python3 -c 'import json,sys; t=json.load(sys.stdin)["data"]["tabs"][1]; print(t[0]+t[2]//3, t[1]+t[3]//2)')
rc tab-bar --x "${tab2% *}" --y "${tab2#* }" | grep -q '"hit":{"what":"tab","tab":1}' || fail "tab-bar hit: $tab2 $bar"
[ "$(identify -format '%wx%h' "$out/rc_tab_bar.png")" = "$(echo "$bar" | sed -n 's/.*"win":\[\([0-9]*\),\([0-9]*\)\].*/\1x\2/p')" ] \
  || fail "tab-bar png size"
# The wheel scrolls a shell's view through the scrollback.
rc send-text -m id:2 'seq 1 200\r' > /dev/null
wait_for 'screen_has "^200$" id:2' || fail "seq"
[ "$(rc send-wheel -m id:2 --delta 2)" = '{"ok":true,"data":{"to":"quillo","view_offset":6}}' ] || fail "send-wheel"
rc send-wheel -m id:2 --delta 0 2> "$out/err.txt"; grep -q 'delta must be non-zero' "$out/err.txt" || fail "zero delta"
rc scroll -m id:2 bottom > /dev/null || fail "scroll"
rc focus-tab 0 > /dev/null || fail "focus-tab"
rc ls | grep -q '"index":0,"active":true' || fail "tab 0 not active"
rc focus-tab 7 2> "$out/err.txt"; grep -q 'tab index out of range' "$out/err.txt" || fail "focus-tab range"
rc close-tab 1 > /dev/null || fail "close-tab"
[ "$(rc match-count -m all)" = '{"ok":true,"data":{"count":1}}' ] || fail "close-tab left panes"

# Key-binding actions by name, with the words after the name as the argument.
ntabs() { rc ls | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"]["windows"][0]["tabs"]))'; }
[ "$(rc action new_tab)" = '{"ok":true,"data":null}' ] || fail "action new_tab"
[ "$(ntabs)" = 2 ] || fail "action new_tab opened no tab: $(rc ls)"
rc action goto_tab 1 > /dev/null && rc ls | grep -q '"index":0,"active":true' || fail "action goto_tab 1"
rc action copy_to_clipboard > /dev/null || fail "copy_to_clipboard"
rc action send_text echo joined 'word\x73\r' > /dev/null || fail "action send_text"
wait_for 'screen_has "^joined words$"' || fail "action send_text did not type: $(rc get-text)"
rc action no_such_action 2> "$out/err.txt"
[ $? -eq 1 ] && grep -qF 'quillo @: unknown action (see `quillo @ keymap --actions`)' "$out/err.txt" || fail "unknown action"
rc action 2> "$out/err.txt"; [ $? -eq 1 ] && grep -qF 'unknown action' "$out/err.txt" || fail "action without a name"
rc keymap --actions | python3 -c '
import json, sys
a = json.load(sys.stdin)["data"]
assert len(a) == 54, len(a)
assert a[0] == {"name": "new_tab", "desc": "New tab (local shell)"}, a[0]
assert a[53]["name"] == "discard_event"' || fail "keymap --actions"

# The key-binding file: a leader chain, an argument, a bad line; the listing after a reload.
kbfile=$HOME/.config/quillo/keybindings.conf
printf 'map ctrl+alt+y>z new_tab\nmap f26 new_tab\nmap ctrl+alt+g send_text hi\\r\n' > "$kbfile"
rc keymap --reload | python3 -c '
import json, sys
d = json.load(sys.stdin)["data"]
assert d["file"] == sys.argv[1] and d["file_exists"] is True, d
assert d["errors"] == ["line 2: unknown key '"'f26'"'"], d["errors"]
b = d["bindings"]
for want in ({"keys": "ctrl+alt+y>z", "action": "new_tab", "user": True},
             {"keys": "ctrl+alt+g", "action": "send_text", "arg": "hi\\r", "user": True},
             {"keys": "ctrl+shift+1", "action": "goto_tab", "arg": "1", "user": False},
             {"keys": "ctrl+shift+t", "action": "new_tab", "user": False},
             {"keys": "shift+page_up", "action": "scroll_page_up", "user": False}):
    assert want in b, (want, b)' "$kbfile" || fail "keymap listing: $(rc keymap)"

# map adds a binding that a press then fires; a leader chain pressed one key at a time.
rc keymap --map 'map ctrl+alt+x new_tab' | grep -qF '{"keys":"ctrl+alt+x","action":"new_tab","user":true}' \
  || fail "keymap --map"
[ "$(rc keymap --press ctrl+alt+x)" = '{"ok":true,"data":{"result":"fired","action":"new_tab","pending":0}}' ] \
  || fail "press ctrl+alt+x"
[ "$(ntabs)" = 3 ] || fail "the fired binding opened no tab"
[ "$(rc keymap --press ctrl+alt+y)" = '{"ok":true,"data":{"result":"pending","action":"none","pending":1}}' ] \
  || fail "leader pending"
[ "$(rc keymap --press z)" = '{"ok":true,"data":{"result":"fired","action":"new_tab","pending":0}}' ] \
  || fail "leader fired"
[ "$(ntabs)" = 4 ] || fail "the leader chain opened no tab"
rc keymap --press 'ctrl+alt+y>z' | grep -q '"result":"fired"' || fail "whole chain in one press"
[ "$(rc keymap --press ctrl+alt+y)" = '{"ok":true,"data":{"result":"pending","action":"none","pending":1}}' ] \
  || fail "leader pending again"
[ "$(rc keymap --press x)" = '{"ok":true,"data":{"result":"aborted","action":"none","pending":0}}' ] \
  || fail "a key off the chain aborts"
[ "$(rc keymap --press ctrl+alt+q)" = '{"ok":true,"data":{"result":"pass","action":"none","pending":0}}' ] \
  || fail "unbound key passes"
# The half-typed chain is the window's own: a reload drops it as it drops a typed one.
rc keymap --press ctrl+alt+y > /dev/null
rc keymap --reload > /dev/null
rc keymap --press z | grep -q '"result":"pass"' || fail "reload kept the pending chain"
[ "$(ntabs)" = 5 ] || fail "tabs after the chains: $(ntabs)"
# Bad lines and bad sequences are errors of the request, not of the file.
while IFS='|' read -r opt val want; do
  rc keymap "--$opt" "$val" < /dev/null 2> "$out/err.txt"
  [ $? -eq 1 ] && grep -qxF "quillo @: $want" "$out/err.txt" || fail "keymap --$opt '$val': $(cat "$out/err.txt")"
done <<'CASES'
map|map ctrl+alt+x frobnicate|unknown action 'frobnicate'
map|bind ctrl+x new_tab|unknown directive 'bind' (want map / unmap / clear_all_shortcuts)
map|map ctrl+alt+x goto_tab 0|goto_tab needs a tab number (1-based)
map|map ctrl+alt+x send_text|send_text needs an argument
map|map|missing key
press|ctrl+hyper+x|unknown modifier 'hyper'
press|f26|unknown key 'f26'
press|a>b>c>d>e|more than 4 chords in 'a>b>c>d>e'
press|ctrl+a>|trailing '>' in 'ctrl+a>'
CASES
rc keymap | python3 -c '
import json, sys
d = json.load(sys.stdin)["data"]
assert len(d["errors"]) == 1, d["errors"]
assert {"keys": "ctrl+alt+x", "action": "new_tab", "user": True} not in d["bindings"]' \
  || fail "a reload kept the mapped line, or a bad line reached the file errors"
# A file with more bad lines than are kept: the mapped line's own error still comes back.
for i in $(seq 1 20); do echo "map ctrl+f$((30+i)) new_tab"; done > "$kbfile"
rc keymap --reload | grep -qF "\"line 16: unknown key 'f46'\"]" || fail "sixteen file errors: $(rc keymap)"
rc keymap --map 'map ctrl+x frob' 2> "$out/err.txt"
grep -qxF "quillo @: unknown action 'frob'" "$out/err.txt" || fail "map with a full error list: $(cat "$out/err.txt")"
rc keymap | grep -qF "\"errors\":[\"line 1: unknown key 'f31'\"" || fail "the file errors changed"
rm "$kbfile"
rc keymap --reload | grep -q '"file_exists":false,"errors":\[\]' || fail "reload without the file"
for _ in 1 2 3 4; do rc close-tab 1 > /dev/null || fail "closing the extra tabs"; done
[ "$(ntabs)" = 1 ] || fail "extra tabs left"

# set-colors and a screenshot that shows them.
[ "$(rc set-colors background=#203040 foreground=#f0e0a0 cursor=nothex)" = '{"ok":true,"data":{"applied":2}}' ] \
  || fail "set-colors"
rc get-colors | grep -q '"background":"#203040"' || fail "get-colors"
rc send-text 'printf "\\033[1;31mRED\\033[0m shot\\n"\r' > /dev/null
wait_for 'screen_has "^RED shot$"' || fail "no text for the screenshot"
shot=$(rc screenshot --output "$out/rc_screenshot.png") || fail "screenshot"
[ "$shot" = "$out/rc_screenshot.png" ] || fail "screenshot path: $shot"
size=$(identify -format '%wx%h' "$shot") || fail "not a PNG"
[ $((${size%x*} % 2)) -eq 0 ] && [ $((${size#*x} % 2)) -eq 0 ] || fail "odd size $size"
[ "$(convert "$shot" -alpha off -format '%[pixel:p{1,1}]' info:)" = "srgb(32,48,64)" ] || fail "background not recoloured"
# The default name lands in the screenshot directory.
def=$(rc screenshot) || fail "default screenshot"
case "$def" in "$HOME/Desktop/quillo-rc-"*.png) ;; *) fail "default screenshot path $def" ;; esac
[ -s "$def" ] || fail "no default screenshot file"

# run works off the frame loop: another request is answered while it runs.
rc run "sleep 3; echo ran" > "$out/run.txt" &
runpid=$!
sleep 0.5
rc ls > /dev/null || fail "ls during run"
kill -0 "$runpid" 2>/dev/null || fail "run ended before the ls was answered"
wait "$runpid"
[ "$(cat "$out/run.txt")" = '{"ok":true,"data":{"returncode":0,"stdout":"ran\n"}}' ] || fail "run: $(cat "$out/run.txt")"
# A program left running in the background keeps the output pipe open: the reply still comes
# when the command's shell ends (the client gives up after 30 s otherwise), with what was said.
bg=$(rc run 'setsid sleep 600 & echo $! > ~/bg1.pid; echo left-behind') || fail "run with a background program"
[ "$bg" = '{"ok":true,"data":{"returncode":0,"stdout":"left-behind\n"}}' ] || fail "run with a background program: $bg"

# In-pane: the client inside the pane, with no socket address, goes through the terminal.
rc send-text 'env -u QUILLO_LISTEN_ON "$QUILLO_EXE" @ set-tab-title from-inside > ~/inpane.out 2>&1; echo $? > ~/inpane.rc\r' > /dev/null
wait_for '[ -s "$HOME/inpane.rc" ]' || fail "in-pane client never finished"
[ "$(cat "$HOME/inpane.rc")" = 0 ] || fail "in-pane client: $(cat "$HOME/inpane.out")"
rc ls | grep -q "\"name\":\"from-inside" || fail "in-pane request not applied: $(cat "$HOME/inpane.out"; rc ls; rc get-text)"

# Text merely shown in the pane cannot run a command: no token, a wrong token, an old one.
printf '\033P@quillo-cmd{"cmd":"run","payload":{"args":["touch %s/pwned"]}}\033\\' "$HOME" > "$HOME/evil1"
printf '\033P@quillo-cmd{"cmd":"run","payload":{"args":["touch %s/pwned"]},"token":"%064d","timestamp":%s}\033\\' \
  "$HOME" 0 "$(date +%s%N)" > "$HOME/evil2"
rc send-text 'cat ~/evil1 ~/evil2; echo shown-$((6*7))\r' > /dev/null
wait_for 'screen_has "^shown-42"' || fail "cat did not finish"
sleep 0.5
[ -e "$HOME/pwned" ] && fail "a forged in-pane request ran"
# A genuine request, shown a second time (as a log or scrollback would), is refused.
cat > "$HOME/mkreq.sh" <<'SH'
printf '\033P@quillo-cmd{"cmd":"set-tab-title","no_response":true,"payload":{"args":["replay-1"]},"token":"%s","timestamp":%s}\033\\' \
  "$QUILLO_RC_TOKEN" "$(date +%s%N)" > ~/req
SH
rc send-text 'sh ~/mkreq.sh; cat ~/req; echo first-$((1+1))\r' > /dev/null
wait_for 'screen_has "^first-2"' || fail "replay setup"
wait_for 'rc ls | grep -q "\"name\":\"replay-1"' || fail "genuine in-pane request refused: $(rc ls)"
rc set-tab-title changed > /dev/null
rc send-text 'cat ~/req; echo second-$((2+1))\r' > /dev/null
wait_for 'screen_has "^second-3"' || fail "replay cat"
sleep 0.5
rc ls | grep -q "\"name\":\"changed" || fail "a replayed in-pane request ran"

# A second instance with a password: the password leaves the command line, plain requests are
# refused, an encrypted one with the right password works.
sock2=$HOME/pw.sock
"$quillo" --headless --listen-on "$sock2" --rc-password 's3cret pw' > /dev/null 2> "$out/quillo_pw.stderr" &
qp2=$!
pids+=($qp2)
wait_for '[ -S "$sock2" ] && grep -q QUILLO_PUBLIC_KEY= "$out/quillo_pw.stderr"' || fail "no password instance"
tr '\0' ' ' < "/proc/$qp2/cmdline" | grep -q 's3cret' && fail "the password is visible in the command line"
pk=$(sed -n 's/^quillo: QUILLO_PUBLIC_KEY=//p' "$out/quillo_pw.stderr")
"$quillo" @ --to "$sock2" ls 2> "$out/err.txt"
[ $? -eq 1 ] && grep -q 'auth required: this quillo needs an encrypted command' "$out/err.txt" || fail "plain request accepted"
QUILLO_PUBLIC_KEY=$pk "$quillo" @ --to "$sock2" --password wrong ls 2> "$out/err.txt"
grep -q 'incorrect password' "$out/err.txt" || fail "wrong password: $(cat "$out/err.txt")"
QUILLO_PUBLIC_KEY=$pk QUILLO_RC_PASSWORD='s3cret pw' "$quillo" @ --to "$sock2" match-count -m all > "$out/pw.txt" \
  || fail "encrypted request refused: $(cat "$out/pw.txt")"
[ "$(cat "$out/pw.txt")" = '{"ok":true,"data":{"count":1}}' ] || fail "encrypted reply"
# SIGTERM shuts it down in order: status 0, its socket removed.
kill -TERM "$qp2"
wait "$qp2"
status=$?
[ "$status" -eq 0 ] || fail "quillo ended with status $status on SIGTERM"
[ -e "$sock2" ] && fail "socket file left behind after SIGTERM"

# A second instance that is told to listen where this one does leaves the socket alone. It
# is asked for a debug log too, where a link to another file waits under the log's name: the
# log is not written through it (and the messages stay on standard error).
mkdir -m 700 "$HOME/run"
echo precious > "$HOME/victim"
ln -s "$HOME/victim" "$HOME/run/quillo-debug.log"
QUILLO_DEBUG=1 XDG_RUNTIME_DIR="$HOME/run" "$quillo" --headless --listen-on "unix:$sock" > /dev/null \
  2> "$out/quillo_taken.stderr" &
taken=$!
pids+=($taken)
wait_for 'grep -q "failed to bind" "$out/quillo_taken.stderr"' || fail "second instance: $(cat "$out/quillo_taken.stderr")"
grep -q "$sock is in use by a running instance" "$out/quillo_taken.stderr" || fail "no refusal: $(cat "$out/quillo_taken.stderr")"
kill "$taken"
wait "$taken"
[ -S "$sock" ] || fail "the second instance removed the first one's socket"
[ "$(cat "$HOME/victim")" = precious ] || fail "the debug log was written through a planted link"
rc ls | grep -q '"name":"changed' || fail "the first instance no longer answers on its socket"

# Shutting down with a command still running ends its shell and does not wait for what the
# command left in the background (which holds the output pipe).
rc run 'setsid sleep 600 & echo $! > ~/bg2.pid; sleep 500' > /dev/null 2>&1 &
runpid=$!
wait_for '[ -s "$HOME/bg2.pid" ]' || fail "the second run never started"

# close-tab of the last tab ends the program, and the socket goes with it.
rc close-tab > /dev/null
wait_for '! kill -0 "${pids[0]}" 2>/dev/null' || fail "quillo stayed after its last tab closed"
[ -e "$sock" ] && fail "socket file left behind"
wait "$runpid"

# A windowed instance: a chain started by `keymap --press` is the window's own half-typed
# sequence. Its prompt shows in the bottom-right corner, and a key typed on the keyboard
# completes it (and is swallowed).
sock3=$HOME/win.sock
"$quillo" --cols 80 --rows 24 --listen-on "unix:$sock3" > /dev/null 2> "$out/quillo_win.stderr" &
qw=$!
pids+=($qw)
rcw() { "$quillo" @ --to "$sock3" "$@"; }
wid=""
wait_for 'wid=$(xdotool search --pid "$qw" 2>/dev/null | head -1); [ -n "$wid" ] && [ -S "$sock3" ]' \
  || fail "no window: $(cat "$out/quillo_win.stderr")"
xdotool windowactivate --sync "$wid" > /dev/null 2>&1 || xdotool windowfocus "$wid"
wait_for 'rcw get-text | grep -q "[#$] *$"' || fail "no prompt in the window"
# The colour 4 pixels in from the right and 3 up from the bottom of the prompt box.
corner() {
  import -window "$wid" "$out/$1.png" || fail "no screenshot $1"
  convert "$out/$1.png" -alpha off -format \
    '%[fx:int(255*p{w-16,h-15}.r+.5)] %[fx:int(255*p{w-16,h-15}.g+.5)] %[fx:int(255*p{w-16,h-15}.b+.5)]' info:
}
near_box() {  # the box is #1e2846 at alpha 235 over the terminal
  python3 -c 'import sys; r,g,b=map(int,sys.argv[1:]); sys.exit(0 if abs(r-0x1e)<=24 and abs(g-0x28)<=24 and abs(b-0x46)<=24 else 1)' $1
}
before=$(corner rc_chain_before)
near_box "$before" && fail "the corner looks like the prompt box before any key: $before"
rcw keymap --map 'map ctrl+alt+y>z new_tab' > /dev/null || fail "map in the window"
[ "$(rcw keymap --press ctrl+alt+y)" = '{"ok":true,"data":{"result":"pending","action":"none","pending":1}}' ] \
  || fail "press in the window"
sleep 0.5
pending=$(corner rc_chain_pending)
near_box "$pending" || fail "no pending-sequence prompt in the corner: $pending (before $before)"
xdotool key z
wait_for 'rcw ls | grep -q "\"index\":1"' || fail "typing z did not complete the chain: $(rcw ls)"
sleep 0.5
[ "$(corner rc_chain_after)" = "$before" ] || fail "the prompt stayed after the chain fired"
rcw send-text -m id:1 'echo typed-$((1+1))\r' > /dev/null
wait_for 'rcw get-text -m id:1 | grep -q "^typed-2$"' || fail "the first pane stopped answering"
rcw get-text -m id:1 | grep -qE '[#$] echo typed-\$\(\(1\+1\)\)$' || fail "the z reached the shell: $(rcw get-text -m id:1)"
kill "$qw"

echo "rc_e2e: ok (screenshot in $shot)"
