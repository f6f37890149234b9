/*
 * Handles remote-control requests on the frame loop's thread. rc_app_frame drains the server's
 * queue each turn and hands every request to rc_dispatch_request. That function parses the JSON,
 * reads "cmd" and the optional "match" expression, answers "version" itself, and otherwise looks
 * the name up in kCommands, which either runs a handler or replies with a fixed refusal. Handlers
 * find panes through rc_collect or rc_focused and build their answer with the rc_reply_* helpers,
 * which overwrite the reply buffer. A handler sets c.redraw to ask the loop for a paint, and that
 * flag is what dispatch returns.
 */
#include "app/rc_dispatch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_window.h"
#include "app/cmdline.h"
#include "app/commands.h"
#include "app/settings.h"
#include "gfx/window.h"
#include "pty/pty.h"
#include "rc/match.h"
#include "rc/pane_ops.h"
#include "rc/transport.h"
#include "render/renderer.h"
#include "ui/pane.h"
#include "ui/pane_tree.h"
#include "ui/tab_bar.h"
#include "ui/tabs.h"

namespace {

constexpr char kVersion[] = "0.3.100";
// Indexed by pane_status; codes 0 and 1 both read "idle", so a client cannot tell them apart.
const char *const kStatusNames[] = {"idle", "idle", "done", "running", "failed", "attention"};

// Codes outside 0..5 also read "idle": 3 gives "running", 7 gives "idle".
const char *status_name(int s) { return s >= 0 && s <= 5 ? kStatusNames[s] : "idle"; }

// Gives -1 for a pane with no pty, a pty that is not PTY_LOCAL, or a child pid that is not
// positive. Callers treat only values above 0 as a pid: pane_json then leaves the "pid" key out.
long pane_pid(const Pane *p) {
    const Pty *pty = p->sh.pty;
    if (!pty || pty->kind != PTY_LOCAL) return -1;
    pid_t pid = pty_child_pid(pty);
    return pid > 0 ? long(pid) : -1;
}

// True only when all three hold: the hit's window is the app's focused one, its tab is that
// window's active tab, and its leaf is that tab's active leaf.
bool hit_is_focused(const RcHit &h) {
    return h.win == h.win->app->focused && h.tab == tabs_active(&h.win->tabs) && h.tab && h.tab->active == h.leaf;
}

// --- Information --------------------------------------------------------------------------------

void cmd_version(RcCall &c) { rc_reply_ok(c, std::string("{\"version\":\"") + kVersion + "\",\"pty\":\"forkpty\"}"); }

// CPU time is user plus system, seconds and microseconds summed apart. For example 1 s + 0 s and
// 500000 µs + 250000 µs give 1.75; it is -1 when getrusage fails.
void cmd_perf_stats(RcCall &c) {
    rusage ru{};
    double cpu = -1;
    if (getrusage(RUSAGE_SELF, &ru) == 0)
        cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    char b[256];
    snprintf(b, sizeof b, "{\"frames\":%llu,\"cpu_s\":%.4f,\"uptime_s\":%.4f,\"focused_override\":%s}",
             (unsigned long long)c.app->paint_frames, cpu, gfx_time(), c.app->perf_focused ? "true" : "false");
    rc_reply_ok(c, b);
}

// Writes one pane as a JSON object. "pid" appears only for a local child, and "cols"/"rows" only
// when a screen exists. Each user var "name=value" is split at its first '=', so "a=b=c" becomes
// "a":"b=c".
void pane_json(RcBuf *b, const RcHit &h) {
    Pane *p = h.pane;
    rc_buf_raw(b, "{\"id\":");
    rc_buf_int(b, p->sh.rc_id);
    rc_buf_raw(b, ",\"active\":");
    rc_buf_raw(b, h.tab->active == h.leaf ? "true" : "false");
    rc_buf_raw(b, ",\"title\":");
    rc_buf_jstr(b, p->sh.title);
    rc_buf_raw(b, ",\"cwd\":");
    rc_buf_jstr(b, p->sh.cwd.c_str());
    long pid = pane_pid(p);
    if (pid > 0) {
        rc_buf_raw(b, ",\"pid\":");
        rc_buf_int(b, pid);
    }
    if (Screen *s = p->sh.screen) {
        rc_buf_raw(b, ",\"cols\":");
        rc_buf_int(b, s->cols);
        rc_buf_raw(b, ",\"rows\":");
        rc_buf_int(b, s->rows);
    }
    rc_buf_raw(b, ",\"status\":");
    rc_buf_jstr(b, status_name(pane_status(p)));
    if (!p->uvars.empty()) {
        rc_buf_raw(b, ",\"user_vars\":{");
        for (size_t i = 0; i < p->uvars.size(); i++) {
            const std::string &e = p->uvars[i];
            size_t eq = e.find('=');
            if (i) rc_buf_putc(b, ',');
            rc_buf_jstrn(b, e.data(), eq);
            rc_buf_putc(b, ':');
            rc_buf_jstr(b, e.c_str() + eq + 1);
        }
        rc_buf_putc(b, '}');
    }
    rc_buf_putc(b, '}');
}

// Window ids are positions in app_windows order, so they hold only while no window opens or
// closes. A tab reports the window renderer's font and size unless it has its own font_path or
// font_custom. Leaves with no pane are skipped.
void cmd_ls(RcCall &c) {
    RcBuf b;
    rc_buf_raw(&b, "{\"windows\":[");
    std::vector<AppWindow *> wins = app_windows(c.app);
    for (size_t wi = 0; wi < wins.size(); wi++) {
        AppWindow *w = wins[wi];
        if (wi) rc_buf_putc(&b, ',');
        rc_buf_raw(&b, "{\"id\":");
        rc_buf_int(&b, long(wi));
        rc_buf_raw(&b, ",\"focused\":");
        rc_buf_raw(&b, w == c.app->focused ? "true" : "false");
        rc_buf_raw(&b, ",\"tabs\":[");
        Tab *active = tabs_active(&w->tabs);
        for (int ti = 0; ti < w->tabs.count; ti++) {
            Tab *t = w->tabs.tabs[ti];
            if (ti) rc_buf_putc(&b, ',');
            // An SSH tab counts as one from its first moment, while it is still connecting.
            const bool ssh = !t->ssh.host.empty();
            rc_buf_raw(&b, "{\"index\":");
            rc_buf_int(&b, ti);
            rc_buf_raw(&b, ",\"active\":");
            rc_buf_raw(&b, t == active ? "true" : "false");
            rc_buf_raw(&b, ",\"name\":");
            rc_buf_jstr(&b, tab_label(&w->tabs, ti));
            rc_buf_raw(&b, ",\"is_ssh\":");
            rc_buf_raw(&b, ssh ? "true" : "false");
            if (ssh) {
                rc_buf_raw(&b, ",\"ssh_target\":");
                rc_buf_jstr(&b, t->ssh.display.c_str());
            }
            rc_buf_raw(&b, ",\"font\":");
            rc_buf_jstr(&b, t->font_path[0] ? t->font_path : (w->renderer ? w->renderer->font_path : ""));
            rc_buf_raw(&b, ",\"font_size\":");
            rc_buf_int(&b, t->font_custom ? t->font_size : (w->renderer ? w->renderer->font_size : t->font_size));
            rc_buf_raw(&b, ",\"panes\":[");
            bool first = true;
            for (PaneNode *n = pane_tree_first_leaf(t->root); n; n = pane_tree_next_leaf(n)) {
                if (!n->pane) continue;
                if (!first) rc_buf_putc(&b, ',');
                first = false;
                pane_json(&b, RcHit{w, int(wi), t, ti, n, n->pane});
            }
            rc_buf_raw(&b, "]}");
        }
        rc_buf_raw(&b, "]}");
    }
    rc_buf_raw(&b, "]}");
    rc_reply_ok(c, b.s);
}

// The count is capped at kRcMatchAll because rc_collect stops filling at capacity.
void cmd_match_count(RcCall &c) {
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    rc_reply_ok(c, "{\"count\":" + std::to_string(n) + "}");
}

// Looks at no more than kRcMatchFirst matches and returns the first that has a screen. It copies
// that hit into *hit when hit is given, and returns nullptr if none of them has a screen.
Screen *first_screen(RcCall &c, RcHit *hit) {
    RcHit hits[kRcMatchFirst];
    int n = rc_collect(c.app, c.match, hits, kRcMatchFirst);
    for (int i = 0; i < n; i++) {
        if (hits[i].pane->sh.screen) {
            if (hit) *hit = hits[i];
            return hits[i].pane->sh.screen;
        }
    }
    return nullptr;
}

// "extent":"all" asks rc_screen_text for everything, and any other value asks it for less. "ansi"
// keeps the attributes as escape sequences.
void cmd_get_text(RcCall &c) {
    Screen *s = first_screen(c, nullptr);
    if (!s) return rc_reply_error(c, "no matching pane");
    bool all = rc_payload_text(c, "extent") == "all";
    bool ansi = rc_bool(rc_payload_get(c.req, "ansi"));
    rc_reply_str(c, rc_screen_text(s, all, ansi));
}

// With no match expression, or an empty one, the focused pane is used instead of the first match.
void cmd_get_colors(RcCall &c) {
    Screen *s = nullptr;
    if (c.match && *c.match) {
        s = first_screen(c, nullptr);
    } else {
        RcHit f = rc_focused(c.app);
        s = f.pane ? f.pane->sh.screen : nullptr;
    }
    if (!s) return rc_reply_error(c, "no matching pane");
    rc_reply_ok(c, rc_colors_json(s));
}

// --- Input --------------------------------------------------------------------------------------

void write_to_matches(RcCall &c, const std::string &bytes) {
    // Replies with an error only when nothing matched. Otherwise the count covers just the panes
    // that had a pty, so it can be lower than the number of matches.
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    int written = 0;
    for (int i = 0; i < n; i++) {
        Pty *pty = hits[i].pane->sh.pty;
        if (!pty) continue;
        pty_write(pty, bytes.data(), bytes.size());
        written++;
    }
    rc_reply_ok(c, "{\"panes\":" + std::to_string(written) + "}");
}

// A string "text" in the payload wins over the args, which are otherwise joined with single
// spaces. Escapes are undone in either case before writing.
void cmd_send_text(RcCall &c) {
    const jp_value *t = rc_payload_get(c.req, "text");
    std::string text = t && t->type == JP_STR ? t->str : rc_join(rc_args(c));
    rc_unescape(&text);
    write_to_matches(c, text);
}

// All keys are turned into one byte string, so each pane gets them in a single pty_write in the
// order given.
void cmd_send_key(RcCall &c) {
    std::string bytes;
    for (const std::string &k : rc_args(c)) rc_key_bytes(k.c_str(), &bytes);
    write_to_matches(c, bytes);
}

// screen_scroll_view takes lines back into history, so the sign is flipped for numbers: "5"
// becomes screen_scroll_view(s, -5), five lines toward the bottom. "bottom" passes -view_offset to
// return to the live screen, and "top" passes sb_count.
void cmd_scroll(RcCall &c) {
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    std::vector<std::string> args = rc_args(c);
    std::string how = args.empty() ? "0" : args[0];
    for (int i = 0; i < n; i++) {
        Screen *s = hits[i].pane->sh.screen;
        if (!s) continue;
        // screen_scroll_view counts lines back into the scrollback; the command counts lines
        // down the page, like a pager.
        if (how == "top") {
            screen_scroll_view(s, s->sb_count);
        } else if (how == "bottom") {
            screen_scroll_view(s, -s->view_offset);
        } else if (how == "page-up") {
            screen_scroll_view(s, s->rows);
        } else if (how == "page-down") {
            screen_scroll_view(s, -s->rows);
        } else {
            jp_value v;
            v.type = JP_STR;
            v.str = how;
            long long lines = rc_int(&v, 0);
            // The clamp keeps the value inside int range before the cast and the negation.
            lines = std::max(-1000000000ll, std::min(1000000000ll, lines));
            screen_scroll_view(s, int(-lines));
        }
    }
    // Set even when no matching pane had a screen to scroll.
    c.redraw = true;
    rc_reply_null(c);
}

void cmd_refused(RcCall &c, const char *msg) { rc_reply_error(c, msg); }

// Every path here replies with an error. Without QUILLO_ALLOW_TEST_UPDATE=1 it is the disabled
// message; with any "bundle" it says macOS-only; otherwise it gives the usage text.
void cmd_test_update(RcCall &c) {
    const char *allow = getenv("QUILLO_ALLOW_TEST_UPDATE");
    if (!allow || strcmp(allow, "1") != 0)
        return rc_reply_error(c,
                              "test-update is disabled \xe2\x80\x94 start this quillo with QUILLO_ALLOW_TEST_UPDATE=1");
    if (!rc_payload_text(c, "bundle").empty()) return rc_reply_error(c, "test-update is macOS-only");
    rc_reply_error(c, "usage: test-update --bundle /path/to/quillo.app");
}

// An entry carries either a handler or a refusal. Dispatch checks refusal first, so a refusal set
// alongside a handler would be used.
struct Entry {
    const char *name;
    RcCommandFn fn;
    const char *refusal;  // a fixed error instead of fn
};

// Searched in order, and the first equal name wins. Aliases such as "scroll-window" and
// "focus-window" share a handler, and "set-enabled-layouts" is accepted with a null reply.
// "version" is not listed because dispatch answers it before this table.
const Entry kCommands[] = {
    {"perf-stats", cmd_perf_stats, nullptr},
    {"ls", cmd_ls, nullptr},
    {"match-count", cmd_match_count, nullptr},
    {"get-text", cmd_get_text, nullptr},
    {"get-colors", cmd_get_colors, nullptr},
    {"tab-bar", rc_cmd_tab_bar, nullptr},
    {"test-update", cmd_test_update, nullptr},
    {"send-text", cmd_send_text, nullptr},
    {"send-key", cmd_send_key, nullptr},
    {"send-wheel", rc_cmd_send_wheel, nullptr},
    {"scroll", cmd_scroll, nullptr},
    {"scroll-window", cmd_scroll, nullptr},
    {"set-colors", rc_cmd_set_colors, nullptr},
    {"set-title", rc_cmd_set_tab_title, nullptr},
    {"set-tab-title", rc_cmd_set_tab_title, nullptr},
    {"set-window-title", rc_cmd_set_pane_title, nullptr},
    {"set-pane-title", rc_cmd_set_pane_title, nullptr},
    {"set-tab-color", rc_cmd_set_tab_color, nullptr},
    {"set-font-size", rc_cmd_set_font_size, nullptr},
    {"set-spacing", rc_cmd_set_spacing, nullptr},
    {"set-background-opacity", rc_cmd_set_background_opacity, nullptr},
    {"disable-ligatures", rc_cmd_disable_ligatures, nullptr},
    {"load-config", rc_cmd_load_config, nullptr},
    {"set-user-vars", rc_cmd_set_user_vars, nullptr},
    {"env", rc_cmd_env, nullptr},
    {"focus-tab", rc_cmd_focus_tab, nullptr},
    {"focus-pane", rc_cmd_focus_pane, nullptr},
    {"focus-window", rc_cmd_focus_pane, nullptr},
    {"close-tab", rc_cmd_close_tab, nullptr},
    {"close-pane", rc_cmd_close_pane, nullptr},
    {"close-window", rc_cmd_close_pane, nullptr},
    {"launch", rc_cmd_launch, nullptr},
    {"new-tab", rc_cmd_launch, nullptr},
    {"split", rc_cmd_split, nullptr},
    {"new-window", rc_cmd_new_window, nullptr},
    {"resize-window", rc_cmd_resize_pane, nullptr},
    {"resize-pane", rc_cmd_resize_pane, nullptr},
    {"resize-os-window", rc_cmd_resize_os_window, nullptr},
    {"goto-layout", rc_cmd_goto_layout, nullptr},
    {"last-used-layout", rc_cmd_last_used_layout, nullptr},
    {"set-enabled-layouts", [](RcCall &c) { rc_reply_null(c); }, nullptr},
    {"screenshot", rc_cmd_screenshot, nullptr},
    {"action", rc_cmd_action, nullptr},
    {"keymap", rc_cmd_keymap, nullptr},
    {"run", rc_cmd_run, nullptr},
    {"signal-child", rc_cmd_signal_child, nullptr},
    {"set-background-image", nullptr, "unsupported: quillo has no background-image feature"},
    {"set-window-logo", nullptr, "unsupported: quillo has no window-logo feature"},
    {"create-marker", nullptr, "unsupported: text markers not implemented (use Cmd+F search highlighting)"},
    {"remove-marker", nullptr, "unsupported: text markers not implemented (use Cmd+F search highlighting)"},
    {"kitten", nullptr, "unsupported: quillo has no kitten subsystem"},
    {"detach-window", nullptr, "unsupported: detach not implemented (moving tabs/panes between OS windows)"},
    {"detach-tab", nullptr, "unsupported: detach not implemented (moving tabs/panes between OS windows)"},
};

// Installed as the server's pane_pty lookup. It walks every window, tab and leaf for the pane
// showing s, and returns nullptr when no pane does.
Pty *pane_pty_of_screen(App *app, Screen *s) {
    for (AppWindow *w : app_windows(app))
        for (int ti = 0; ti < w->tabs.count; ti++)
            for (PaneNode *n = pane_tree_first_leaf(w->tabs.tabs[ti]->root); n; n = pane_tree_next_leaf(n))
                if (n->pane && n->pane->sh.screen == s) return n->pane->sh.pty;
    return nullptr;
}

}  // namespace

// --- Shared helpers -----------------------------------------------------------------------------

void rc_reply_ok(RcCall &c, const std::string &data_json) {
    // Clearing first means a later reply in the same call replaces an earlier one. data_json is
    // inserted unquoted, so it must already be JSON.
    c.out->s.clear();
    rc_buf_raw(c.out, "{\"ok\":true,\"data\":");
    rc_buf_raw(c.out, data_json.c_str());
    rc_buf_putc(c.out, '}');
}

void rc_reply_null(RcCall &c) { rc_reply_ok(c, "null"); }

// Encodes the text as one JSON string of exactly text.size() bytes before wrapping it.
void rc_reply_str(RcCall &c, const std::string &text) {
    RcBuf b;
    rc_buf_jstrn(&b, text.data(), text.size());
    rc_reply_ok(c, b.s);
}

// Like rc_reply_ok, this discards anything already in the reply buffer.
void rc_reply_error(RcCall &c, const char *msg) {
    c.out->s.clear();
    rc_buf_raw(c.out, "{\"ok\":false,\"error\":");
    rc_buf_jstr(c.out, msg);
    rc_buf_putc(c.out, '}');
}

// Non-string items are dropped, and a missing or non-array "args" gives an empty list.
std::vector<std::string> rc_args(const RcCall &c) {
    std::vector<std::string> out;
    const jp_value *a = rc_payload_get(c.req, "args");
    if (!a || a->type != JP_ARR) return out;
    for (const jp_value &v : a->items)
        if (v.type == JP_STR) out.push_back(v.str);
    return out;
}

// Joins from index from with single spaces: {"a","b","c"} from 1 gives "b c", and a from past the
// end gives "".
std::string rc_join(const std::vector<std::string> &words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); i++) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

// Numbers come back as integers through rc_int, true becomes "1", and false, null, arrays, objects
// or a missing key become "".
std::string rc_payload_text(const RcCall &c, const char *key) {
    const jp_value *v = rc_payload_get(c.req, key);
    if (!v) return "";
    if (v->type == JP_STR) return v->str;
    if (v->type == JP_NUM) return std::to_string(rc_int(v, 0));
    if (v->type == JP_BOOL) return v->b ? "1" : "";
    return "";
}

// Falls back to the framebuffer size when either stored dimension is not positive and the window
// exists.
void rc_window_size(AppWindow *w, int *width, int *height) {
    *width = w->width, *height = w->height;
    if ((*width <= 0 || *height <= 0) && w->win) window_framebuffer_size(w->win, width, height);
}

// Without a focused window it returns a default RcHit. Without an active tab, pane and leaf keep
// their defaults while win and win_index are filled.
RcHit rc_focused(App *app) {
    RcHit h;
    AppWindow *w = app->focused;
    if (!w) return h;
    std::vector<AppWindow *> wins = app_windows(app);
    for (size_t i = 0; i < wins.size(); i++)
        if (wins[i] == w) h.win_index = int(i);
    h.win = w;
    h.tab = tabs_active(&w->tabs);
    if (!h.tab) return h;
    h.tab_index = tabs_active_index(&w->tabs);
    h.pane = active_pane_of(h.tab);
    h.leaf = h.tab->active;
    return h;
}

// Matches are taken in window, tab, then leaf order, and each search stops as soon as capacity
// hits are stored. The expression is tokenised once per call and evaluated against each pane's
// facts.
int rc_collect(App *app, const char *expr, RcHit *out, int capacity) {
    std::vector<std::string> tokens = rc_match_tokens(expr);
    int n = 0;
    std::vector<AppWindow *> wins = app_windows(app);
    for (size_t wi = 0; wi < wins.size() && n < capacity; wi++) {
        AppWindow *w = wins[wi];
        for (int ti = 0; ti < w->tabs.count && n < capacity; ti++) {
            Tab *t = w->tabs.tabs[ti];
            for (PaneNode *leaf = pane_tree_first_leaf(t->root); leaf && n < capacity;
                 leaf = pane_tree_next_leaf(leaf)) {
                Pane *p = leaf->pane;
                if (!p) continue;
                RcHit h{w, int(wi), t, ti, leaf, p};
                RcPaneFacts f;
                f.id = p->sh.rc_id;
                f.tab_index = ti;
                f.pid = pane_pid(p);
                f.cwd = p->sh.cwd.c_str();
                f.title = p->sh.title;
                f.tab_title = t->name;
                f.user_vars = &p->uvars;
                f.status = pane_status(p);
                f.focused = hit_is_focused(h);
                if (rc_match_eval(tokens, f)) out[n++] = h;
            }
        }
    }
    return n;
}

// The parsed tree lives in req for this call only. c.match points into it, so nothing may keep
// that pointer after returning. Null input or a parse failure replies "bad json".
bool rc_dispatch_request(App *app, const char *request, RcBuf *reply) {
    RcCall c;
    c.app = app;
    c.out = reply;
    std::unique_ptr<jp_value> req = request ? jp_parse(request) : nullptr;
    if (!req) {
        rc_reply_error(c, "bad json");
        return false;
    }
    c.req = req.get();
    const char *cmd = rc_str(rc_obj_get(c.req, "cmd"), "");
    const jp_value *m = rc_payload_get(c.req, "match");
    c.match = m && m->type == JP_STR ? m->str.c_str() : nullptr;
    // Answered before the table, so it never asks for a redraw.
    if (!strcmp(cmd, "version")) {
        cmd_version(c);
        return false;
    }
    for (const Entry &e : kCommands) {
        if (strcmp(cmd, e.name) != 0) continue;
        if (e.refusal) {
            cmd_refused(c, e.refusal);
        } else {
            e.fn(c);
        }
        // Only table handlers can request a redraw, by setting c.redraw.
        return c.redraw;
    }
    rc_reply_error(c, "unknown command");
    return false;
}

// Settings from the config come first, and the command-line listen address and password are kept
// apart as overrides. rc_startup then brings the server up.
void rc_app_startup(App *app, const CmdLine &cl) {
    RcServer &srv = app->rc;
    srv.config.allow = app->config.settings.allow_remote_control;
    srv.config.password = app->config.settings.remote_control_password;
    srv.config.listen_override = cl.listen_on;
    srv.config.password_override = cl.rc_password;
    srv.pane_pty = [app](Screen *s) { return pane_pty_of_screen(app, s); };
    rc_startup(srv);
}

// The pill state is copied into every window before requests are served. The return value is what
// rc_serve_queue reports, used by the loop to decide on a paint.
bool rc_app_frame(App *app) {
    for (AppWindow *w : app_windows(app)) w->tabs.status.rc_live = app->rc.live;  // the bar's "RC ON" pill
    bool redraw = rc_serve_queue(
        app->rc, [app](const char *request, RcBuf *reply) { return rc_dispatch_request(app, request, reply); });
    rc_run_poll(app);
    return redraw;
}

// Running jobs are joined before the listener stops.
void rc_app_shutdown(App *app) {
    rc_run_join_all(app);
    rc_listener_stop(app->rc);
}
