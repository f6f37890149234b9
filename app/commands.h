// The command table's shared pieces: one call's context, the reply helpers and the commands,
// split over app/rc_dispatch.cpp (information and input) and app/commands.cpp (tabs, panes,
// appearance, screenshots, shell commands, key bindings).
#pragma once

#include <string>
#include <vector>

#include "app/rc_dispatch.h"
#include "rc/json.h"

struct Screen;

struct RcCall {
    App *app = nullptr;  // the application the request acts on
    const jp_value *req = nullptr;
    const char *match = nullptr;  // the payload's "match" when it is a string
    RcBuf *out = nullptr;
    bool redraw = false;
};
using RcCommandFn = void (*)(RcCall &c);

void rc_reply_ok(RcCall &c, const std::string &data_json);
void rc_reply_null(RcCall &c);
void rc_reply_str(RcCall &c, const std::string &text);
void rc_reply_error(RcCall &c, const char *msg);

// The payload's "args" as strings (other values are skipped).
std::vector<std::string> rc_args(const RcCall &c);
std::string rc_join(const std::vector<std::string> &words, size_t from = 0);
// The payload member as text: a string as it is, a number in decimal, true as "1"; "" else.
std::string rc_payload_text(const RcCall &c, const char *key);

// The window's size in pixels and its terminal area.
void rc_window_size(AppWindow *w, int *width, int *height);
// The focused pane's hit (null pane when there is none).
RcHit rc_focused(App *app);

// rc/commands.cpp
void rc_cmd_focus_tab(RcCall &c);
void rc_cmd_focus_pane(RcCall &c);
void rc_cmd_close_tab(RcCall &c);
void rc_cmd_close_pane(RcCall &c);
void rc_cmd_launch(RcCall &c);
void rc_cmd_split(RcCall &c);
void rc_cmd_new_window(RcCall &c);
void rc_cmd_resize_pane(RcCall &c);
void rc_cmd_resize_os_window(RcCall &c);
void rc_cmd_goto_layout(RcCall &c);
void rc_cmd_last_used_layout(RcCall &c);
void rc_cmd_set_colors(RcCall &c);
void rc_cmd_set_tab_title(RcCall &c);
void rc_cmd_set_pane_title(RcCall &c);
void rc_cmd_set_tab_color(RcCall &c);
void rc_cmd_set_font_size(RcCall &c);
void rc_cmd_set_spacing(RcCall &c);
void rc_cmd_set_background_opacity(RcCall &c);
void rc_cmd_disable_ligatures(RcCall &c);
void rc_cmd_set_user_vars(RcCall &c);
void rc_cmd_env(RcCall &c);
void rc_cmd_screenshot(RcCall &c);
void rc_cmd_run(RcCall &c);
void rc_cmd_signal_child(RcCall &c);
void rc_cmd_send_wheel(RcCall &c);
void rc_cmd_tab_bar(RcCall &c);
void rc_cmd_load_config(RcCall &c);
void rc_cmd_action(RcCall &c);
void rc_cmd_keymap(RcCall &c);
// Sends the replies of shell commands that finished; joins their threads.
void rc_run_poll(App *app);
void rc_run_join_all(App *app);
