#!/usr/bin/env bash
# quillo as a new user meets it: a window opens on an X display, typing reaches the shell,
# the output shows, and "exit" closes the window. Run under tools/with-xvfb by CTest.
#   window_e2e.sh QUILLO_BINARY OUTPUT_DIR [local|daemon]
# "daemon" (the default way shells run) starts quillo-shelld on a private socket and stops it
# afterwards; "local" keeps the shell in quillo's own pseudo-terminal.
set -u
quillo=$1
out=${2:-.}
mode=${3:-local}
. "$(dirname "$0")/e2e_lib.sh"
if [ "$mode" = local ]; then
  export QUILLO_NO_DAEMON=1
else
  unset QUILLO_NO_DAEMON
  export QUILLO_SHELLD_SOCK=$HOME/shelld.sock
fi
stop_daemon() {
  [ -f "$HOME/shelld.sock.lock" ] && kill "$(cat "$HOME/shelld.sock.lock")" 2>/dev/null
  return 0
}
trap 'stop_daemon; rm -rf "$HOME"' EXIT

start_quillo --cols 80 --rows 24

# The file proves the keys reached the shell; the screenshot shows what the user saw.
type_line 'echo hel""lo > ~/typed; echo hello'
wait_file "$HOME/typed"
[ "$(cat "$HOME/typed" 2>/dev/null)" = hello ] || fail "typed command did not run"
sleep 1
shot="$out/echo_hello_$mode.png"
import -window "$wid" "$shot" || fail "no screenshot"
# Something besides the background was drawn: the prompt, the command and its output.
colours=$(convert "$shot" -format %k info:)
[ "${colours:-0}" -gt 2 ] || fail "the window shows no text (colours: $colours)"

# A file shown with cat may hold queries; no reply may type a command into the shell.
printf 'x\n\033_Ga=q,i=\rtouch PWN1\r\033\\' > "$HOME/hostile"
printf '\033_Ga=q,i=1\rtouch PWN2\r;AAAA\033\\\033]11;?\rtouch PWN3\r\a' >> "$HOME/hostile"
type_line 'cd ~ && cat hostile; echo shown > ~/shown'
wait_file "$HOME/shown" || fail "cat of the hostile file did not finish"
sleep 1
ls "$HOME"/PWN* 2>/dev/null && fail "a reply to output ran a command"

expect_exit_with_last_shell
if [ "$mode" = daemon ]; then
  [ -S "$QUILLO_SHELLD_SOCK" ] || fail "the shell did not run through quillo-shelld"
fi
echo "window_e2e: ok ($mode shell; screenshot in $shot)"
