// Saved SSH hosts: the Host blocks of the user's own ~/.ssh/config, read into profiles, and one
// block saved or deleted in place. What quillo adds per host (looks, start-up directory and
// command, layout, forwards) lives in comment lines "    # quillo-KEY: VALUE" inside the block,
// which the OpenSSH tools ignore. Everything else in the file stays byte for byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

// At most this many profiles are read; the rest of the file is ignored.
constexpr int kSshProfilesMax = 128;
constexpr int kSshLayoutPanesMax = 8;
constexpr int kSshForwardsMax = 16;

enum SshForwardKind { SSH_FWD_LOCAL = 0, SSH_FWD_REMOTE = 1, SSH_FWD_DYNAMIC = 2 };

struct SshForward {
    int kind = SSH_FWD_LOCAL;
    std::string address;  // "[bind:]port:host:hostport" or, dynamic, "[bind:]port"
};

struct SshProfile {
    std::string name;       // the alias: the first name of the Host line
    std::string host_name;  // HostName; empty means the name is the host
    std::string user;
    std::string identity_file;  // the first IdentityFile
    int port = 0;               // 0 means 22

    std::string theme;
    int cursor_shape = 0;  // 0 inherit, 1 block, 2 underline, 3 bar, 4 blinking block
    std::string font;
    int font_size = 0;  // points; 0 or less inherits
    std::string log_dir;
    int log_mode = 0;                     // 0 inherit, 1 on, 2 off
    std::string tab_color, cursor_color;  // "#rrggbb" or empty
    std::string init_dir, init_cmd;
    std::string tab_name;
    std::string layout;
    std::string pane_dirs[kSshLayoutPanesMax], pane_cmds[kSshLayoutPanesMax];
    std::vector<SshForward> forwards;
    // The overlay ("quillo-hud...") and effects ("quillo-effects-...") lines, key and value as
    // read, written back unchanged; their meaning belongs to the monitoring and export code.
    std::vector<std::pair<std::string, std::string>> hud_lines, effects_lines;

    // What to connect to: the host name, else the alias.
    const std::string &host() const { return host_name.empty() ? name : host_name; }
    int port_or_22() const { return port > 0 ? port : 22; }
};

// ~/.ssh/config under the home directory ("" without one).
std::string ssh_config_path();

// Reads the profiles of the file at `path` (a missing or unreadable file gives none). Host
// lines with patterns make no profile; a Match line ends a block as a Host line does.
std::vector<SshProfile> ssh_profiles_read(const std::string &path);
// The same from text, for tests and fuzzing.
std::vector<SshProfile> ssh_profiles_parse(const std::string &text);

// The standard OpenSSH options quillo writes for a profile.
enum SshOption { SSH_OPT_HOSTNAME, SSH_OPT_USER, SSH_OPT_PORT, SSH_OPT_IDENTITY };
constexpr unsigned kSshAllOptions = 0xF;

// One standard option's line ("    Port 2222"), or "" when the profile leaves it unset
// (no user, port 22, no key).
std::string ssh_option_line(const SshProfile &p, SshOption o, const char *eol = "\n");
// The lines quillo writes for a profile inside its block: the standard options in `options`
// (a mask of 1 << SshOption), then the managed comment lines of what is set.
std::string ssh_profile_lines(const SshProfile &p, const char *eol = "\n", unsigned options = kSshAllOptions);

// Checks that a profile can be written without changing the file's meaning: a name and host,
// no control characters anywhere, no blanks or patterns in the alias, no quote in a value.
// Empty when fine, else the message for the form.
std::string ssh_profile_check(const SshProfile &p);

// Saves the profile into `path`: its block rewritten in place when a Host line names it (the
// first HostName, User, Port and IdentityFile lines rewritten where they stand, the managed
// comment lines after the block's last option, every other line where it was), else a new
// block appended. The file is
// replaced whole through a private temporary file and keeps its mode (0600 when new). True
// with the message for the form in `info`; false with the reason in `err`, the file untouched.
bool ssh_config_save(const std::string &path, const SshProfile &p, std::string *info, std::string *err);
// Removes the block of `name` (up to the next Host or Match line). Same files and messages.
bool ssh_config_delete(const std::string &path, const std::string &name, std::string *info, std::string *err);

// The line typed into a new remote shell to go to `dir` and run `cmd` (either may be empty),
// without the final carriage return: the directory quoted for a POSIX shell ("~/" kept
// outside the quotes so it still expands). Empty when there is nothing to type or either
// holds a control character.
std::string ssh_init_line(const std::string &dir, const std::string &cmd);

// The text shown for a host in tabs and lists: "user@host", "user@host:port", "host:port" or
// the host alone, the port only when it is not 22.
std::string ssh_display_target(const std::string &user, const std::string &host, int port);
