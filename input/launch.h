// Opening links, files and folders with "xdg-open".
#pragma once

// Runs argv (argv[0] looked up in PATH) in a detached grandchild: the child starts a new
// session, forks again and exits at once, and is reaped here, so nothing is left waiting and
// nothing becomes a zombie. The arguments go to exec as they are, never through a shell.
// False when no process could be started.
bool spawn_detached(const char *const argv[]);

// Opens a link the user clicked (a URL in the grid or a hyperlink target) after the scheme
// check of link_open_target (term/selection.h); anything else is refused with a message on
// standard error. True when the opener was started.
bool open_terminal_link(const char *text);
// Opens a path or URL that quillo itself chose (no scheme check).
bool open_url(const char *path_or_url);

// The opener, looked up on PATH (tests put a stub first on it).
constexpr char kOpenProgram[] = "xdg-open";
