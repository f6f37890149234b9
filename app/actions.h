// Running key-binding actions in a window: tabs, panes, the clipboard, the selection, the
// view, fonts, the search bar, typed text, screenshots and remote control. Actions of parts the
// program does not have yet (SSH forms, settings, the session designer, logs, help, the manual,
// more windows) do nothing.
#pragma once

#include <functional>
#include <string>

#include "input/keybind.h"

struct App;
struct AppWindow;
struct Pane;

// Runs `action` with its argument text for the window's active tab and pane (a new tab gets
// the active pane's grid size, or 80 x 24). A window left without tabs is closed by the frame
// loop.
void kb_exec(AppWindow *w, int action, const char *args);

// Sets the font size of the window's renderer, clamped to the font size range; the tabs without
// a font of their own follow it and the panes are laid out again. Returns the clamped size.
// Key actions and remote control both change the size through this.
int app_set_font_size(AppWindow *w, int size);
// The key-binding file: the first load, then a check once a second; a reload clears every
// window's half-typed sequence. True when it reloaded.
bool app_keymap_tick(App *app, double now);
// Offers one key press to the bindings and runs what matched. `text_field` is set while a
// text field (the search bar) has the keys: only Ctrl chords and continuations are offered,
// and copy, paste and select_all are left to the field. True when the key was consumed.
// `before_action`, when given, runs just before a matched action (the caller sends the keys
// typed ahead of the chord there, so they reach the child before, say, a paste).
bool app_key_binding(AppWindow *w, int key, int mods, bool text_field,
                     const std::function<void()> &before_action = nullptr);

// Brings a pane's selection up to date with its view (child output, scrolling).
void pane_sync_selection(Pane *p);
// Copies the pane's selection to the clipboard; false when nothing is selected.
bool pane_copy_selection(Pane *p);
// Pastes text into the window's active pane, or every pane of the tab while broadcasting.
void app_paste(AppWindow *w, const std::string &text);

// Draws the window's own overlays over a painted frame: the pending-sequence prompt.
void draw_window_overlays(AppWindow *w, int width, int height);
