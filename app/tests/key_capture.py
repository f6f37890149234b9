#!/usr/bin/env python3
"""Prints the given mode-setting sequences, then records every read from the terminal as a
hex line in OUT until it reads a lone Ctrl+D (in any of the forms the keyboard protocols give
it). Used by the window tests to see the exact bytes a key or mouse action sends to the
program in a pane. The modes are undone on the way out: private modes reset, keyboard
protocol flags popped, modifyOtherKeys off."""
import os
import re
import sys
import termios
import tty

out, modes = sys.argv[1], sys.argv[2:]
CTRL_D = (b"\x04", b"\x1b[100;5u", b"\x1b[27;5;100~")


def seq(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


def undo(mode):
    if re.fullmatch(r"\\033\[>\d*u", mode):
        return "\\033[<u"
    if re.fullmatch(r"\\033\[>4;\d+m", mode):
        return "\\033[>4;0m"
    return mode.replace("h", "l")


fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
try:
    for m in modes:
        os.write(1, seq(m))
    with open(out + ".ready", "w") as f:
        f.write("ready\n")
    while True:
        data = os.read(fd, 4096)
        if not data:
            break
        with open(out, "a") as f:
            f.write(data.hex() + "\n")
        if data in CTRL_D:
            break
finally:
    for m in reversed(modes):
        os.write(1, seq(undo(m)))
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
