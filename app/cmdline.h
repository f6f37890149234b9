// The command line: options, their defaults and clamps, and the usage text.
#pragma once

#include <cstdio>
#include <string>

struct PersistedStartup;

constexpr int kMinCols = 20;
constexpr int kMinRows = 5;
// Upper bounds that keep the window-size arithmetic (columns × cell width) far from overflow;
// the window is fitted to the monitor afterwards anyway.
constexpr int kMaxCols = 10000;
constexpr int kMaxRows = 10000;
constexpr float kMinOpacity = 0.2f;
constexpr float kMaxOpacity = 1.0f;
constexpr size_t kListenOnMax = 511;  // bytes of a socket path
constexpr size_t kCmdRcPasswordMax = 127;

struct CmdLine {
    std::string font;  // a font file, or "embedded:" and a built-in font's name; "" = none
    bool font_given = false;
    int size = 20;         // the renderer keeps it within its own bounds
    int cols = 100;        // at least 20
    int rows = 30;         // at least 5
    int padding = 6;       // within [0, 64]
    float opacity = 1.0f;  // within [0.2, 1.0]
    bool undecorated = false;
    std::string listen_on;    // remote-control socket path, without "unix:"
    std::string rc_password;  // remote-control password
    bool headless = false;
};

// What the program does after the command line: the values are the exit statuses.
enum CmdLineOutcome {
    CMDLINE_RUN = -1,     // go on and start
    CMDLINE_HELP = 0,     // usage printed
    CMDLINE_BAD_ARG = 2,  // "unknown arg: %s" printed, then the usage
};

// The usage text without its final newline.
extern const char kUsageText[];

// Prints the usage text and one newline.
void cmdline_print_usage(FILE *out);

// True when the first argument is exactly "@": the rest goes to the remote-control client and
// no window is made.
bool cmdline_is_client(int argc, char **argv);

// Reads the arguments after argv[0] left to right into `cl`. "--help"/"-h" prints the usage to
// `out`; an unknown argument, or an option whose value is missing, prints "unknown arg: %s" to
// `err` and the usage to `out`. The password's bytes in argv are overwritten once copied, so
// it does not stay readable in the process's command line.
CmdLineOutcome cmdline_parse(int argc, char **argv, CmdLine *cl, FILE *out = stdout, FILE *err = stderr);

// Lets the configuration file's start-up values compete with the command line: a configured
// font is used only when "--font" was not given; a configured size and padding replace the
// command line's.
void cmdline_merge_persisted(CmdLine *cl, const PersistedStartup &p);
