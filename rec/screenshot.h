// Screenshots: one pane drawn alone into an off-screen image and written as PNG, for the
// "screenshot" key-binding action and for remote control's "screenshot" command.
#pragma once

#include <cstdint>
#include <string>

#include "ui/pane_tree.h"

struct Renderer;
struct Screen;
struct PaneSelection;

// The colour a screen shows behind its cells: the default background, or the default
// foreground while reverse video (DECSCNM) is on; #111111 without a screen.
uint32_t rec_visible_background(const Screen *s);

// Draws `s` as a focused pane at the origin of an image of width x height pixels (each rounded
// up to an even number: video encoders and viewers like them so) cleared to the screen's visible
// background, and writes it as PNG to `path`. Anything but REC_SHOT_OK comes with the reason
// in err.
enum RecShotResult { REC_SHOT_OK = 0, REC_SHOT_NO_TARGET = 1, REC_SHOT_WRITE_FAILED = 2 };
RecShotResult rec_screenshot_write(Renderer *r, Screen *s, int width, int height, const PaneSelection *sel, double time,
                                   const std::string &path, char err[256]);

// "<dir>/<stem>-YYYYmmdd-HHMMSS.png" in the screenshot directory: `dir_setting` when set, else
// "~/Desktop", with "~" expanded; the directory and its parents are made (mode 0700) when
// missing. Empty with the reason in err when a directory cannot be made.
std::string rec_screenshot_path(const std::string &dir_setting, const char *stem, char err[256]);

// The key-binding action: the active pane of `tab`, at its size in the terminal area `outer`,
// saved in the screenshot directory and opened with the desktop's viewer. Reports on standard
// error only. Returns the path written, or "" when nothing was written.
std::string screenshot_active_pane(Renderer *r, Tab *tab, PaneRect outer, const std::string &dir_setting, double time);
