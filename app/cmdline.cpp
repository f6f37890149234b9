/*
 * Turns the program's arguments into a CmdLine whose fields start at the header's defaults.
 * cmdline_is_client is checked first and diverts the "@" form to the remote-control client.
 * cmdline_parse walks the options left to right, clamping numbers as it stores them, and returns
 * either CMDLINE_RUN or an outcome that doubles as the exit status after printing. A repeated
 * option overwrites the earlier value. cmdline_merge_persisted runs after parsing, because it
 * needs font_given to know whether the configured font may replace the command line's.
 */
#include "app/cmdline.h"

#include <string.h>

#include <cstring>

#include "app/settings.h"

const char kUsageText[] =
    "quillo \xe2\x80\x94 terminal emulator\n"
    "Usage: quillo [--font PATH] [--size N] [--cols N] [--rows N]\n"
    "  --font PATH     path to a .ttf / .otf / .ttc monospace font\n"
    "  --size N        font size in points (default 20)\n"
    "  --cols N        initial cols (default 100)\n"
    "  --rows N        initial rows (default 30)\n"
    "  --padding N     inset around the grid in pixels (default 6)\n"
    "  --opacity F     window opacity 0.2..1.0 (default 1.0)\n"
    "  --undecorated   hide the native title bar\n"
    "  --listen-on P   enable remote control on socket P (unix:/path)\n"
    "  --rc-password W require encrypted+authenticated remote control\n"
    "  --headless      run with a hidden window (RC + screenshot still\n"
    "                  work; nothing shows on screen, takes no input)\n"
    "\n"
    "Remote control (quillo @ COMMAND ...; needs remote control enabled):\n"
    "  quillo @ ls                       list windows/tabs/panes (JSON)\n"
    "  quillo @ send-text 'cmd\\n'         type into the active pane\n"
    "  quillo @ get-text                 dump the active pane's text\n"
    "  quillo @ screenshot --output P    save a pane PNG\n"
    "  quillo @ launch / split / focus-tab / close-tab / set-colors\n"
    "  add --to unix:/path to target a specific instance;\n"
    "  add -m id:N | title:S | cwd:S | all to match panes.\n"
    "\n"
    "Keys (Cmd on macOS, Ctrl on Linux/Windows):\n"
    "  Cmd + T           open a new tab (local shell)\n"
    "  Cmd + Shift + T   open an SSH tab (user@host[:port])\n"
    "  Cmd + W           close the current tab\n"
    "  Cmd + 1..9        switch to tab N\n"
    "  Cmd + [ / ]       prev / next tab\n"
    "  Cmd + + / - / 0   grow/shrink/reset font size\n"
    "  Shift + PgUp/PgDn scroll through history\n"
    "  Mouse wheel       scroll through history\n"
    "  Cmd + C / V       copy selection / paste";

// The flush makes the text appear even when the caller exits with the returned status right after
// and `out` is fully buffered.
void cmdline_print_usage(FILE *out) {
    fputs(kUsageText, out);
    fputc('\n', out);
    fflush(out);
}

// The argc test keeps argv[1] in bounds; "@" counts only as the very first argument, so "quillo
// --size 10 @" is parsed as normal options.
bool cmdline_is_client(int argc, char **argv) { return argc >= 2 && strcmp(argv[1], "@") == 0; }

// Below the range gives lo and above it gives hi; for example clamp_int(5, 20, 10000) is 20 and
// clamp_int(99999, 20, 10000) is 10000.
static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The error line is flushed before the usage is printed, so it comes first when both streams share
// a terminal.
static CmdLineOutcome bad_arg(const char *arg, FILE *out, FILE *err) {
    fprintf(err, "unknown arg: %s\n", arg);
    fflush(err);
    cmdline_print_usage(out);
    return CMDLINE_BAD_ARG;
}

// "--help" anywhere stops the walk at once, with the options before it already stored. A value is
// taken from the next argument whatever it looks like, so "--font --size" makes "--size" the font
// path.
CmdLineOutcome cmdline_parse(int argc, char **argv, CmdLine *cl, FILE *out, FILE *err) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            cmdline_print_usage(out);
            return CMDLINE_HELP;
        }
        if (strcmp(a, "--undecorated") == 0) {
            cl->undecorated = true;
            continue;
        }
        if (strcmp(a, "--headless") == 0) {
            cl->headless = true;
            continue;
        }
        // This list must name every option handled in the chain below; the chain's last branch
        // assumes "--rc-password" without testing it.
        bool takes_value = strcmp(a, "--font") == 0 || strcmp(a, "--size") == 0 || strcmp(a, "--cols") == 0 ||
                           strcmp(a, "--rows") == 0 || strcmp(a, "--padding") == 0 || strcmp(a, "--opacity") == 0 ||
                           strcmp(a, "--listen-on") == 0 || strcmp(a, "--rc-password") == 0;
        // An option whose value is missing counts as unknown.
        if (!takes_value || i + 1 >= argc) return bad_arg(a, out, err);
        // The pre-increment consumes the value, so the loop does not see it again as an option.
        char *v = argv[++i];

        if (strcmp(a, "--font") == 0) {
            cl->font = v;
            cl->font_given = true;
        } else if (strcmp(a, "--size") == 0) {
            // The size is stored unclamped.
            cl->size = settings_read_int(v);
        } else if (strcmp(a, "--cols") == 0) {
            // For example "--cols 5" stores 20 and "--cols 50000" stores 10000.
            cl->cols = clamp_int(settings_read_int(v), kMinCols, kMaxCols);
        } else if (strcmp(a, "--rows") == 0) {
            cl->rows = clamp_int(settings_read_int(v), kMinRows, kMaxRows);
        } else if (strcmp(a, "--padding") == 0) {
            cl->padding = settings_clamp_padding(settings_read_int(v));
        } else if (strcmp(a, "--opacity") == 0) {
            // For example "0.1" gives 0.2, "3" gives 1.0 and "0.5" is kept.
            double o = settings_read_decimal(v);
            // Written so that text that is not a number (NaN) lands on the lower bound.
            cl->opacity = o <= kMaxOpacity ? (o >= kMinOpacity ? float(o) : kMinOpacity)
                                           : (o > kMaxOpacity ? kMaxOpacity : kMinOpacity);
        } else if (strcmp(a, "--listen-on") == 0) {
            // "unix:/tmp/q" is stored as "/tmp/q"; a path without the prefix is kept as given.
            // strnlen caps the copy at 511 bytes.
            if (strncmp(v, "unix:", 5) == 0) v += 5;
            cl->listen_on.assign(v, strnlen(v, kListenOnMax));
        } else {  // --rc-password
            // The earlier value goes through settings_wipe before it is replaced, so a repeated
            // option keeps only the last password.
            settings_wipe(&cl->rc_password);
            size_t n = strlen(v);
            // At most 127 bytes are kept, but `n` is the full length, so the whole argument is
            // zeroed even when it is longer than the copy.
            cl->rc_password.assign(v, n < kCmdRcPasswordMax ? n : kCmdRcPasswordMax);
            // Anyone on the machine can read a process's command line; the copy above is
            // the one the program uses.
            explicit_bzero(v, n);
        }
    }
    // CMDLINE_RUN is -1, which no exit status uses, so callers can tell "start" from "exit now".
    return CMDLINE_RUN;
}

// The configured size and padding are copied as they are, without the clamps applied to the
// command-line values.
void cmdline_merge_persisted(CmdLine *cl, const PersistedStartup &p) {
    if (p.font_path_given && !cl->font_given) cl->font = p.font_path;
    if (p.font_size_given) cl->size = p.font_size;
    if (p.padding_given) cl->padding = p.padding;
}
