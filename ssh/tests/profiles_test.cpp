// Saved hosts in ~/.ssh/config: the reader, the in-place writer and the init line, from
// fixture files in a temporary HOME.
#include "ssh/profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/tests/temp_dir.h"

namespace {

// The reader's cases in one file. The Include comes before any block and joins no profile. Only
// the first alias of a Host line is used. "=" works as a separator, and keywords match in any
// case. A quoted IdentityFile loses its quotes, and only the first one is kept. "#quillo-" needs
// no blank after the '#'. Forward kind X, pane 9 (past the eight panes) and the ordinary comment
// are dropped. The CRLF block of db reads without its '\r'.
TEST(SshProfilesParse, BlocksPatternsAndManagedLines) {
    const std::string text =
        "Include ~/.ssh/config.d/*\n"
        "Host web web-alias\n"
        "  HostName=web.example.org\n"
        "  USER deploy\n"
        "  Port 2222\n"
        "  IdentityFile \"~/keys/my key\"\n"
        "  IdentityFile ~/.ssh/second\n"
        "  # quillo-theme: Dracula\n"
        "  #quillo-cursor: vertical\n"
        "  # quillo-font-size: 15\n"
        "  # quillo-log: off\n"
        "  # quillo-forward-l: 8080:localhost:80\n"
        "  # quillo-forward-D: 1080\n"
        "  # quillo-forward-X: 1\n"
        "  # quillo-layout: V0.50(0,1)\n"
        "  # quillo-pane-1-cwd: /srv\n"
        "  # quillo-pane-9-cwd: /ignored\n"
        "  # quillo-hud-mem: on,3,14\n"
        "  # quillo-effects-crt: 0.5\n"
        "  # an ordinary comment\n"
        "\n"
        "Host *.internal\n"
        "  User not-for-web\n"
        "Match host db\n"
        "  User not-for-web-either\n"
        "Host db\r\n"
        "  HostName 10.0.0.5\r\n";
    std::vector<SshProfile> ps = ssh_profiles_parse(text);
    ASSERT_EQ(ps.size(), 2u);
    const SshProfile &w = ps[0];
    EXPECT_EQ(w.name, "web");
    EXPECT_EQ(w.host_name, "web.example.org");
    EXPECT_EQ(w.user, "deploy");
    EXPECT_EQ(w.port, 2222);
    EXPECT_EQ(w.identity_file, "~/keys/my key");
    EXPECT_EQ(w.theme, "Dracula");
    // "vertical" in the cursor line reads as 3, the bar shape.
    EXPECT_EQ(w.cursor_shape, 3);
    EXPECT_EQ(w.font_size, 15);
    EXPECT_EQ(w.log_mode, 2);
    ASSERT_EQ(w.forwards.size(), 2u);
    EXPECT_EQ(w.forwards[0].kind, SSH_FWD_LOCAL);
    EXPECT_EQ(w.forwards[0].address, "8080:localhost:80");
    EXPECT_EQ(w.forwards[1].kind, SSH_FWD_DYNAMIC);
    EXPECT_EQ(w.layout, "V0.50(0,1)");
    EXPECT_EQ(w.pane_dirs[1], "/srv");
    ASSERT_EQ(w.hud_lines.size(), 1u);
    EXPECT_EQ(w.hud_lines[0], std::make_pair(std::string("hud-mem"), std::string("on,3,14")));
    ASSERT_EQ(w.effects_lines.size(), 1u);
    const SshProfile &d = ps[1];
    EXPECT_EQ(d.name, "db");
    EXPECT_EQ(d.host_name, "10.0.0.5");
    EXPECT_EQ(d.user, "") << "lines of a pattern or Match block never reach a profile";
    EXPECT_EQ(d.port_or_22(), 22);
}

// 138 Host lines go in and 128 profiles come out.
TEST(SshProfilesParse, ManyHostsStopAtTheLimit) {
    std::string text;
    for (int i = 0; i < kSshProfilesMax + 10; i++) text += "Host h" + std::to_string(i) + "\n";
    EXPECT_EQ(ssh_profiles_parse(text).size(), size_t(kSshProfilesMax));
}

// Only the path is set up here; each test creates ~/.ssh itself when it needs one. The profile
// helper fills in nothing but the alias and the HostName.
class SshConfigFile : public TempDir {
   protected:
    std::string path;
    void SetUp() override {
        TempDir::SetUp();
        path = home + "/.ssh/config";
    }
    SshProfile profile(const std::string &name, const std::string &host) {
        SshProfile p;
        p.name = name;
        p.host_name = host;
        return p;
    }
};

// Each case is a whole file before and after saving "mia". Lines quillo writes are indented four
// spaces, while kept lines keep their own indentation. An existing standard option is rewritten
// where it stands, and the missing ones follow the block's last option line, before its trailing
// blank or comment lines. The managed comment lines come last, and an old managed line (theme Old)
// is replaced. A CRLF file gets CRLF lines. A missing final newline is added. A new block is
// appended after a blank line, except in a new file.
TEST_F(SshConfigFile, SaveRewritesOnlyItsBlock) {
    struct Case {
        const char *name;
        std::string before;
        std::string after;
    } cases[] = {
        {"kept option lines stay in order, fresh lines follow",
         "Host mia\n    ForwardAgent yes\n    HostName old.example\n    # quillo-theme: Old\n    ServerAliveInterval "
         "30\n",
         "Host mia\n    ForwardAgent yes\n    HostName new.example\n    ServerAliveInterval 30\n    User ana\n"
         "    Port 2222\n    # quillo-theme: Nord\n"},
        {"other blocks, Include and comments are byte for byte",
         "Include conf.d/*\n#top\nHost a\n\tHostName a.example   \nHost mia\n  HostName old\n\n# about b\nHost b\n  "
         "User x\n",
         "Include conf.d/*\n#top\nHost a\n\tHostName a.example   \nHost mia\n    HostName new.example\n    User ana\n"
         "    Port 2222\n    # quillo-theme: Nord\n\n# about b\nHost b\n  User x\n"},
        {"a Match line ends the block", "Host mia\n  HostName old\nMatch user root\n  HostName keep.example\n",
         "Host mia\n    HostName new.example\n    User ana\n    Port 2222\n    # quillo-theme: Nord\nMatch user "
         "root\n  HostName keep.example\n"},
        {"only the first IdentityFile is quillo's, replaced where it stands",
         "Host mia\n  IdentityFile ~/.ssh/first\n  IdentityFile ~/.ssh/second\n",
         "Host mia\n    IdentityFile ~/.ssh/new\n  IdentityFile ~/.ssh/second\n    HostName new.example\n    User "
         "ana\n    Port 2222\n    # quillo-theme: Nord\n"},
        {"a later HostName is dropped, an unset option goes",
         "Host mia\n  Port 2200\n  HostName a\n  HostName b\n  User old\n",
         "Host mia\n    Port 2222\n    HostName new.example\n    User ana\n    # quillo-theme: Nord\n"},
        {"a CRLF file gets CRLF lines", "Host x\r\n  User y\r\nHost mia\r\n  HostName old\r\n",
         "Host x\r\n  User y\r\nHost mia\r\n    HostName new.example\r\n    User ana\r\n    Port 2222\r\n    # "
         "quillo-theme: Nord\r\n"},
        {"a file ending without a newline", "Host mia\n  HostName old",
         "Host mia\n    HostName new.example\n    User ana\n    Port 2222\n    # quillo-theme: Nord\n"},
        {"a new host is appended", "Host a\n  User b\n",
         "Host a\n  User b\n\nHost mia\n    HostName new.example\n    User ana\n    Port 2222\n    # quillo-theme: "
         "Nord\n"},
        {"a new file", "",
         "Host mia\n    HostName new.example\n    User ana\n    Port 2222\n    # quillo-theme: Nord\n"},
    };
    for (const Case &c : cases) {
        // Every case starts from no file. An empty `before` also creates no ~/.ssh, so saving must
        // create the directory and the file.
        unlink(path.c_str());
        if (!c.before.empty()) {
            mkdir((home + "/.ssh").c_str(), 0700);
            // The file is written 0644 rather than 0600, so the mode check below shows that the
            // existing mode is kept.
            write_file(path, c.before, 0644);
        }
        SshProfile p = profile("mia", "new.example");
        p.user = "ana";
        p.port = 2222;
        p.theme = "Nord";
        // A key file is set only where the starting text has one; in every other case it stays
        // unset, and no IdentityFile line may appear.
        if (c.before.find("IdentityFile") != std::string::npos) p.identity_file = "~/.ssh/new";
        std::string info, err;
        ASSERT_TRUE(ssh_config_save(path, p, &info, &err)) << c.name << ": " << err;
        EXPECT_EQ(read_file(path), c.after) << c.name;
        EXPECT_EQ(file_mode(path), c.before.empty() ? 0600u : 0644u) << c.name << ": the mode is kept";
        // The message depends on whether a "mia" block existed before: only the appended and
        // new-file cases say "Saved".
        const bool appended = c.before.find("mia") == std::string::npos;
        EXPECT_EQ(info, appended ? "Saved 'mia' to " + path : "Updated 'mia' in " + path) << c.name;
    }
    // The directory that the new-file case created must be 0700.
    EXPECT_EQ(file_mode(home + "/.ssh"), 0700u);
}

// Save, read back and save again must give the same bytes, so the writer and the reader agree on
// every managed key. That includes a key path with a blank, which must be quoted on the way out
// and unquoted on the way in.
TEST_F(SshConfigFile, SavedProfileReadsBackAndSavesUnchanged) {
    SshProfile p = profile("box", "box.example");
    p.user = "me";
    p.identity_file = "~/.ssh/id box";
    p.cursor_shape = 4;
    p.font = "Fira Code";
    p.font_size = 14;
    p.log_dir = "/var/log/me";
    p.log_mode = 1;
    p.tab_color = "#c84a4a";
    p.init_dir = "~/src";
    p.init_cmd = "tmux attach";
    p.tab_name = "Box";
    p.layout = "H0.50(0,1)";
    p.pane_dirs[0] = "/a";
    p.pane_cmds[1] = "htop";
    p.forwards = {{SSH_FWD_REMOTE, "9000:localhost:9000"}};
    p.hud_lines = {{"hud", "on"}};
    std::string info, err;
    ASSERT_TRUE(ssh_config_save(path, p, &info, &err)) << err;
    const std::string first = read_file(path);
    std::vector<SshProfile> back = ssh_profiles_read(path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].identity_file, "~/.ssh/id box");
    EXPECT_EQ(ssh_profile_lines(back[0]), ssh_profile_lines(p));
    ASSERT_TRUE(ssh_config_save(path, back[0], &info, &err)) << err;
    EXPECT_EQ(read_file(path), first);
}

// Each case spoils one value of an otherwise valid profile. The save must fail with exactly that
// message and leave the starting file byte for byte.
TEST_F(SshConfigFile, RefusedValuesLeaveTheFileAlone) {
    const std::string before = "Host mia\n  HostName old\n";
    mkdir((home + "/.ssh").c_str(), 0700);
    write_file(path, before, 0600);
    struct Case {
        const char *name;
        void (*edit)(SshProfile &);
        const char *error;
    } cases[] = {
        {"no name", [](SshProfile &p) { p.name.clear(); }, "Name is required before saving"},
        {"line break in a command", [](SshProfile &p) { p.init_cmd = "ls\nHost evil"; },
         "Fields can't contain control characters (line breaks, tabs, escapes)"},
        {"escape in a theme", [](SshProfile &p) { p.theme = "a\033]0;x\a"; },
         "Fields can't contain control characters (line breaks, tabs, escapes)"},
        {"pattern as a name", [](SshProfile &p) { p.name = "*"; },
         "Name can't contain blanks, quotes or the patterns * ? !"},
        {"two names", [](SshProfile &p) { p.name = "mia other"; },
         "Name can't contain blanks, quotes or the patterns * ? !"},
        {"blank in a host", [](SshProfile &p) { p.host_name = "a b"; }, "Host and user can't contain blanks"},
        {"quote in a key path", [](SshProfile &p) { p.identity_file = "a\"b"; },
         "Host, user and key file can't contain a double quote"},
    };
    for (const Case &c : cases) {
        SshProfile p = profile("mia", "new.example");
        c.edit(p);
        std::string info, err;
        EXPECT_FALSE(ssh_config_save(path, p, &info, &err)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
        EXPECT_EQ(read_file(path), before) << c.name;
    }
}

// The config is a symbolic link to a file elsewhere. The save must write into the link's target
// and leave the path itself a link, which lstat checks.
TEST_F(SshConfigFile, SaveThroughALinkKeepsTheLink) {
    mkdir((home + "/.ssh").c_str(), 0700);
    const std::string real = home + "/dotfiles-ssh-config";
    write_file(real, "Host a\n", 0600);
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    std::string info, err;
    ASSERT_TRUE(ssh_config_save(path, profile("mia", "m.example"), &info, &err)) << err;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(read_file(real).find("Host mia"), std::string::npos);
}

// Deleting mia removes its Host line, its options, its managed line and its trailing blank line,
// and stops at the Match line. The 0640 mode survives, and a second delete fails because the block
// is gone.
TEST_F(SshConfigFile, DeleteRemovesOnlyThatBlock) {
    mkdir((home + "/.ssh").c_str(), 0700);
    write_file(path, "Host a\n  User x\nHost mia\n  HostName m\n  # quillo-theme: T\n\nMatch all\n  User z\nHost b\n",
               0640);
    std::string info, err;
    ASSERT_TRUE(ssh_config_delete(path, "mia", &info, &err)) << err;
    EXPECT_EQ(read_file(path), "Host a\n  User x\nMatch all\n  User z\nHost b\n");
    EXPECT_EQ(info, "Deleted 'mia' from " + path);
    EXPECT_EQ(file_mode(path), 0640u);
    EXPECT_FALSE(ssh_config_delete(path, "mia", &info, &err));
    EXPECT_EQ(err, "No stanza named 'mia' in " + path);
}

// Directories go inside single quotes, so "$(...)" and double quotes stay literal. An embedded
// single quote becomes the sequence '\''. A leading "~/" or a bare "~" stays unquoted so that it
// expands. A command is typed as given. A line break, an escape byte or an 1100-character command
// gives an empty line.
TEST(SshInitLine, QuotedForAPosixShell) {
    struct Case {
        std::string dir, cmd, line;
    } cases[] = {
        {"", "", ""},
        {"/srv/app", "", "cd '/srv/app'"},
        {"", "tmux attach", "tmux attach"},
        {"~/my projects", "ls", "cd ~/'my projects'; ls"},
        {"~", "", "cd ~"},
        {"/tmp/it's \"here\"; rm -rf x", "", "cd '/tmp/it'\\''s \"here\"; rm -rf x'"},
        {"/tmp/$(reboot)", "", "cd '/tmp/$(reboot)'"},
        {"/tmp\nrm -rf ~", "", ""},
        {"", "ls\033[201~", ""},
        {"", std::string(1100, 'x'), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(ssh_init_line(c.dir, c.cmd), c.line) << c.dir << " | " << c.cmd;
}

// A port of 0 shows no port, the same as 22.
TEST(SshDisplayTarget, PortOnlyWhenNot22) {
    EXPECT_EQ(ssh_display_target("ana", "h", 22), "ana@h");
    EXPECT_EQ(ssh_display_target("ana", "h", 2222), "ana@h:2222");
    EXPECT_EQ(ssh_display_target("", "h", 0), "h");
    EXPECT_EQ(ssh_display_target("", "h", 2200), "h:2200");
}

}  // namespace
