// The SSH form's model over a real ~/.ssh/config in a temporary HOME: editing with undo,
// Connect, Save, Delete and Clone, and what each leaves in the file.
#include "ssh/form.h"

#include <gtest/gtest.h>

#include "base/tests/temp_dir.h"

namespace {

// Each test starts from a real config holding one block, "mia" with HostName, User, Port 2200 and
// one managed theme line, and from a form cleared over that file, so `saved` already lists that
// one host.
class SshFormTest : public TempDir {
   protected:
    std::string path;
    SshForm f;
    void SetUp() override {
        TempDir::SetUp();
        mkdir((home + "/.ssh").c_str(), 0700);
        path = home + "/.ssh/config";
        write_file(path, "Host mia\n    HostName mia.example\n    User ana\n    Port 2200\n    # quillo-theme: nord\n",
                   0600);
        // Set before the form is cleared: the cleared form fills its user field from USER, and the
        // first test expects "someone" there.
        setenv("USER", "someone", 1);
        ssh_form_clear(&f, path);
    }
    // The focus is set first so that the insert lands in that field; later bare calls to
    // ssh_form_insert or ssh_form_backspace go to the field typed last.
    void type(int field, const std::string &text) {
        f.focus = field;
        ssh_form_insert(&f, text);
    }
};

// ssh_form_find matches on host, port and user, not on the name: "other" still finds index 0 when
// all three agree, and a different port (22) or user ("bob") gives -1.
TEST_F(SshFormTest, ClearedFormAndAppliedHost) {
    EXPECT_EQ(f.fields[SSH_FIELD_PORT].text, "22");
    EXPECT_EQ(f.fields[SSH_FIELD_USER].text, "someone");
    ASSERT_EQ(f.saved.size(), 1u);
    ssh_form_apply_profile(&f, 0);
    EXPECT_EQ(f.selected, 0);
    EXPECT_EQ(f.fields[SSH_FIELD_NAME].text, "mia");
    EXPECT_EQ(f.fields[SSH_FIELD_HOST].text, "mia.example");
    EXPECT_EQ(f.fields[SSH_FIELD_PORT].text, "2200");
    EXPECT_EQ(ssh_form_profile(&f).theme, "nord") << "what the form does not show is kept";
    EXPECT_EQ(ssh_form_find(&f, "other", "mia.example", 2200, "ana"), 0);
    EXPECT_EQ(ssh_form_find(&f, "other", "mia.example", 22, ""), -1);
    EXPECT_EQ(ssh_form_find(&f, "other", "mia.example", 2200, "bob"), -1);
}

// Traced: "example.org" has the caret at 11; moving -4 puts it at 7, before ".org"; backspace
// takes the 'e', and the two-byte é goes in its place. A step of -1 then moves over both bytes of
// é, so delete-forward removes the whole character.
TEST_F(SshFormTest, EditingUndoAndLimits) {
    type(SSH_FIELD_HOST, "exam\x1bple\n.org");
    EXPECT_EQ(f.fields[SSH_FIELD_HOST].text, "example.org") << "controls are dropped";
    ssh_form_move_caret(&f, -4);
    ssh_form_backspace(&f);
    ssh_form_insert(&f, "\xc3\xa9");  // é
    EXPECT_EQ(f.fields[SSH_FIELD_HOST].text, "exampl\xc3\xa9.org");
    ssh_form_move_caret(&f, -1);
    ssh_form_delete_forward(&f);
    EXPECT_EQ(f.fields[SSH_FIELD_HOST].text, "exampl.org") << "a whole character goes";
    ssh_form_undo(&f, -1);
    EXPECT_EQ(f.fields[SSH_FIELD_HOST].text, "exampl\xc3\xa9.org");
    // One undo goes back to "exampl.org" and one redo forward again, which shows that redo follows
    // an undo.
    ssh_form_undo(&f, -1);
    ssh_form_undo(&f, +1);
    EXPECT_EQ(f.fields[SSH_FIELD_HOST].text, "exampl\xc3\xa9.org");

    ssh_form_set(&f, SSH_FIELD_PORT, "");
    // Forty nines are typed into an emptied field and only fifteen are kept; that number is no
    // valid port, so the profile falls back to 22.
    type(SSH_FIELD_PORT, std::string(40, '9'));
    EXPECT_EQ(f.fields[SSH_FIELD_PORT].text, std::string(15, '9')) << "the field holds what it can";
    EXPECT_EQ(ssh_form_profile(&f).port, 22) << "a port that is no port means 22";

    // Each single insert is its own undo step, so 100 of them push the history past its depth, and
    // it stays at kSshUndoDepth.
    for (int i = 0; i < 100; i++) type(SSH_FIELD_INIT_CMD, "x");
    EXPECT_EQ(f.fields[SSH_FIELD_INIT_CMD].undo.size(), kSshUndoDepth);
}

// Submitting without a host fails and moves the focus to the field that needs filling. The
// backspace and re-insert put a "2" back, so the password's undo history has entries for submit to
// wipe.
TEST_F(SshFormTest, ConnectHandsOutThePasswordAndWipesIt) {
    SshProfile p;
    std::string label, pw;
    EXPECT_FALSE(ssh_form_submit(&f, &p, &label, &pw));
    EXPECT_EQ(f.error, "Host is required");
    EXPECT_EQ(f.focus, SSH_FIELD_HOST);

    type(SSH_FIELD_HOST, "box.example");
    type(SSH_FIELD_PASSWORD, "hunter2");
    ssh_form_backspace(&f);
    ssh_form_insert(&f, "2");
    ASSERT_TRUE(ssh_form_submit(&f, &p, &label, &pw));
    EXPECT_EQ(label, "box.example");
    EXPECT_EQ(pw, "hunter2");
    EXPECT_EQ(f.fields[SSH_FIELD_PASSWORD].text, "");
    EXPECT_TRUE(f.fields[SSH_FIELD_PASSWORD].undo.empty()) << "no copy of it is left for undo";
    EXPECT_EQ(p.host_name, "box.example");
}

// The save rewrites the existing block (hence "Updated") and adds the start-up directory, while
// the theme the form never shows is kept. The password is never written. Cloning only fills the
// form; the copy's Save appends a block and reports "Saved".
TEST_F(SshFormTest, SaveCloneAndDelete) {
    ssh_form_apply_profile(&f, 0);
    type(SSH_FIELD_PASSWORD, "never-saved");
    f.focus = SSH_FIELD_INIT_DIR;
    ssh_form_insert(&f, "~/src");
    ASSERT_TRUE(ssh_form_save(&f)) << f.error;
    EXPECT_EQ(f.info, "Updated 'mia' in " + path);
    const std::string saved = read_file(path);
    EXPECT_EQ(saved.find("never-saved"), std::string::npos);
    EXPECT_NE(saved.find("    # quillo-init-cwd: ~/src\n"), std::string::npos);
    EXPECT_NE(saved.find("    # quillo-theme: nord\n"), std::string::npos);

    ASSERT_TRUE(ssh_form_clone(&f));
    EXPECT_EQ(f.fields[SSH_FIELD_NAME].text, "mia-copy");
    EXPECT_EQ(f.info, "Cloned 'mia' \xe2\x86\x92 'mia-copy'. Edit and Save to commit.");
    EXPECT_EQ(read_file(path), saved) << "nothing is written until Save";
    ASSERT_TRUE(ssh_form_save(&f));
    EXPECT_EQ(f.info, "Saved 'mia-copy' to " + path);
    ssh_form_apply_profile(&f, 0);
    // "mia-copy" now exists, so a second clone of mia counts on to "mia-copy-2".
    ASSERT_TRUE(ssh_form_clone(&f));
    EXPECT_EQ(f.fields[SSH_FIELD_NAME].text, "mia-copy-2");

    // Index 1 is the appended copy. Deleting it must leave the file byte for byte as it was before
    // the clone, the separating blank line included.
    ssh_form_apply_profile(&f, 1);
    ASSERT_TRUE(ssh_form_delete(&f));
    EXPECT_EQ(f.info, "Deleted 'mia-copy' from " + path);
    EXPECT_EQ(read_file(path), saved);
    EXPECT_EQ(f.saved.size(), 1u);

    // With the form cleared there is neither a name to save under nor a selected host to clone.
    ssh_form_clear(&f, path);
    EXPECT_FALSE(ssh_form_save(&f));
    EXPECT_EQ(f.error, "Name is required before saving");
    EXPECT_FALSE(ssh_form_clone(&f));
    EXPECT_EQ(f.error, "Pick a saved host first to clone");
}

}  // namespace
