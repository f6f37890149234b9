// The in-process SSH connection against a real OpenSSH server on loopback: host keys,
// the authentication cascade, the remote shell's terminal, input and output without loss.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "pty/prompt.h"
#include "pty/pty.h"
#include "pty/ssh.h"
#include "pty/tests/sshd.h"
#include "pty/tests/test_env.h"

namespace {

// Keeps the setuid, setgid and sticky bits as well as the permissions. When stat fails it returns
// mode_t(-1), which can never equal 0600.
mode_t file_mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Each test gets a fresh home and its own sshd. SSH_AUTH_SOCK is unset so that no agent from the
// surrounding session offers keys. When the server cannot start, the test is skipped with the
// reason sshd gave.
class Ssh : public TempHome {
   protected:
    LoopbackSshd sshd;

    void SetUp() override {
        TempHome::SetUp();
        unsetenv("SSH_AUTH_SOCK");
        std::string why = sshd.start(extra_config());
        if (!why.empty()) GTEST_SKIP() << why;
    }
    // Text added to the server's configuration. It is called from SetUp, so by then a subclass
    // override such as SshKbdint's is already in effect.
    virtual std::string extra_config() { return ""; }

    SshTarget target(const char *password = nullptr) {
        SshTarget t;
        t.user = kSshTestUser;
        t.host = "127.0.0.1";
        t.port = sshd.port;
        t.password = password;
        return t;
    }

    // Opens after confirming the host key the server shows, as a user would.
    Pty *open_confirmed(SshTarget t, SshOpenResult *res) {
        // Only an unknown_host result leads to a second attempt, this time with the fingerprint
        // the server just showed. Any other failure returns null and leaves the details in `res`.
        SshConn *c = ssh_open_impl(t, res);
        if (!c && res->status == SshOpenStatus::unknown_host) {
            t.accept_fingerprint = res->fingerprint;
            c = ssh_open_impl(t, res);
        }
        return c ? pty_wrap(PTY_SSH, c, t.cols, t.rows) : nullptr;
    }

    std::string known_hosts() { return read_file(home + "/.ssh/known_hosts"); }
};

// The first open stops at the question and reports the key's type and fingerprint without writing
// known_hosts. A fingerprint other than the one shown still counts as unanswered.
TEST_F(Ssh, UnknownHostIsAskedThenLearnedPrivately) {
    SshTarget t = target(sshd.password.c_str());
    SshOpenResult res;
    EXPECT_EQ(ssh_open_impl(t, &res), nullptr);
    ASSERT_EQ(res.status, SshOpenStatus::unknown_host) << res.error;
    EXPECT_EQ(res.fingerprint, sshd.host_fingerprint());
    EXPECT_EQ(res.key_type, "ssh-ed25519");
    EXPECT_EQ(known_hosts(), "") << "nothing is learned before the user confirms";

    t.accept_fingerprint = "SHA256:not-the-one-shown";
    EXPECT_EQ(ssh_open_impl(t, &res), nullptr);
    EXPECT_EQ(res.status, SshOpenStatus::unknown_host);

    t.accept_fingerprint = res.fingerprint;
    SshConn *c = ssh_open_impl(t, &res);
    ASSERT_NE(c, nullptr) << res.error;
    ssh_close_impl(c);
    // The host is stored in bracketed "[host]:port" form, since the server is not on the default
    // port, and the file is private (0600).
    EXPECT_NE(known_hosts().find("[127.0.0.1]:" + std::to_string(sshd.port)), std::string::npos);
    EXPECT_EQ(file_mode_of(home + "/.ssh/known_hosts"), 0600);

    // Known now: no question.
    t.accept_fingerprint.clear();
    c = ssh_open_impl(t, &res);
    ASSERT_NE(c, nullptr) << res.error;
    ssh_close_impl(c);
}

// The key is learned once, then the server's key is replaced both with another ed25519 key and
// with an ecdsa key. Both opens fail outright even with the new fingerprint accepted, and
// known_hosts keeps the original entry.
TEST_F(Ssh, ChangedKeyOrOtherTypeIsRefused) {
    SshOpenResult res;
    Pty *p = open_confirmed(target(sshd.password.c_str()), &res);
    ASSERT_NE(p, nullptr) << res.error;
    pty_close(p);
    const std::string learned = known_hosts();

    struct Case {
        const char *type;
    } cases[] = {{"ed25519"}, {"ecdsa"}};
    for (const Case &k : cases) {
        sshd.replace_host_key(k.type);
        SshTarget t = target(sshd.password.c_str());
        t.accept_fingerprint = sshd.host_fingerprint();  // even a confirmation does not override
        EXPECT_EQ(ssh_open_impl(t, &res), nullptr) << k.type;
        EXPECT_EQ(res.status, SshOpenStatus::failed) << k.type;
        EXPECT_EQ(res.error, "host key for 127.0.0.1 changed — refusing to connect") << k.type;
        EXPECT_EQ(known_hosts(), learned) << k.type;
    }
}

// `stty size` prints rows before columns, so the 100x30 target shows up as "30 100". After the
// resize, 132x40 shows up as "40 132".
TEST_F(Ssh, RemoteShellHasTheTerminalEnvironmentAndSize) {
    SshOpenResult res;
    SshTarget t = target(sshd.password.c_str());
    t.cols = 100;
    t.rows = 30;
    Pty *p = open_confirmed(t, &res);
    ASSERT_NE(p, nullptr) << res.error;
    std::string out;
    pty_write(p, "echo \"@@$TERM|$COLORTERM|$TERM_PROGRAM|$(stty size)@@\"\n", 56);
    EXPECT_TRUE(drain_for(p, out, "@@xterm-256color|truecolor|quillo|30 100@@")) << out;

    p->cols = 132;
    p->rows = 40;
    pty_apply_winsize(p);
    out.clear();
    const char resize_cmd[] = "echo \"@@$(stty size)@@\"\n";
    pty_write(p, resize_cmd, sizeof resize_cmd - 1);
    EXPECT_TRUE(drain_for(p, out, "@@40 132@@")) << out;

    const char bye[] = "exit\n";
    pty_write(p, bye, sizeof bye - 1);
    EXPECT_TRUE(drain_to_end(p, out));
    pty_close(p);
}

// Printable bytes from ' ' to '~', seeded with 7 so every run is the same. In raw mode with echo
// off, head reads exactly the 1048576 pasted bytes. Its cksum has to match the one computed
// locally over the same bytes.
TEST_F(Ssh, PasteAndFloodArriveWholeAndInOrder) {
    SshOpenResult res;
    Pty *p = open_confirmed(target(sshd.password.c_str()), &res);
    ASSERT_NE(p, nullptr) << res.error;

    // A 1 MiB paste into a raw terminal, checked on the far side.
    std::string paste(1u << 20, ' ');
    std::mt19937 rng(7);
    for (char &ch : paste) ch = char(' ' + rng() % 95);
    std::string out;
    const char raw[] = "stty raw -echo; head -c 1048576 | cksum; stty sane\n";
    pty_write(p, raw, sizeof raw - 1);
    usleep(300 * 1000);  // let stty take effect before the bytes arrive
    pty_write(p, paste.data(), paste.size());
    std::string want;
    {
        std::string path = root + "/paste";
        std::ofstream(path, std::ios::binary) << paste;
        FILE *f = popen(("cksum < " + path).c_str(), "r");
        char buf[128] = "";
        if (f && fgets(buf, sizeof buf, f)) want = buf;
        if (f) pclose(f);
        // Only the first line of the local cksum output is kept, the "checksum length" pair, which
        // is what the remote prints.
        want = want.substr(0, want.find('\n'));
    }
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(drain_for(p, out, want, 60000)) << out.substr(0, 400);

    // Output far larger than the ring, taken slowly: the remote is held back, nothing is lost.
    out.clear();
    // The split quotes keep the echoed command line from containing "@@done@@", so only the
    // command's own output can match it.
    const char flood[] = "seq 1 200000; echo @@don''e@@\n";
    pty_write(p, flood, sizeof flood - 1);
    // The output is taken in small 4096-byte pieces, so the ring fills and the remote side has to
    // wait.
    static char buf[4096];
    double until = test_now_ms() + 60000;
    // The marker is looked for with "\r\n" because the remote terminal turns each newline into CR
    // LF; strip_cr undoes this before the lines are compared.
    while (!contains(out, "@@done@@\r\n") && test_now_ms() < until) {
        size_t n = pty_take(p, buf, sizeof buf);
        out.append(buf, n);
        if (n == 0) pty_wait_output(p, 50);
    }
    std::string lines = strip_cr(out);
    std::string expect;
    for (int i = 1; i <= 200000; i++) expect += std::to_string(i) + "\n";
    // This is a search rather than an equality check, because the output also holds the echoed
    // command and the prompt.
    EXPECT_NE(lines.find(expect), std::string::npos) << "every line, in order";
    pty_close(p);
}

// Once the server stops, the pane's output has to reach its end. A later write must go through
// without failing the test.
TEST_F(Ssh, ServerGoingAwayEndsThePane) {
    SshOpenResult res;
    Pty *p = open_confirmed(target(sshd.password.c_str()), &res);
    ASSERT_NE(p, nullptr) << res.error;
    std::string out;
    const char hello[] = "echo @@up@@\n";
    pty_write(p, hello, sizeof hello - 1);
    ASSERT_TRUE(drain_for(p, out, "@@up@@\r\n"));
    sshd.stop();
    EXPECT_TRUE(drain_to_end(p, out));
    pty_write(p, hello, sizeof hello - 1);  // writing to an ended connection is harmless
    pty_close(p);
}

// The host is learned first, and a passphrase-protected key is added to the server's
// authorized_keys. The Password field doubles as the key's passphrase, and the ".pub" path also
// succeeds.
TEST_F(Ssh, AuthenticationCascade) {
    // Learn the host once, so the cases below are about authentication alone.
    SshOpenResult res;
    Pty *p = open_confirmed(target(sshd.password.c_str()), &res);
    ASSERT_NE(p, nullptr) << res.error;
    pty_close(p);
    mkdir((home + "/.ssh").c_str(), 0700);
    const std::string encrypted = root + "/encrypted_key";
    ASSERT_EQ(run_cmd("ssh-keygen -q -t ed25519 -N secret-pass -f " + encrypted + " && cat " + encrypted + ".pub >> " +
                      sshd.dir + "/authorized_keys"),
              0);

    struct Case {
        const char *name;
        std::string password, key_path;
        bool ok;
        std::string error_prefix;
    } cases[] = {
        {"password", sshd.password, "", true, ""},
        {"wrong password", "nope", "", false, "auth failed. Tried: password, keyboard-interactive. Last error: "},
        {"explicit key", "", sshd.user_key, true, ""},
        {"public half of the key", "", sshd.user_key + ".pub", true, ""},
        {"missing key", "", root + "/no-such-key", false,
         "can't load key " + root + "/no-such-key: No such file or directory"},
        {"encrypted key, no passphrase", "", encrypted, false,
         "can't load key " + encrypted + " (encrypted? enter passphrase in Password field)"},
        {"encrypted key, the password as its passphrase", "secret-pass", encrypted, true, ""},
        {"nothing at all", "", "", false,
         "auth failed — no credentials available (no password, no key file, no ssh-agent, no ~/.ssh/id_*)"},
    };
    for (const Case &k : cases) {
        SshTarget t = target(k.password.c_str());
        t.key_path = k.key_path;
        SshConn *c = ssh_open_impl(t, &res);
        EXPECT_EQ(c != nullptr, k.ok) << k.name << ": " << res.error;
        if (!k.ok) {
            // rfind at 0 is a starts-with check, because the text after each prefix, such as the
            // last error, varies.
            EXPECT_EQ(res.error.rfind(k.error_prefix, 0), 0u) << k.name << ": " << res.error;
        }
        ssh_close_impl(c);
    }

    // A default key is found in ~/.ssh; an encrypted one there is listed as not loadable.
    ASSERT_EQ(run_cmd("cp " + encrypted + " " + home + "/.ssh/id_ed25519 && cp " + sshd.user_key + " " + home +
                      "/.ssh/id_rsa"),
              0);
    // Default keys are tried from ~/.ssh: the encrypted id_ed25519 fails to load, and id_rsa gets
    // in. With id_rsa removed, the error names the failed key.
    SshConn *c = ssh_open_impl(target(), &res);
    EXPECT_NE(c, nullptr) << res.error;
    ssh_close_impl(c);
    ASSERT_EQ(run_cmd("rm " + home + "/.ssh/id_rsa"), 0);
    EXPECT_EQ(ssh_open_impl(target(), &res), nullptr);
    EXPECT_EQ(res.error.rfind("auth failed. Tried: ~/.ssh/id_ed25519 [load failed]", 0), 0u) << res.error;
}

// As a user meets it in a new tab: the host key is asked about and the password typed.
TEST_F(Ssh, HostKeyAndPasswordAreAskedInThePane) {
    // A prompt pane stands in for the tab. The host question takes an echoed line and accepts only
    // an exact "yes". The password is read hidden.
    Pty *stand_in = pty_wrap(PTY_PROMPT, prompt_new(), 80, 24);
    auto *pp = static_cast<PromptPty *>(stand_in->impl);
    SshTarget t = target();
    t.confirm_host = [pp](const std::string &type, const std::string &fp) {
        prompt_show(pp, "The " + type + " key fingerprint is " + fp + ".\r\nContinue (yes/no)? ");
        std::string line;
        return prompt_read_line(pp, &line, true) && line == "yes";
    };
    t.ask_password = [pp](const std::string &prompt, std::string *pw) {
        prompt_show(pp, prompt);
        return prompt_read_line(pp, pw, false);
    };
    // The worker holds its own reference to the prompt and drops it once ssh_open_impl returns.
    prompt_retain(pp);
    auto opened = std::async(std::launch::async, [t, pp] {
        SshOpenResult res;
        SshConn *c = ssh_open_impl(t, &res);
        prompt_release(pp);
        return std::make_pair(c, res);
    });
    std::string shown;
    // Each answer waits for the question text and then for prompt_is_asking, because keys written
    // while no question is open are dropped.
    auto answer = [&](const std::string &question, const std::string &keys) {
        ASSERT_TRUE(drain_for(stand_in, shown, question)) << shown;
        ASSERT_TRUE(wait_for([pp] { return prompt_is_asking(pp); }));
        pty_write(stand_in, keys.data(), keys.size());
        shown.clear();
    };
    answer("The ssh-ed25519 key fingerprint is " + sshd.host_fingerprint() + ".\r\nContinue (yes/no)? ", "yes\r");
    // The wrong password makes the same question come again, and the right one is then accepted.
    answer(std::string(kSshTestUser) + "@127.0.0.1's password: ", "wrong\r");
    answer(std::string(kSshTestUser) + "@127.0.0.1's password: ", sshd.password + "\r");
    auto [conn, res] = opened.get();
    ASSERT_NE(conn, nullptr) << res.error;
    char buf[256];
    for (size_t n; (n = pty_take(stand_in, buf, sizeof buf)) > 0;) shown.append(buf, n);
    // The hidden answer leaves only its closing "\r\n" on screen.
    EXPECT_EQ(shown, "\r\n");
    EXPECT_EQ(shown.find(sshd.password), std::string::npos) << "a typed password is never shown";
    EXPECT_NE(known_hosts().find("[127.0.0.1]:"), std::string::npos);
    ssh_close_impl(conn);
    pty_close(stand_in);
}

// Without password authentication the typed password answers keyboard-interactive prompts.
class SshKbdint : public Ssh {
    // With password authentication turned off on the server, the password reaches it through
    // keyboard-interactive prompts instead.
    std::string extra_config() override { return "PasswordAuthentication no\n"; }
};

TEST_F(SshKbdint, PasswordAnswersThePrompts) {
    SshOpenResult res;
    Pty *p = open_confirmed(target(sshd.password.c_str()), &res);
    ASSERT_NE(p, nullptr) << res.error;
    std::string out;
    const char cmd[] = "echo @@$(whoami)@@\n";
    pty_write(p, cmd, sizeof cmd - 1);
    EXPECT_TRUE(drain_for(p, out, std::string("@@") + kSshTestUser + "@@"));
    pty_close(p);
}

}  // namespace
