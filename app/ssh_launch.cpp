#include "app/ssh_launch.h"

#include <string.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_window.h"
#include "pty/prompt.h"
#include "pty/pty.h"
#include "pty/ssh.h"
#include "ssh/profiles.h"
#include "term/parser.h"
#include "ui/pane.h"
#include "ui/tabs.h"

// Shared by the frame loop and the worker: the worker writes result, res, password and target. The
// frame loop reads them only after done is true and the thread has been joined.
struct SshLaunch {
    AppWindow *win = nullptr;
    PromptPty *prompt = nullptr;  // the tab's stand-in child; this launch holds a reference
    SshTarget target;
    std::string password;  // typed into a form; wiped by the worker once tried
    std::string label;
    bool has_profile = false;
    SshProfile profile;
    std::thread worker;
    std::atomic<bool> done{false};
    SshConn *result = nullptr;
    SshOpenResult res;
};

SshLaunches::SshLaunches() = default;
SshLaunches::~SshLaunches() = default;

namespace {

// Every argument is substituted as a %s, and unused ones are empty. Text longer than 1023 bytes is
// cut by snprintf.
std::string fmt(const char *f, const std::string &a, const std::string &b = "", const std::string &c = "") {
    char buf[1024];
    snprintf(buf, sizeof buf, f, a.c_str(), b.c_str(), c.c_str());
    return buf;
}

// The host-key question, answered in the tab as ssh asks it.
bool confirm_host(PromptPty *prompt, const std::string &host, const std::string &type, const std::string &fp) {
    prompt_show(prompt, fmt("\r\nThe authenticity of host '%s' can't be established.\r\n%s key fingerprint is %s.\r\n"
                            "Are you sure you want to continue connecting (yes/no)? ",
                            host, type, fp));
    // Asks again until the answer is yes, y, no or n. A failed read counts as a refusal.
    for (;;) {
        std::string line;
        if (!prompt_read_line(prompt, &line, true)) return false;
        if (line == "yes" || line == "y") return true;
        if (line == "no" || line == "n") return false;
        prompt_show(prompt, "Please type 'yes' or 'no': ");
    }
}

void run(SshLaunch *l) {
    PromptPty *prompt = l->prompt;
    const std::string host = l->target.host;
    l->target.confirm_host = [prompt, host](const std::string &type, const std::string &fp) {
        return confirm_host(prompt, host, type, fp);
    };
    l->target.ask_password = [prompt](const std::string &question, std::string *pw) {
        prompt_show(prompt, question);
        return prompt_read_line(prompt, pw, false);
    };
    // A missing password is passed as null rather than as an empty string.
    l->target.password = l->password.empty() ? nullptr : l->password.c_str();
    l->result = ssh_open_impl(l->target, &l->res);
    // Wiped whether the open succeeded or failed. target.password is cleared as well, because it
    // pointed into this buffer.
    explicit_bzero(l->password.data(), l->password.size());
    l->password.clear();
    l->target.password = nullptr;
    // Set only after every result field is written, so the frame loop never reads a half-filled
    // result. The wake makes the loop turn and collect it.
    l->done = true;
    pty_wake_main();
}

// The pane whose child is the launch's stand-in, and its tab; null when the tab was closed.
Pane *stand_in_pane(AppWindow *w, const SshLaunch *l, Tab **tab_out) {
    TabStrip *ts = &w->tabs;
    for (int i = 0; i < ts->count; i++) {
        Tab *tab = ts->tabs[i];
        for (PaneNode *n = pane_tree_first_leaf(tab->root); n; n = pane_tree_next_leaf(n)) {
            Pty *pty = n->pane ? n->pane->sh.pty : nullptr;
            // The pane is found by the identity of its prompt child, not by position, so it is
            // found wherever it sits in this window.
            if (pty && pty->kind == PTY_PROMPT && pty->impl == l->prompt) {
                *tab_out = tab;
                return n->pane;
            }
        }
    }
    return nullptr;
}

// Truncates to n - 1 bytes and always zero-terminates.
void copy_to(char *dst, size_t n, const std::string &s) { snprintf(dst, n, "%s", s.c_str()); }

// The saved host's looks and start-up line, once connected.
void apply_profile(Tab *tab, Pane *pane, const SshProfile &p) {
    if (!p.theme.empty()) copy_to(tab->theme, sizeof tab->theme, p.theme);
    // A shape of 0 or less keeps the tab's own cursor style.
    if (p.cursor_shape > 0) tab->cursor_style = p.cursor_shape;
    if (!p.tab_color.empty()) copy_to(tab->tab_color, sizeof tab->tab_color, p.tab_color);
    if (!p.cursor_color.empty()) copy_to(tab->cursor_color, sizeof tab->cursor_color, p.cursor_color);
    // The profile's tab name is used only when the tab has no name yet.
    if (!p.tab_name.empty() && !tab->name[0]) copy_to(tab->name, sizeof tab->name, p.tab_name);
    pane_apply_tab_appearance(tab, pane);
    const std::string line = ssh_init_line(p.init_dir, p.init_cmd);
    // The carriage return is appended, which is why one byte is added to the length.
    if (!line.empty()) pty_write(pane->sh.pty, (line + "\r").data(), line.size() + 1);
}

void finish(AppWindow *w, SshLaunch *l) {
    Tab *tab = nullptr;
    Pane *pane = stand_in_pane(w, l, &tab);
    if (!l->result) {
        const std::string why = l->res.error.empty() ? "(no error message)" : l->res.error;
        fprintf(stderr, "quillo: launch ssh '%s' failed: %s\n", l->label.c_str(), why.c_str());
        if (pane) {
            prompt_show(
                l->prompt,
                fmt("\x1b[2J\x1b[H\x1b[1;31mFailed to connect to %s\x1b[0m\r\n\x1b[2;37m%s\x1b[0m\r\n", l->label, why));
            snprintf(pane->sh.title, sizeof pane->sh.title, "Failed: %s", l->label.c_str());
            pane->sh.title_dirty = 1;
        }
        return;
    }
    // Connected, but the tab is gone: nothing would own the connection, so it is closed.
    if (!pane) {
        ssh_close_impl(l->result);
        return;
    }
    Screen *s = pane->sh.screen;
    // Sized to the pane's current screen, or 80×24 without one.
    Pty *conn = pty_wrap(PTY_SSH, l->result, s ? s->cols : 80, s ? s->rows : 24);
    if (!conn) {
        ssh_close_impl(l->result);
        return;
    }
    if (s) {
        const char clear[] = "\x1b[2J\x1b[H";
        screen_feed(s, clear, sizeof clear - 1);
    }
    pane->sh.title[0] = '\0';
    pane->sh.title_dirty = 1;
    pane_replace_child(pane, conn);
    if (l->has_profile) apply_profile(tab, pane, l->profile);
    w->dirty = true;
}

// "[user@]host[:port]" as typed; false when there is no host.
bool parse_target(const std::string &text, SshProfile *p) {
    // "user@box:2222" gives user "user", host "box" and port 2222. Only the last '@' splits, and a
    // colon is read as a port only when it is the sole colon, so "fe80::1" stays whole. A port
    // that is not a number reads as 0.
    std::string rest = text;
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        p->user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(':') == colon) {
        p->port = std::atoi(rest.c_str() + colon + 1);
        rest = rest.substr(0, colon);
    }
    p->host_name = rest;
    p->name = rest;
    return !rest.empty() && rest.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

bool ssh_launch_kick(AppWindow *w, const SshProfile *profile, const std::string &label, const char *password,
                     bool activate) {
    SshLaunches &all = w->app->ssh_launches;
    // At most kSshLaunchesMax launches may wait at once, counting finished ones not yet collected.
    if (all.slots.size() >= size_t(kSshLaunchesMax)) return false;
    auto l = std::make_unique<SshLaunch>();
    l->win = w;
    l->label = label.substr(0, 127);
    if (profile) {
        l->has_profile = true;
        l->profile = *profile;
        l->target.user = profile->user;
        l->target.host = profile->host();
        l->target.port = profile->port;
        l->target.key_path = profile->identity_file;
    } else {
        // Without a profile, the label itself is the host.
        l->target.host = l->label;
    }
    if (password && *password) l->password = password;

    l->prompt = prompt_new();
    Pty *stand_in = pty_wrap(PTY_PROMPT, l->prompt, 0, 0);
    if (!stand_in) {
        prompt_release(l->prompt);
        return false;
    }
    prompt_retain(l->prompt);  // the launch's own reference; the Pty holds the other
    char err[256] = "";
    // An empty error text from tab_open_attached is reported as the tab limit.
    Tab *tab = tab_open_attached(&w->tabs, w->renderer, w->width, w->height, stand_in, activate, err, sizeof err);
    if (!tab) {
        fprintf(stderr, "quillo: cannot open a tab for %s: %s\n", l->label.c_str(), *err ? err : "16 tabs open");
        prompt_release(l->prompt);
        return false;
    }
    const int port = profile ? profile->port_or_22() : 22;
    tab->ssh.host = l->target.host;
    tab->ssh.user = l->target.user;
    tab->ssh.port = port;
    tab->ssh.display = ssh_display_target(l->target.user, l->target.host, port);
    if (profile && !profile->tab_name.empty()) copy_to(tab->name, sizeof tab->name, profile->tab_name);
    Pane *pane = tab->active ? tab->active->pane : nullptr;
    // The worker's target gets the new pane's size, so the remote terminal starts at the size the
    // pane shows.
    if (pane && pane->sh.screen) {
        l->target.cols = pane->sh.screen->cols;
        l->target.rows = pane->sh.screen->rows;
        snprintf(pane->sh.title, sizeof pane->sh.title, "Connecting to %s", tab->ssh.display.c_str());
    }
    prompt_show(l->prompt, fmt("\x1b[2J\x1b[H\x1b[1;36mConnecting to %s...\x1b[0m\r\n\x1b[2;37m(handshake in "
                               "progress)\x1b[0m\r\n",
                               tab->ssh.display));
    // Taken before the unique_ptr moves into slots. The record stays at the same heap address, so
    // the worker's pointer stays valid.
    SshLaunch *raw = l.get();
    try {
        // std::thread throws std::system_error when no thread can be started.
        raw->worker = std::thread(run, raw);
    } catch (const std::system_error &) {
        explicit_bzero(raw->password.data(), raw->password.size());
        prompt_release(raw->prompt);
        return false;
    }
    all.slots.push_back(std::move(l));
    w->plus_menu_open = false;
    w->dirty = true;
    return true;
}

bool ssh_launch_open(AppWindow *w, const std::string &what) {
    // An exact saved-profile name wins. Anything else is parsed as a typed target, with the whole
    // text as the label.
    for (const SshProfile &p : ssh_profiles_read(ssh_config_path()))
        if (p.name == what) return ssh_launch_kick(w, &p, p.name, nullptr, true);
    SshProfile typed;
    if (!parse_target(what, &typed)) {
        fprintf(stderr, "quillo: no host in '%s'\n", what.c_str());
        return false;
    }
    return ssh_launch_kick(w, &typed, what, nullptr, true);
}

void ssh_launch_collect(AppWindow *w) {
    auto &slots = w->app->ssh_launches.slots;
    for (auto it = slots.begin(); it != slots.end();) {
        SshLaunch *l = it->get();
        // Only this window's finished launches are handled. Others wait for their own window's
        // call.
        if (l->win != w || !l->done) {
            ++it;
            continue;
        }
        // Joined before finish, so the worker's writes are complete. Afterwards the launch's
        // prompt reference is dropped, and erase destroys the record.
        l->worker.join();
        finish(w, l);
        prompt_release(l->prompt);
        it = slots.erase(it);
    }
}

// Busy while any launch, finished or not, is still in the list.
bool ssh_launch_busy(const App *app) { return !app->ssh_launches.slots.empty(); }

void ssh_launches_abandon(App *app) {
    for (auto &l : app->ssh_launches.slots) {
        // A finished launch has no pane to take its connection, so the connection is closed.
        if (l->done) {
            l->worker.join();
            if (l->result) ssh_close_impl(l->result);
            prompt_release(l->prompt);
            continue;
        }
        // A handshake cannot be interrupted; the thread ends with it and frees nothing it does
        // not own. Its record is let go with it.
        l->worker.detach();
        l.release();
    }
    // Released entries are null, so clearing frees only the records of finished launches.
    app->ssh_launches.slots.clear();
}
