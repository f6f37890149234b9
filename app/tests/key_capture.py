#!/usr/bin/env python3
"""Prints the given mode-setting sequences, then records every read from the terminal as a
hex line in OUT until it reads a lone Ctrl+D. Used by the window tests to see the exact bytes
a key or mouse action sends to the program in a pane."""
import os
import sys
import termios
import tty

out, modes = sys.argv[1], sys.argv[2:]
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
try:
    for m in modes:
        os.write(1, m.encode().decode("unicode_escape").encode("latin-1"))
    with open(out + ".ready", "w") as f:
        f.write("ready\n")
    while True:
        data = os.read(fd, 4096)
        if data == b"\x04" or not data:
            break
        with open(out, "a") as f:
            f.write(data.hex() + "\n")
finally:
    for m in modes:  # the modes are undone for the shell that follows
        os.write(1, m.replace("h", "l").encode().decode("unicode_escape").encode("latin-1"))
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
