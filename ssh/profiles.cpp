/*
 * Reads and rewrites an OpenSSH client config, turning each plain Host block into an SshProfile
 * and writing profiles back. lines_of keeps every line with its own ending, and split_line
 * classifies each one. Parsing takes the first HostName, User, Port and IdentityFile of a block,
 * plus comments beginning "quillo-", which carry settings OpenSSH ignores. Saving streams the
 * file: it rewrites the matching block's standard options in place, regenerates its quillo
 * comments before the block's trailing blank lines, or appends a new block. Deleting drops a
 * block. Both go through write_config, which keeps the file mode.
 */
#include "ssh/profiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/paths.h"

namespace {

// Field sizes: values are cut to these many bytes.
constexpr size_t kNameMax = 127, kHostMax = 255, kUserMax = 95, kPathMax = 4095, kShortMax = 63, kLineMax = 255,
                 kColorMax = 15, kAddressMax = 159;

// Only space and tab separate words; line endings are stripped separately in split_line.
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One line of the file, split as OpenSSH reads it.
struct ConfigLine {
    std::string keyword;  // lower case; empty for blank lines and comments
    std::string value;    // after the blanks and "=" that follow the keyword, trailing blanks cut
    bool comment = false;
    std::string comment_text;  // after "#" and blanks
};

ConfigLine split_line(const std::string &raw) {
    ConfigLine l;
    // Trailing blanks and CR/LF are stripped first, then leading blanks. An all-blank line returns
    // the empty ConfigLine, so its keyword is empty and comment is false.
    size_t i = 0, n = raw.size();
    while (n > 0 && (blank(raw[n - 1]) || raw[n - 1] == '\r' || raw[n - 1] == '\n')) n--;
    while (i < n && blank(raw[i])) i++;
    if (i == n) return l;
    if (raw[i] == '#') {
        l.comment = true;
        i++;
        while (i < n && blank(raw[i])) i++;
        l.comment_text = raw.substr(i, n - i);
        return l;
    }
    // The keyword ends at a blank or "=", and any run of both is skipped. So "Port=22", "Port 22"
    // and "Port = 22" all give keyword "port" and value "22".
    size_t k = i;
    while (k < n && !blank(raw[k]) && raw[k] != '=') k++;
    l.keyword = lower(raw.substr(i, k - i));
    while (k < n && (blank(raw[k]) || raw[k] == '=')) k++;
    l.value = raw.substr(k, n - k);
    return l;
}

// A Host line may list several names; only the first counts as the block's name.
std::string first_token(const std::string &v) {
    size_t e = 0;
    while (e < v.size() && !blank(v[e])) e++;
    return v.substr(0, e);
}

// A value OpenSSH would read between double quotes loses them.
std::string unquote(const std::string &v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

// Empty, negated and wildcard names describe groups of hosts, so such blocks are not offered as
// profiles and cannot be saved under.
bool is_pattern(const std::string &name) {
    return name.empty() || name[0] == '!' || name.find_first_of("*?") != std::string::npos;
}

// rfind at position 0 is a prefix test.
bool managed_comment(const ConfigLine &l) { return l.comment && l.comment_text.rfind("quillo-", 0) == 0; }

// Unknown words keep the previous shape. "vertical" and "block-blink" map to 3 and 4, so
// cursor_word writes them back as "bar" and "blink".
int cursor_from_word(const std::string &w, int old) {
    if (w == "block") return 1;
    if (w == "underline") return 2;
    if (w == "bar" || w == "vertical") return 3;
    if (w == "blink" || w == "block-blink") return 4;
    return old;
}

const char *cursor_word(int shape) {
    switch (shape) {
        case 1: return "block";
        case 2: return "underline";
        case 3: return "bar";
        case 4: return "blink";
        default: return nullptr;
    }
}

// "quillo-KEY: VALUE" inside a block.
void apply_managed(SshProfile &p, const std::string &text) {
    // Text without a colon is ignored. The key is what lies between "quillo-" and the first colon;
    // the value is the rest, with leading blanks skipped. Example: "quillo-font-size: 14" gives
    // key "font-size" and value "14".
    size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    const std::string key = text.substr(7, colon - 7);  // after "quillo-"
    size_t v = colon + 1;
    while (v < text.size() && blank(text[v])) v++;
    const std::string val = text.substr(v);
    if (key == "theme")
        p.theme = cut(val, kShortMax);
    else if (key == "cursor")
        p.cursor_shape = cursor_from_word(val, p.cursor_shape);
    else if (key == "font")
        p.font = cut(val, kPathMax);
    else if (key == "font-size")
        p.font_size = std::atoi(val.c_str());
    else if (key == "log-dir")
        p.log_dir = cut(val, kPathMax);
    else if (key == "log")
        p.log_mode = val == "on" ? 1 : val == "off" ? 2 : p.log_mode;
    else if (key == "color")
        p.tab_color = cut(val, kColorMax);
    else if (key == "cursor-color")
        p.cursor_color = cut(val, kColorMax);
    else if (key == "init-cwd")
        p.init_dir = cut(val, kLineMax);
    else if (key == "init-cmd")
        p.init_cmd = cut(val, kLineMax);
    else if (key == "name")
        p.tab_name = cut(val, kNameMax);
    else if (key == "layout")
        p.layout = cut(val, kLineMax);
    else if (key.size() == 9 && key.rfind("forward-", 0) == 0) {
        // Keys forward-L, forward-R and forward-D (either case of the letter) each add one
        // forward, up to kSshForwardsMax. Other letters and empty values are ignored.
        const char k = char(std::toupper(static_cast<unsigned char>(key[8])));
        const int kind = k == 'L' ? SSH_FWD_LOCAL : k == 'R' ? SSH_FWD_REMOTE : k == 'D' ? SSH_FWD_DYNAMIC : -1;
        if (kind >= 0 && !val.empty() && p.forwards.size() < size_t(kSshForwardsMax))
            p.forwards.push_back({kind, cut(val, kAddressMax)});
    } else if (key.size() == 10 && key.rfind("pane-", 0) == 0 && key[5] >= '0' && key[5] < '0' + kSshLayoutPanesMax &&
               key[6] == '-') {
        // Keys pane-N-cwd and pane-N-cmd take a single digit N below kSshLayoutPanesMax. Example:
        // "pane-2-cmd" has length 10, and key[5] - '0' gives index 2.
        const int n = key[5] - '0';
        if (key.compare(7, 3, "cwd") == 0) p.pane_dirs[n] = cut(val, kLineMax);
        if (key.compare(7, 3, "cmd") == 0) p.pane_cmds[n] = cut(val, kLineMax);
    } else if (key.rfind("hud", 0) == 0) {
        // hud and effects- keys are kept whole with their values, so ssh_profile_lines writes them
        // back under the same key.
        p.hud_lines.emplace_back(key, cut(val, kLineMax));
    } else if (key.rfind("effects-", 0) == 0) {
        p.effects_lines.emplace_back(key, cut(val, kLineMax));
    }
}

// The file as lines, each with its own line ending, so untouched lines go back byte for byte.
std::vector<std::string> lines_of(const std::string &text) {
    // A last line without a newline is kept as it is, so a file not ending in one round-trips.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find('\n', i);
        e = e == std::string::npos ? text.size() : e + 1;
        out.push_back(text.substr(i, e - i));
        i = e;
    }
    return out;
}

// A missing file counts as success, with exists false and the text left empty. Any other open
// failure returns false and leaves errno for the caller's message.
bool read_whole(const std::string &path, std::string *text, bool *exists) {
    std::ifstream in(path, std::ios::binary);
    *exists = bool(in);
    if (!in) return errno == ENOENT;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// A Match line also ends the previous block, even though it never becomes a profile.
bool starts_block(const ConfigLine &l) { return l.keyword == "host" || l.keyword == "match"; }

// Replaces the file, keeping its mode (0600 for a new one).
bool write_config(const std::string &path, const std::string &text, std::string *err) {
    struct stat st;
    // Only permission bits are kept from an existing file.
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    size_t slash = path.rfind('/');
    char e[256];
    // A path with no slash, or one directly under "/", skips making directories.
    if (slash != std::string::npos && slash > 0) {
        // ~/.ssh itself must stay private for OpenSSH to trust what is in it.
        if (!make_private_dirs(path.substr(0, slash), e)) {
            *err = e;
            return false;
        }
    }
    if (!file_replace(path, text, mode, e)) {
        *err = e;
        return false;
    }
    return true;
}

// Any byte below 0x20 (tab and line breaks included) or DEL counts. A line break in a value would
// start a new config line.
bool has_control(const std::string &s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// A standard option's value, quoted when it has blanks.
std::string option_value(const std::string &v) {
    // Only space and tab trigger quoting. ssh_profile_check keeps double quotes out of the values
    // written this way.
    return v.find_first_of(" \t") == std::string::npos ? v : "\"" + v + "\"";
}

}  // namespace

// Empty when home_dir gives nothing, which ssh_profiles_read turns into no profiles.
std::string ssh_config_path() {
    std::string home = home_dir();
    return home.empty() ? "" : home + "/.ssh/config";
}

std::vector<SshProfile> ssh_profiles_parse(const std::string &text) {
    std::vector<SshProfile> out;
    // current tells whether lines belong to a profile being filled. It is reset at every Host or
    // Match line, so options under Match blocks and pattern Host blocks are ignored.
    bool current = false;
    for (const std::string &raw : lines_of(text)) {
        ConfigLine l = split_line(raw);
        if (starts_block(l)) {
            current = false;
            if (l.keyword == "match") continue;
            std::string name = cut(first_token(l.value), kNameMax);
            if (is_pattern(name)) continue;
            // At kSshProfilesMax profiles, parsing stops altogether.
            if (out.size() >= size_t(kSshProfilesMax)) break;
            out.emplace_back();
            out.back().name = name;
            current = true;
            continue;
        }
        if (!current) continue;
        SshProfile &p = out.back();
        if (l.comment) {
            if (managed_comment(l)) apply_managed(p, l.comment_text);
        } else if (l.keyword == "hostname") {
            if (p.host_name.empty()) p.host_name = cut(unquote(l.value), kHostMax);
        } else if (l.keyword == "user") {
            if (p.user.empty()) p.user = cut(unquote(l.value), kUserMax);
        } else if (l.keyword == "port") {
            // Negative or non-numeric ports become 0, which means unset and lets a later Port line
            // fill it.
            if (p.port == 0) p.port = std::max(0, std::atoi(l.value.c_str()));
        } else if (l.keyword == "identityfile") {
            if (p.identity_file.empty()) p.identity_file = cut(unquote(l.value), kPathMax);
        }
    }
    return out;
}

std::vector<SshProfile> ssh_profiles_read(const std::string &path) {
    std::string text;
    bool exists = false;
    if (path.empty() || !read_whole(path, &text, &exists)) return {};
    return ssh_profiles_parse(text);
}

std::string ssh_option_line(const SshProfile &p, SshOption o, const char *eol) {
    auto line = [&](const char *k, const std::string &v) {
        // Standard options are indented four spaces and end with the file's own line ending.
        return std::string("    ") + k + " " + option_value(v) + eol;
    };
    switch (o) {
        case SSH_OPT_HOSTNAME: return line("HostName", p.host());
        // User and IdentityFile write nothing when empty, and Port writes nothing when 0 or 22;
        // HostName is always written.
        case SSH_OPT_USER: return p.user.empty() ? "" : line("User", p.user);
        case SSH_OPT_PORT: return p.port > 0 && p.port != 22 ? line("Port", std::to_string(p.port)) : "";
        case SSH_OPT_IDENTITY: return p.identity_file.empty() ? "" : line("IdentityFile", p.identity_file);
    }
    return "";
}

// options is a bit set over SshOption that chooses which standard lines to emit. Managed comments
// follow in a fixed order with empty values skipped, and pane lines appear only when a layout is
// set.
std::string ssh_profile_lines(const SshProfile &p, const char *eol, unsigned options) {
    std::string o;
    auto managed = [&](const std::string &k, const std::string &v) {
        if (!v.empty()) o += "    # quillo-" + k + ": " + v + eol;
    };
    for (SshOption opt : {SSH_OPT_HOSTNAME, SSH_OPT_USER, SSH_OPT_PORT, SSH_OPT_IDENTITY})
        if (options & (1u << opt)) o += ssh_option_line(p, opt, eol);
    managed("theme", p.theme);
    if (const char *w = cursor_word(p.cursor_shape)) managed("cursor", w);
    managed("font", p.font);
    if (p.font_size > 0) managed("font-size", std::to_string(p.font_size));
    managed("log-dir", p.log_dir);
    if (p.log_mode == 1 || p.log_mode == 2) managed("log", p.log_mode == 1 ? "on" : "off");
    managed("color", p.tab_color);
    managed("cursor-color", p.cursor_color);
    managed("init-cwd", p.init_dir);
    managed("init-cmd", p.init_cmd);
    for (const SshForward &f : p.forwards) {
        const char *k = f.kind == SSH_FWD_REMOTE ? "R" : f.kind == SSH_FWD_DYNAMIC ? "D" : "L";
        managed(std::string("forward-") + k, f.address);
    }
    managed("name", p.tab_name);
    if (!p.layout.empty()) {
        managed("layout", p.layout);
        for (int i = 0; i < kSshLayoutPanesMax; i++) {
            managed("pane-" + std::to_string(i) + "-cwd", p.pane_dirs[i]);
            managed("pane-" + std::to_string(i) + "-cmd", p.pane_cmds[i]);
        }
    }
    for (const auto &kv : p.hud_lines) managed(kv.first, kv.second);
    for (const auto &kv : p.effects_lines) managed(kv.first, kv.second);
    return o;
}

// Returns the first problem as a message, or empty when the profile can be written. The name goes
// unquoted onto the Host line, so blanks and quotes are refused there.
std::string ssh_profile_check(const SshProfile &p) {
    if (p.name.empty()) return "Name is required before saving";
    if (p.host().empty()) return "Host is required before saving";
    if (p.name.find_first_of(" \t\"") != std::string::npos || is_pattern(p.name))
        return "Name can't contain blanks, quotes or the patterns * ? !";
    for (const std::string *v : {&p.host_name, &p.user, &p.identity_file})
        if (v->find('"') != std::string::npos) return "Host, user and key file can't contain a double quote";
    if (p.host_name.find_first_of(" \t") != std::string::npos || p.user.find_first_of(" \t") != std::string::npos)
        return "Host and user can't contain blanks";
    std::vector<const std::string *> all = {&p.name,     &p.host_name, &p.user,      &p.identity_file, &p.theme,
                                            &p.font,     &p.log_dir,   &p.tab_color, &p.cursor_color,  &p.init_dir,
                                            &p.init_cmd, &p.tab_name,  &p.layout};
    for (int i = 0; i < kSshLayoutPanesMax; i++) all.push_back(&p.pane_dirs[i]), all.push_back(&p.pane_cmds[i]);
    for (const SshForward &f : p.forwards) all.push_back(&f.address);
    for (const auto &kv : p.hud_lines) all.push_back(&kv.second);
    for (const auto &kv : p.effects_lines) all.push_back(&kv.second);
    for (const std::string *v : all)
        if (has_control(*v)) return "Fields can't contain control characters (line breaks, tabs, escapes)";
    return "";
}

bool ssh_config_save(const std::string &path, const SshProfile &p, std::string *info, std::string *err) {
    // Nothing is read or written when the profile fails its checks.
    if (std::string why = ssh_profile_check(p); !why.empty()) {
        *err = why;
        return false;
    }
    std::string text;
    bool exists = false;
    if (!read_whole(path, &text, &exists)) {
        *err = "Can't open " + path + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> lines = lines_of(text);
    // The file's own line ending for the lines we add.
    const char *eol =
        !lines.empty() && lines[0].size() >= 2 && lines[0].compare(lines[0].size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\n";

    std::string out;
    bool found = false, in_target = false;
    unsigned placed = 0;  // the standard options already written in place
    std::string pending;  // blank and comment lines at the end of the target block so far
    // Writes the managed comments and any standard options not placed in the block, then the held
    // blank and comment lines. New lines thus land before the gap that separates the next block.
    auto end_target = [&] {
        out += ssh_profile_lines(p, eol, kSshAllOptions & ~placed) + pending;
        pending.clear();
        in_target = false;
    };
    for (const std::string &raw : lines) {
        ConfigLine l = split_line(raw);
        if (starts_block(l)) {
            if (in_target) end_target();
            // Only the first Host whose first name equals p.name is the target. A line without a
            // trailing newline gets one, since lines will follow it.
            if (!found && l.keyword == "host" && first_token(l.value) == p.name) {
                found = in_target = true;
                out += raw;
                if (raw.back() != '\n') out += eol;
                continue;
            }
        }
        if (!in_target) {
            out += raw;
            continue;
        }
        // Old quillo comments are dropped, because end_target writes them fresh at the end of the
        // block.
        if (managed_comment(l)) continue;
        const int opt = l.keyword == "hostname"       ? SSH_OPT_HOSTNAME
                        : l.keyword == "user"         ? SSH_OPT_USER
                        : l.keyword == "port"         ? SSH_OPT_PORT
                        : l.keyword == "identityfile" ? SSH_OPT_IDENTITY
                                                      : -1;
        if (opt >= 0 && !(placed & (1u << opt))) {
            // The first line of a standard option is quillo's and is rewritten where it
            // stands (OpenSSH takes the first value, and tries keys in file order).
            placed |= 1u << opt;
            std::string line = ssh_option_line(p, SshOption(opt), eol);
            // An empty option line, such as one for a cleared User, removes that option from the
            // file.
            if (!line.empty()) {
                out += pending + line;
                pending.clear();
            }
            continue;
        }
        // Later HostName, User and Port lines would never be read; further keys are the user's.
        if (opt >= 0 && opt != SSH_OPT_IDENTITY) continue;
        // Blank lines and comments wait in pending until a keyword line follows, so the ones at
        // the end of the block stay after the regenerated lines.
        if (l.keyword.empty()) {
            pending += raw;
        } else {
            out += pending + raw;
            pending.clear();
        }
        // A line missing its newline (the last line of the file) gets eol in whichever buffer took
        // it.
        if (raw.back() != '\n') (l.keyword.empty() ? pending : out) += eol;
    }
    // The target block may run to the end of the file.
    if (in_target) end_target();
    if (found) {
        if (!write_config(path, out, err)) return false;
        *info = "Updated '" + p.name + "' in " + path;
        return true;
    }
    // No block matched. The text is copied unchanged, given a final newline if it lacked one, and
    // a new block is appended after one blank line (none for an empty file).
    out = text;
    if (!out.empty() && out.back() != '\n') out += eol;
    out += std::string(out.empty() ? "" : eol) + "Host " + p.name + eol + ssh_profile_lines(p, eol, kSshAllOptions);
    if (!write_config(path, out, err)) return false;
    *info = "Saved '" + p.name + "' to " + path;
    return true;
}

bool ssh_config_delete(const std::string &path, const std::string &name, std::string *info, std::string *err) {
    if (name.empty()) {
        *err = "Pick a saved host first";
        return false;
    }
    std::string text;
    bool exists = false;
    // Deleting from a missing file is an error, unlike saving, which creates it.
    if (!read_whole(path, &text, &exists) || !exists) {
        *err = "Can't open " + path + ": " + strerror(exists ? errno : ENOENT);
        return false;
    }
    std::string out;
    std::string blanks;  // blank lines not yet copied: they go with the block they come before
    bool found = false, in_target = false;
    for (const std::string &raw : lines_of(text)) {
        ConfigLine l = split_line(raw);
        // in_target is recomputed at every Host or Match line, so the block runs until the next
        // one, and only the first matching Host is removed.
        if (starts_block(l)) in_target = !found && l.keyword == "host" && first_token(l.value) == name;
        if (in_target) {
            found = true;
            blanks.clear();  // the blank line that set the block apart goes with it
            continue;
        }
        // Comments are not held back, so a comment directly above the deleted Host line stays in
        // the file.
        if (l.keyword.empty() && !l.comment) {
            blanks += raw;
            continue;
        }
        out += blanks + raw;
        blanks.clear();
    }
    // Blank lines at the very end of the file are written back only when nothing matched, and that
    // case returns before writing.
    if (!found) out += blanks;
    if (!found) {
        *err = "No stanza named '" + name + "' in " + path;
        return false;
    }
    if (!write_config(path, out, err)) return false;
    *info = "Deleted '" + name + "' from " + path;
    return true;
}

// Builds a shell line that changes to dir and then runs cmd, which goes in unquoted. dir is
// single-quoted, with each ' turned into '\'', and a leading ~/ stays outside the quotes so the
// shell still expands it. Example: "~/my docs" and "ls" give: cd ~/'my docs'; ls
std::string ssh_init_line(const std::string &dir, const std::string &cmd) {
    if (has_control(dir) || has_control(cmd)) return "";
    auto quote = [](const std::string &s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string line;
    if (!dir.empty()) {
        if (dir == "~")
            line = "cd ~";
        else if (dir.rfind("~/", 0) == 0)
            line = "cd ~/" + (dir.size() > 2 ? quote(dir.substr(2)) : "");
        else
            line = "cd " + quote(dir);
    }
    if (!cmd.empty()) line += (line.empty() ? "" : "; ") + cmd;
    // A line over 1022 bytes gives an empty string, as control characters in either part do.
    return line.size() > 1022 ? "" : line;
}

// Gives user@host, with :port added only for a positive port other than 22. Example: "me", "h",
// 2222 gives "me@h:2222".
std::string ssh_display_target(const std::string &user, const std::string &host, int port) {
    std::string t = user.empty() ? host : user + "@" + host;
    if (port > 0 && port != 22) t += ":" + std::to_string(port);
    return t;
}
