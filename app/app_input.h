// The window's input in terminal mode: keys, text, mouse and focus for the active pane.
#pragma once

struct AppWindow;

// Handles this frame's input for the window; true when any input was handled (the window
// then repaints at once).
bool app_input_frame(AppWindow *w);
