// The window's own mouse and keyboard handling before the active pane's child sees input: the
// tab bar (select, rename, reorder, close, buttons, scrolling, the new-tab menu) and the
// terminal area's dividers, focus clicks and maximise buttons.
#pragma once

struct AppWindow;

// Handles this frame's input that belongs to the window. Sets w->mouse_consumed and
// w->keys_consumed for what the child must not get. True when anything changed.
bool app_tab_input(AppWindow *w);
