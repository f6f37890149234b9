// SSH tabs that appear at once: the tab opens with a stand-in child (pty/prompt.h) that shows
// the handshake's progress and asks what it must (an unknown host's key, a password) while a
// worker thread connects; the frame loop then puts the connection in the stand-in's place, or
// leaves the reason on the tab's screen.
#pragma once

#include <list>
#include <memory>
#include <string>

struct App;
struct AppWindow;
struct SshProfile;
struct SshLaunch;

// At most this many connections are made at once.
constexpr int kSshLaunchesMax = 16;

// The connections being made, owned by the App.
struct SshLaunches {
    std::list<std::unique_ptr<SshLaunch>> slots;
    SshLaunches();
    ~SshLaunches();
};

// Opens an SSH tab in `w` for `profile` (a saved host, or null) named `label` (the host itself
// without a profile) and starts connecting. `password` may be null; it is wiped once tried.
// False when 16 connections are already being made or no tab could be opened.
bool ssh_launch_kick(AppWindow *w, const SshProfile *profile, const std::string &label, const char *password,
                     bool activate);
// Opens a saved host of ~/.ssh/config by its name, else the text as "[user@]host[:port]".
bool ssh_launch_open(AppWindow *w, const std::string &what);
// One frame's collection: each finished connection takes its tab's place, or its tab shows why
// it failed. A connection whose tab was closed meanwhile is closed.
void ssh_launch_collect(AppWindow *w);
// True while connections are being made (the frame loop keeps turning for them).
bool ssh_launch_busy(const App *app);
// At exit: connections still being made are abandoned (their threads end on their own).
void ssh_launches_abandon(App *app);
