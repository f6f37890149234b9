// What remote-control commands do to one pane's screen and input, without the window: the
// text escapes of send-text, key names, colours, the text of get-text and user variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Screen;

// Replaces send-text's escapes in place: \0 NUL, \e ESC, \n LF, \r CR, \t TAB, \xH or \xHH the
// byte; a backslash before anything else is dropped (a trailing one stays). Returns the length.
size_t rc_unescape(std::string *text);

// Appends the bytes of one key name for send-key ("ctrl+c", "alt+x", "enter", "f5", ...). The
// name is lower-cased first; unknown names are sent as their characters.
void rc_key_bytes(const char *name, std::string *out);

// Applies one colour: "foreground"/"fg", "background"/"bg" (cells on the old default follow),
// "cursor", "colorN" with N 0..255. False when the key or the value is not one of these.
bool rc_apply_color(Screen *s, const char *key, const char *value);
// {"foreground":"#rrggbb","background":..,"cursor":..,"color0":.. .. "color255":..}
std::string rc_colors_json(const Screen *s);

// The screen's text, one line per row with trailing blanks removed: the live rows, or with
// `all` every scrollback row first. `ansi` adds SGR sequences wherever attributes or colours
// change, and a reset at the end of each row.
std::string rc_screen_text(Screen *s, bool all, bool ansi);

// User variables: at most kRcUserVarsMax entries of KEY=VALUE, each at most kRcUserVarMax bytes.
constexpr size_t kRcUserVarsMax = 16;
constexpr size_t kRcUserVarMax = 191;
// "KEY=VALUE" replaces or appends; "KEY=" removes. A new key is dropped when the list is full.
// False for an entry without "=" or an empty key.
bool rc_uvar_set(std::vector<std::string> *vars, const char *entry);
