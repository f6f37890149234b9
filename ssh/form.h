// The SSH form's model: the editable copy of a saved host (its text fields with their own undo
// and redo), the saved hosts to pick from, and what Connect, Save, Delete and Clone do with
// them. No drawing and no window: the window's modal screen shows it and feeds it keys.
#pragma once

#include <string>
#include <vector>

#include "ssh/profiles.h"

enum SshFormField {
    SSH_FIELD_NAME,
    SSH_FIELD_HOST,
    SSH_FIELD_PORT,
    SSH_FIELD_USER,
    SSH_FIELD_PASSWORD,
    SSH_FIELD_KEY,
    SSH_FIELD_INIT_DIR,
    SSH_FIELD_INIT_CMD,
    SSH_FIELD_TAB_NAME,
    SSH_FIELD_LOG_DIR,
    SSH_FIELD_COUNT
};

// Bytes each field holds (its capacity less the terminator).
constexpr size_t kSshFieldMax[SSH_FIELD_COUNT] = {127, 255, 15, 95, 255, 511, 255, 255, 127, 4095};
constexpr size_t kSshUndoDepth = 64;

struct SshFormText {
    std::string text;
    size_t caret = 0;  // byte offset, on a character boundary
    std::vector<std::string> undo, redo;
};

struct SshForm {
    SshFormText fields[SSH_FIELD_COUNT];
    int focus = SSH_FIELD_NAME;
    std::vector<SshProfile> saved;  // the hosts of ~/.ssh/config, as last read
    int selected = -1;              // index into saved, -1 for none
    SshProfile extras;              // what the form does not edit as text, kept from the applied host
    std::string error, info;
    std::string path;  // the ssh config file
};

// Empty fields, port "22", the user from USER, nothing selected, no undo; reads the saved hosts.
void ssh_form_clear(SshForm *f, const std::string &path);
// Fills the fields from a saved host and selects it.
void ssh_form_apply_profile(SshForm *f, int index);
// The host the form describes (the port 22 when the text is not a positive number).
SshProfile ssh_form_profile(const SshForm *f);

// Connect: false with the error line set when the host is missing. Otherwise the profile, the
// tab's label (the name, else the host) and the password to connect with are handed out, and
// the form's copy of the password is wiped.
bool ssh_form_submit(SshForm *f, SshProfile *profile, std::string *label, std::string *password);
// Save into the config file (in place or appended); reads the hosts again and selects it.
bool ssh_form_save(SshForm *f);
// Delete the selected (or named) host's block; the form is cleared.
bool ssh_form_delete(SshForm *f);
// Keeps the fields under a new name "NAME-copy" (or "-copy-2" ...) no saved host has.
bool ssh_form_clone(SshForm *f);

// Editing the focused field. Each change first records the field's text for undo.
void ssh_form_insert(SshForm *f, const std::string &text);  // control characters dropped
void ssh_form_backspace(SshForm *f);
void ssh_form_delete_forward(SshForm *f);
void ssh_form_move_caret(SshForm *f, int delta);  // whole characters
void ssh_form_set(SshForm *f, int field, const std::string &text);
// Undo (direction -1) or redo (+1) of the focused field.
void ssh_form_undo(SshForm *f, int direction);
// Finds a saved host for an SSH tab: by name, else by host, port and (when both have one) user.
int ssh_form_find(const SshForm *f, const std::string &label, const std::string &host, int port,
                  const std::string &user);
