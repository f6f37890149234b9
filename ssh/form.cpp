/*
 * Keeps the SSH form's state in step with the user's edits and the config file. Each text field is
 * edited at a byte caret kept on UTF-8 character boundaries. Insert, backspace, delete-forward and
 * clone call capture first, which pushes the old text onto the field's undo stack and empties
 * redo; ssh_form_undo moves entries between the two stacks. Clearing, applying a host and
 * submitting wipe field bytes with explicit_bzero before dropping them. Save, delete and clone
 * build or read a profile, call the config-file code, then reread the saved hosts so that selected
 * indexes the fresh list.
 */
#include "ssh/form.h"

#include <string.h>

#include <cstdlib>

namespace {

// Wipes a string's bytes before it lets them go (a password, or an undo entry of one).
void wipe(std::string &s) {
    // explicit_bzero is used so the zeroing cannot be dropped as a dead store; clear() then only
    // resets the length.
    explicit_bzero(s.data(), s.size());
    s.clear();
}

// Leaves a field empty with no history. Each stack entry is wiped before the vectors drop it,
// because clear() alone would release the bytes unzeroed.
void wipe_field(SshFormText &t) {
    wipe(t.text);
    for (std::string &u : t.undo) wipe(u);
    for (std::string &r : t.redo) wipe(r);
    t.undo.clear();
    t.redo.clear();
    t.caret = 0;
}

// A UTF-8 continuation byte has the form 10xxxxxx; stepping back over such bytes finds the first
// byte of a character. Example: 0xA9 & 0xC0 gives 0x80, so it is a continuation.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Records the field's text before a change: pushed unless equal to the top; the redo stack
// empties; a full stack drops its oldest entry.
void capture(SshFormText &t) {
    // If the text equals the top entry, nothing changed since the last capture, so a second entry
    // would only add an undo step that does nothing.
    if (t.undo.empty() || t.undo.back() != t.text) {
        // At kSshUndoDepth (64) entries the oldest is wiped and erased from the front, so the
        // stack never grows past 64.
        if (t.undo.size() >= kSshUndoDepth) {
            wipe(t.undo.front());
            t.undo.erase(t.undo.begin());
        }
        t.undo.push_back(t.text);
    }
    // A new edit makes the redo history unreachable, so it is wiped even when the push above was
    // skipped.
    for (std::string &r : t.redo) wipe(r);
    t.redo.clear();
}

// The longest prefix of `s` within `max` bytes that ends on a character boundary.
std::string cut_utf8(std::string s, size_t max) {
    if (s.size() <= max) return s;
    // Starts at byte `max`, the first byte to be cut, and backs up while it is a continuation
    // byte, so a character straddling the limit is dropped whole. Example: "abé" (é is C3 A9) with
    // max 3: s[3] is A9, so n becomes 2 and the result is "ab".
    size_t n = max;
    while (n > 0 && continuation(s[n])) n--;
    s.resize(n);
    return s;
}

}  // namespace

void ssh_form_set(SshForm *f, int field, const std::string &text) {
    // Out-of-range field indexes are ignored. The text is cut to the field's limit and the caret
    // moves to its end. No undo entry is recorded here.
    if (field < 0 || field >= SSH_FIELD_COUNT) return;
    SshFormText &t = f->fields[field];
    t.text = cut_utf8(text, kSshFieldMax[field]);
    t.caret = t.text.size();
}

void ssh_form_clear(SshForm *f, const std::string &path) {
    // Wiping first keeps a previous password and its undo history from surviving into the fresh
    // form.
    for (SshFormText &t : f->fields) wipe_field(t);
    ssh_form_set(f, SSH_FIELD_PORT, "22");
    if (const char *u = getenv("USER")) ssh_form_set(f, SSH_FIELD_USER, u);
    f->focus = SSH_FIELD_NAME;
    f->selected = -1;
    f->extras = SshProfile{};
    f->error.clear();
    f->info.clear();
    f->path = path;
    // An empty path or an unreadable file gives an empty list of saved hosts.
    f->saved = ssh_profiles_read(path);
}

void ssh_form_apply_profile(SshForm *f, int index) {
    if (index < 0 || index >= int(f->saved.size())) return;
    const SshProfile p = f->saved[size_t(index)];
    for (SshFormText &t : f->fields) wipe_field(t);
    ssh_form_set(f, SSH_FIELD_NAME, p.name);
    ssh_form_set(f, SSH_FIELD_HOST, p.host());
    ssh_form_set(f, SSH_FIELD_PORT, std::to_string(p.port_or_22()));
    if (!p.user.empty()) ssh_form_set(f, SSH_FIELD_USER, p.user);
    ssh_form_set(f, SSH_FIELD_KEY, p.identity_file);
    ssh_form_set(f, SSH_FIELD_INIT_DIR, p.init_dir);
    ssh_form_set(f, SSH_FIELD_INIT_CMD, p.init_cmd);
    ssh_form_set(f, SSH_FIELD_TAB_NAME, p.tab_name);
    ssh_form_set(f, SSH_FIELD_LOG_DIR, p.log_dir);
    // extras keeps every setting the form has no text box for, such as theme, forwards and layout,
    // so ssh_form_profile can carry them back into a save.
    f->extras = p;
    f->selected = index;
    f->error.clear();
}

SshProfile ssh_form_profile(const SshForm *f) {
    // Starts from extras so the applied host's non-text settings pass through; the text fields
    // then overwrite the rest. The password field is never part of the profile.
    SshProfile p = f->extras;
    auto text = [f](int field) { return f->fields[field].text; };
    p.name = text(SSH_FIELD_NAME);
    p.host_name = text(SSH_FIELD_HOST);
    // atoi gives 0 for text that is not a number, so "abc", "0" and "70000" all become 22, while
    // "2222" stays 2222.
    const int port = std::atoi(text(SSH_FIELD_PORT).c_str());
    p.port = port > 0 && port <= 65535 ? port : 22;
    p.user = text(SSH_FIELD_USER);
    p.identity_file = text(SSH_FIELD_KEY);
    p.init_dir = text(SSH_FIELD_INIT_DIR);
    p.init_cmd = text(SSH_FIELD_INIT_CMD);
    p.tab_name = text(SSH_FIELD_TAB_NAME);
    p.log_dir = text(SSH_FIELD_LOG_DIR);
    return p;
}

bool ssh_form_submit(SshForm *f, SshProfile *profile, std::string *label, std::string *password) {
    if (f->fields[SSH_FIELD_HOST].text.empty()) {
        f->error = "Host is required";
        f->focus = SSH_FIELD_HOST;
        return false;
    }
    *profile = ssh_form_profile(f);
    *label = profile->name.empty() ? profile->host_name : profile->name;
    *password = f->fields[SSH_FIELD_PASSWORD].text;
    // After the password is copied out, the field and its undo and redo entries are wiped so the
    // form does not keep it.
    wipe_field(f->fields[SSH_FIELD_PASSWORD]);
    f->error.clear();
    return true;
}

bool ssh_form_save(SshForm *f) {
    SshProfile p = ssh_form_profile(f);
    // Checked here as well as in ssh_profile_check so that focus can move to the field at fault.
    if (p.name.empty()) {
        f->error = "Name is required before saving";
        f->focus = SSH_FIELD_NAME;
        return false;
    }
    if (f->fields[SSH_FIELD_HOST].text.empty()) {
        f->error = "Host is required before saving";
        f->focus = SSH_FIELD_HOST;
        return false;
    }
    std::string info, err;
    // ssh_config_save runs its own checks (blanks, quotes, control characters) and reports them
    // through err.
    if (!ssh_config_save(f->path, p, &info, &err)) {
        f->error = err;
        return false;
    }
    f->info = info;
    f->error.clear();
    // Rereading gives the file's order after an append. The new index is found by name; the last
    // match wins, and it is -1 if there is none.
    f->saved = ssh_profiles_read(f->path);
    f->selected = -1;
    for (size_t i = 0; i < f->saved.size(); i++)
        if (f->saved[i].name == p.name) f->selected = int(i);
    return true;
}

bool ssh_form_delete(SshForm *f) {
    // A valid selection wins over the typed name, so editing the name field before Delete still
    // removes the selected block.
    const std::string name = f->selected >= 0 && f->selected < int(f->saved.size()) ? f->saved[size_t(f->selected)].name
                                                                                    : f->fields[SSH_FIELD_NAME].text;
    std::string info, err;
    if (!ssh_config_delete(f->path, name, &info, &err)) {
        f->error = err;
        return false;
    }
    // Clearing resets info, so the success message is set after it.
    ssh_form_clear(f, f->path);
    f->info = info;
    return true;
}

bool ssh_form_clone(SshForm *f) {
    const std::string name = f->fields[SSH_FIELD_NAME].text;
    if (name.empty()) {
        f->error = "Pick a saved host first to clone";
        return false;
    }
    auto taken = [f](const std::string &n) {
        for (const SshProfile &p : f->saved)
            if (p.name == n) return true;
        return false;
    };
    std::string copy = name + "-copy";
    // Tries NAME-copy, then NAME-copy-2 up to NAME-copy-999, against the saved hosts only.
    // Example: with web-copy and web-copy-2 saved, cloning web gives web-copy-3.
    for (int i = 2; taken(copy) && i <= 999; i++) copy = name + "-copy-" + std::to_string(i);
    // Captured so the rename can be undone, since ssh_form_set records nothing itself.
    capture(f->fields[SSH_FIELD_NAME]);
    ssh_form_set(f, SSH_FIELD_NAME, copy);
    // Deselected so that a later Delete goes by the new name instead of removing the source host.
    f->selected = -1;
    f->focus = SSH_FIELD_NAME;
    f->error.clear();
    f->info = "Cloned '" + name + "' \xe2\x86\x92 '" + copy + "'. Edit and Save to commit.";
    return true;
}

void ssh_form_insert(SshForm *f, const std::string &text) {
    SshFormText &t = f->fields[f->focus];
    std::string clean;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    // room is the number of bytes left before the field's limit; min keeps the subtraction from
    // wrapping below zero.
    const size_t room = kSshFieldMax[f->focus] - std::min(kSshFieldMax[f->focus], t.text.size());
    clean = cut_utf8(clean, room);
    // If nothing is left to insert, no undo entry is recorded.
    if (clean.empty()) return;
    capture(t);
    t.text.insert(t.caret, clean);
    t.caret += clean.size();
}

void ssh_form_backspace(SshForm *f) {
    SshFormText &t = f->fields[f->focus];
    if (t.caret == 0) return;
    capture(t);
    // Steps back over continuation bytes to the character's first byte, so one press removes a
    // whole multi-byte character.
    size_t start = t.caret - 1;
    while (start > 0 && continuation(t.text[start])) start--;
    t.text.erase(start, t.caret - start);
    t.caret = start;
}

void ssh_form_delete_forward(SshForm *f) {
    SshFormText &t = f->fields[f->focus];
    if (t.caret >= t.text.size()) return;
    capture(t);
    // Moves past the continuation bytes that follow, so the whole character at the caret is
    // erased.
    size_t end = t.caret + 1;
    while (end < t.text.size() && continuation(t.text[end])) end++;
    t.text.erase(t.caret, end - t.caret);
}

void ssh_form_move_caret(SshForm *f, int delta) {
    SshFormText &t = f->fields[f->focus];
    // Each unit of delta moves one whole character. The loops stop at either end, and the rest of
    // delta is ignored.
    for (; delta < 0 && t.caret > 0; delta++) {
        t.caret--;
        while (t.caret > 0 && continuation(t.text[t.caret])) t.caret--;
    }
    for (; delta > 0 && t.caret < t.text.size(); delta--) {
        t.caret++;
        while (t.caret < t.text.size() && continuation(t.text[t.caret])) t.caret++;
    }
}

void ssh_form_undo(SshForm *f, int direction) {
    SshFormText &t = f->fields[f->focus];
    // Undo takes from undo and pushes the current text onto redo; any direction of 0 or more is
    // redo and does the reverse.
    std::vector<std::string> &from = direction < 0 ? t.undo : t.redo;
    std::vector<std::string> &to = direction < 0 ? t.redo : t.undo;
    if (from.empty()) return;
    if (to.size() >= kSshUndoDepth) {
        wipe(to.front());
        to.erase(to.begin());
    }
    to.push_back(t.text);
    // The restored text is cut to the field's limit again and the caret goes to its end. The
    // popped entry is wiped before it is removed.
    t.text = cut_utf8(from.back(), kSshFieldMax[f->focus]);
    wipe(from.back());
    from.pop_back();
    t.caret = t.text.size();
}

int ssh_form_find(const SshForm *f, const std::string &label, const std::string &host, int port,
                  const std::string &user) {
    // An exact name match comes first; host and port are tried only when no name matches.
    for (size_t i = 0; i < f->saved.size(); i++)
        if (f->saved[i].name == label) return int(i);
    const int want_port = port > 0 ? port : 22;
    for (size_t i = 0; i < f->saved.size(); i++) {
        const SshProfile &p = f->saved[i];
        if (p.host() != host || p.port_or_22() != want_port) continue;
        // A user mismatch rules out a host only when both sides name a user. The first match in
        // file order is returned.
        if (!p.user.empty() && !user.empty() && p.user != user) continue;
        return int(i);
    }
    return -1;
}
