// The X server as a test sees it from outside the program: a window found by its title, the
// keyboard focus, pixels read back with XGetImage and keys pressed through XTest. Kept apart
// from the program's headers, whose names (Screen, Window) Xlib's would clash with.
#pragma once

#include <cstdint>
#include <vector>

struct XTestDisplay;

// Opens the display named by DISPLAY; null when there is none or it lacks XTest.
XTestDisplay *xtest_open();
void xtest_close(XTestDisplay *x);
// The top-level window whose name is `title` (0 when there is none yet).
unsigned long xtest_find_window(XTestDisplay *x, const char *title);
// Gives the keyboard focus to the window.
void xtest_focus(XTestDisplay *x, unsigned long window);
// The pixels of a rectangle of the window as the server has them (empty when unreadable).
std::vector<uint8_t> xtest_grab(XTestDisplay *x, unsigned long window, int left, int top, int width, int height);
// Presses and releases the key of an ASCII letter.
void xtest_type(XTestDisplay *x, char letter);
