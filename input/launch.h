// Opening links, files and folders with "xdg-open", detached (base/spawn.h).
#pragma once

// Opens a link the user clicked (a URL in the grid or a hyperlink target) after the scheme
// check of link_open_target (term/selection.h); anything else is refused with a message on
// standard error. True when the opener was started.
bool open_terminal_link(const char *text);
// Opens a path or URL that quillo itself chose (no scheme check).
bool open_url(const char *path_or_url);

// The opener, looked up on PATH (tests put a stub first on it).
constexpr char kOpenProgram[] = "xdg-open";
