// Delivering encoded input to a pane's child.
#pragma once

#include <cstddef>

struct Pty;
struct Screen;

// Sends input the user produced to one pane: its view returns to the live screen, so the
// user sees what the input does, and the bytes go to its child. Empty input does nothing,
// not even move the view. A null pty only moves the view.
void input_send(Pty *pty, Screen *s, const char *bytes, size_t len);
