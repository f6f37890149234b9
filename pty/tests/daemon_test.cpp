// quillo-shelld and its client for real: a real daemon process on a real Unix socket in a
// temporary HOME, started on demand by the client.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>

#include "pty/daemon_client.h"
#include "pty/frame.h"
#include "pty/pane_ids.h"
#include "pty/pty.h"
#include "pty/spawn_config.h"
#include "test_env.h"

class Shelld : public TempHome {
   protected:
    std::vector<Pty *> ptys;
    PaneSpawnConfig spawn;
    void TearDown() override {
        for (Pty *p : ptys) pty_close(p);
        TempHome::TearDown();
    }
    Pty *open_shell(int pane_id = 0) {
        char err[256] = "";
        Pty *p = pty_open_shell(80, 24, "", pane_id, spawn, err);
        EXPECT_NE(p, nullptr) << err;
        if (p) ptys.push_back(p);
        return p;
    }
    Pty *take(Pty *p) {
        ptys.erase(std::remove(ptys.begin(), ptys.end(), p), ptys.end());
        return p;
    }
    static void type(Pty *p, const std::string &s) { pty_write(p, s.data(), s.size()); }
    std::vector<DaemonListEntry> list() {
        std::vector<DaemonListEntry> l;
        char err[256] = "";
        EXPECT_TRUE(daemon_list(&l, err)) << err;
        return l;
    }
    // A connected, greeted raw socket.
    int raw_client(bool greet = true) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, sock.data(), sock.size());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (greet) {
            uint8_t v = kShelldProtocol, t = 0;
            std::string reply;
            EXPECT_TRUE(send_frame(fd, MSG_HELLO, &v, 1));
            EXPECT_TRUE(recv_frame(fd, &t, &reply));
            EXPECT_EQ(t, MSG_HELLO_REPLY);
        }
        return fd;
    }
};

static uint32_t session_of(Pty *p) { return static_cast<DaemonSession *>(p->impl)->id; }

// A Unix socket at `path`: bound, and listening (without ever accepting) when `listening`.
// What a daemon that died, or one that hangs, leaves behind.
static int bind_at(const std::string &path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || (listening && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes; true when it did so (rather than the time-out passing).
static bool closed_by_peer(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

TEST_F(Shelld, SocketPathComesFromTheEnvironmentOrHomeAndIsNeverCut) {
    std::string path;
    char err[256] = "";
    ASSERT_TRUE(daemon_sock_path(&path, err));
    EXPECT_EQ(path, sock);

    unsetenv("QUILLO_SHELLD_SOCK");
    ASSERT_TRUE(daemon_sock_path(&path, err));
    EXPECT_EQ(path, home + "/Library/Caches/quillo/shelld.sock");

    std::string longer = run_dir + "/" + std::string(120, 's') + ".sock";
    setenv("QUILLO_SHELLD_SOCK", longer.c_str(), 1);
    EXPECT_FALSE(daemon_sock_path(&path, err));
    EXPECT_TRUE(contains(err, "QUILLO_SHELLD_SOCK is")) << err;
    EXPECT_TRUE(path.empty());

    // Opening a shell then says why and falls back to a local one; nothing is created at
    // the path cut to the address size.
    testing::internal::CaptureStderr();
    Pty *p = open_shell();
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, PTY_LOCAL);
    EXPECT_TRUE(contains(said, "longer") || contains(said, "holds at most")) << said;
    EXPECT_TRUE(contains(said, "daemon open failed (couldn't reach quillo-shelld); falling back to in-process PTY"))
        << said;
    EXPECT_NE(access(longer.substr(0, 107).c_str(), F_OK), 0);
}

TEST_F(Shelld, StartsOnDemandInAPrivateDirectoryAndRunsTheShell) {
    sock = root + "/new/private/shelld.sock";  // the directories do not exist yet
    setenv("QUILLO_SHELLD_SOCK", sock.c_str(), 1);
    EXPECT_FALSE(daemon_running());
    Pty *p = open_shell(5);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->kind, PTY_DAEMON);
    EXPECT_TRUE(daemon_running());
    struct stat st;
    ASSERT_EQ(stat((root + "/new/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string out;
    type(p, "echo \"@@$0|$TERM|$QUILLO_PANE_ID|$PWD@@\"\n");
    EXPECT_TRUE(drain_for(p, out, "@@-bash|xterm-256color|5|" + home + "@@")) << out;

    // The pane id is kept for the session, in a file written whole.
    EXPECT_EQ(pane_rc_id_lookup(spawn.ids, session_of(p)), 5);
    EXPECT_TRUE(contains(read_file(pane_ids_path()), std::to_string(session_of(p)) + " 5\n"));

    p->cols = 90;
    p->rows = 30;
    pty_apply_winsize(p);
    type(p, "echo \"@@$(stty size)@@\"\n");
    EXPECT_TRUE(drain_for(p, out, "@@30 90@@")) << out;

    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].id, session_of(p));
    EXPECT_EQ(l[0].reattach, 0) << "attached sessions are not offered";
    EXPECT_EQ(l[0].cols, 90);
}

TEST_F(Shelld, SocketDirectoryOpenToOthersIsRefused) {
    chmod(run_dir.c_str(), 0755);
    testing::internal::CaptureStderr();
    Pty *p = open_shell();
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, PTY_LOCAL);
    EXPECT_TRUE(contains(said, "open to other users")) << said;
    EXPECT_FALSE(daemon_running());
}

TEST_F(Shelld, NoDaemonWithQuilloNoDaemon) {
    setenv("QUILLO_NO_DAEMON", "1", 1);
    Pty *p = open_shell();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, PTY_LOCAL);
    EXPECT_NE(access(sock.c_str(), F_OK), 0) << "no daemon was started";
}

TEST_F(Shelld, MissingDaemonFallsBackToALocalShell) {
    g_shelld_exe_override = root + "/no/quillo-shelld";
    testing::internal::CaptureStderr();
    Pty *p = open_shell();
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, PTY_LOCAL);
    EXPECT_TRUE(contains(said, "quillo: shelld not found at " + root + "/no/quillo-shelld\n")) << said;
    EXPECT_TRUE(contains(said, "couldn't reach quillo-shelld")) << said;
}

TEST_F(Shelld, ShellSurvivesItsClientBeingKilledAndIsReattachedWithItsOutput) {
    // The first window process: a forked child (no threads exist yet in this process).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        char err[256];
        DaemonSession *ds = daemon_open_local_impl(80, 24, home, {}, err);
        if (!ds) _exit(2);
        std::string cmd = "stty -echo; sleep 2; seq 1 50000; echo MEANWHILE-$((6*7))\n";
        daemon_write(ds, cmd.data(), cmd.size());
        // Wait until the shell has the command, then tell the test to kill us.
        usleep(300 * 1000);
        if (write(ready[1], "k", 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(window, SIGKILL);
    waitpid(window, nullptr, 0);

    // The next window process lists the shell and takes it back.
    std::vector<DaemonListEntry> l;
    ASSERT_TRUE(wait_for([&] {
        l = list();
        return l.size() == 1 && l[0].reattach != 0;
    }));
    char err[256] = "";
    DaemonSession *ds = daemon_attach_impl(l[0].id, false, err);
    ASSERT_NE(ds, nullptr) << err;
    Pty *p = pty_wrap(PTY_DAEMON, ds, 80, 24);
    ptys.push_back(p);
    std::string out;
    ASSERT_TRUE(drain_for(p, out, "MEANWHILE-42")) << out;
    EXPECT_TRUE(has_seq("\n" + strip_cr(out), 1, 50000));
    type(p, "echo STILL-$((1+1))\n");
    EXPECT_TRUE(drain_for(p, out, "STILL-2"));
    EXPECT_EQ(list()[0].reattach, 0);
}

TEST_F(Shelld, DetachedShellKeepsItsNewestOutputWithinBounds) {
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    std::string out, done = root + "/done";
    type(p, "stty -echo -opost; sleep 1.5; seq 1 400000; echo TAIL-END; touch '" + done + "'\n");
    ASSERT_TRUE(drain_for(p, out, "stty"));
    uint32_t id = session_of(p);
    pty_detach(take(p));
    ASSERT_TRUE(wait_for([&] { return access(done.c_str(), F_OK) == 0; }));
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].reattach, 0);

    char err[256] = "";
    DaemonSession *ds = daemon_attach_impl(id, false, err);
    ASSERT_NE(ds, nullptr) << err;
    p = pty_wrap(PTY_DAEMON, ds, 80, 24);
    ptys.push_back(p);
    out.clear();
    ASSERT_TRUE(drain_for(p, out, "TAIL-END\n"));
    // About 2.7 MB were written while detached; the newest 1 MiB is kept, in order.
    EXPECT_LE(out.size(), (1u << 20) + 4096);
    EXPECT_GT(out.size(), (1u << 20) - 4096);
    size_t first_nl = out.find('\n');
    long first = atol(out.c_str() + first_nl + 1);
    EXPECT_GT(first, 200000);
    EXPECT_TRUE(has_seq(out.substr(first_nl), first, 400000));
}

// The window drains late, so every buffer on the way fills: the client's ring, the socket,
// the daemon's ring. Nothing may be dropped, and the rest must still flow once the shell has
// ended and its terminal is no longer watched.
TEST_F(Shelld, FloodWhileAttachedArrivesWholeEvenWhenDrainedLate) {
    for (bool then_exit : {false, true}) {
        Pty *p = open_shell();
        ASSERT_EQ(p->kind, PTY_DAEMON);
        std::string out;
        type(p, std::string("stty -echo -opost; seq 1 1500000; echo FLOOD\"\"-END") + (then_exit ? "; exit\n" : "\n"));
        auto *ds = static_cast<DaemonSession *>(p->impl);
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> lk(ds->reader.mu);
            return ring_free(ds->reader.ring) == 0;
        }));
        usleep(500 * 1000);
        if (then_exit) {
            ASSERT_TRUE(drain_to_end(p, out, 60000));
            EXPECT_FALSE(contains(out, "session lost"));
        } else {
            ASSERT_TRUE(drain_for(p, out, "FLOOD-END", 60000));
        }
        EXPECT_TRUE(has_seq(out, 1, 1500000)) << (then_exit ? "exiting shell" : "running shell");
        EXPECT_TRUE(contains(out, "FLOOD-END"));
        pty_close(take(p));
    }
}

// Every queue on the way at once: the client's queued INPUT frames, the daemon's queue of
// input for the shell (past which it stops reading the client), its queue of OUTPUT frames
// for the client, and the client's ring, while cat echoes the paste back as it arrives.
TEST_F(Shelld, LargePasteIntoAnEchoingChildNeitherBlocksNorLoses) {
    std::string script = root + "/child.sh";
    write_script(script, "stty -echo -opost; echo READY; exec cat", "/bin/bash");
    setenv("SHELL", script.c_str(), 1);
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    std::string out;
    ASSERT_TRUE(drain_for(p, out, "READY\n"));  // the terminal no longer echoes
    out.clear();
    std::string paste;
    for (long i = 0; paste.size() < (4u << 20); i++)
        paste += "line " + std::to_string(i) + " .........................\n";
    type(p, paste);  // returns at once: a blocking write would never return here
    ASSERT_TRUE(drain_until(
        p, out, [&](const std::string &o) { return o.size() >= paste.size(); }, 60000))
        << out.size() << " of " << paste.size();
    // Not EXPECT_EQ: a failing comparison of two 4 MiB texts would spend minutes on a diff.
    EXPECT_TRUE(out == paste) << out.size() << " bytes came back for " << paste.size() << " pasted";
}

TEST_F(Shelld, ExitEndsTheSessionQuietlyAndALostDaemonSaysSo) {
    Pty *a = open_shell();
    Pty *b = open_shell();
    ASSERT_EQ(a->kind, PTY_DAEMON);
    ASSERT_EQ(b->kind, PTY_DAEMON);
    std::string out_a, out_b;
    type(a, "echo BYE-$((3+3)); exit\n");
    ASSERT_TRUE(drain_to_end(a, out_a)) << out_a;
    EXPECT_TRUE(contains(out_a, "BYE-6"));
    EXPECT_FALSE(contains(out_a, "session lost"));
    EXPECT_TRUE(wait_for([&] { return list().size() == 1; }));

    type(b, "echo B-UP-$((4+4))\n");
    ASSERT_TRUE(drain_for(b, out_b, "B-UP-8"));
    kill(daemon_pid(), SIGKILL);
    ASSERT_TRUE(drain_to_end(b, out_b)) << out_b;
    EXPECT_TRUE(contains(out_b, kShelldLostText)) << out_b;
}

TEST_F(Shelld, StoppedDaemonEndsAndReapsItsShells) {
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    std::string out;
    type(p, "trap '' HUP; echo \"PID=$$=END\"\n");
    // The echoed command line says "PID=$$=END"; the shell's answer has digits there.
    pid_t shell = 0;
    auto answered = [&](const std::string &o) {
        for (size_t at = o.find("PID="); at != std::string::npos; at = o.find("PID=", at + 1)) {
            char *end = nullptr;
            long v = strtol(o.c_str() + at + 4, &end, 10);
            if (v > 0 && strncmp(end, "=END", 4) == 0) shell = pid_t(v);
        }
        return shell > 0;
    };
    ASSERT_TRUE(drain_until(p, out, answered)) << out;
    ASSERT_GT(shell, 0);
    ASSERT_EQ(kill(shell, 0), 0);
    stop_daemon();
    EXPECT_FALSE(daemon_running());
    EXPECT_NE(kill(shell, 0), 0) << "killed after ignoring the hang-up, and reaped";
    EXPECT_TRUE(drain_to_end(p, out));
}

TEST_F(Shelld, MalformedFramesCloseOnlyThatConnection) {
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    struct Case {
        const char *name;
        bool greet;
        std::string bytes;
    } cases[] = {
        {"length zero", true, std::string("\0\0\0\0\x04", 5)},
        {"length past 16 MiB", true, std::string("\x01\x00\x00\x01\x10", 5)},
        {"INPUT claiming more data than it has", true, std::string("\0\0\0\x0a\x10\0\0\0\1\0\0\0\x09x", 14)},
        {"INPUT with bytes after its data", true, std::string("\0\0\0\x0b\x10\0\0\0\1\0\0\0\x01xy", 15)},
        {"truncated ATTACH", true, std::string("\0\0\0\x03\x08\0\1", 7)},
        {"truncated NEW_LOCAL", true, std::string("\0\0\0\x06\x06\0\x50\0\x18\0", 10)},
        {"request before HELLO", false, std::string("\0\0\0\1\x04", 5)},
        {"wrong protocol version", false, std::string("\0\0\0\2\x02\x09", 6)},
    };
    for (const Case &c : cases) {
        int fd = raw_client(c.greet);
        ASSERT_TRUE(send_all(fd, c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_TRUE(closed_by_peer(fd)) << c.name;
        close(fd);
    }
    // An unknown type is ignored, and the same connection keeps working.
    int fd = raw_client();
    ASSERT_TRUE(send_frame(fd, 99, "zz", 2));
    ASSERT_TRUE(send_frame(fd, MSG_LIST, "", 0));
    uint8_t t = 0;
    std::string reply;
    EXPECT_TRUE(recv_frame(fd, &t, &reply));
    EXPECT_EQ(t, MSG_LIST_REPLY);
    close(fd);

    // The daemon and the shell attached elsewhere are unharmed.
    std::string out;
    type(p, "echo ALIVE-$((2*3))\n");
    EXPECT_TRUE(drain_for(p, out, "ALIVE-6")) << out;
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(Shelld, StaleSocketFileWithoutListenerIsReplaced) {
    int fd = bind_at(sock, false);
    ASSERT_GE(fd, 0);
    close(fd);  // the file stays, nobody listens
    Pty *p = open_shell();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, PTY_DAEMON);
}

// A socket that accepts and never answers: a leaked listener. Whether it may be removed
// depends on the lock: free means its daemon is gone, held means a daemon is alive but slow.
TEST_F(Shelld, SocketThatNeverAnswersIsRemovedOnlyWhenItsDaemonIsGone) {
    for (bool daemon_alive : {true, false}) {
        int lock = -1;
        if (daemon_alive) {
            lock = open(daemon_lock_path(sock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        }
        int fd = bind_at(sock, true);
        ASSERT_GE(fd, 0);

        char err[256] = "";
        testing::internal::CaptureStderr();
        int c = daemon_connect(err);
        std::string said = testing::internal::GetCapturedStderr();
        if (daemon_alive) {
            EXPECT_LT(c, 0);
            EXPECT_EQ(access(sock.c_str(), F_OK), 0) << "a live daemon's socket must stay";
            EXPECT_TRUE(contains(said, "still running")) << said;
            close(lock);
            unlink(sock.c_str());
        } else {
            EXPECT_GE(c, 0) << err;
            EXPECT_TRUE(contains(said, "accepts but never answers (socket leaked by a dead daemon)")) << said;
            EXPECT_TRUE(daemon_running());
            close(c);
        }
        close(fd);
    }
}

TEST_F(Shelld, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto l = list();  // starts the daemon
    ASSERT_TRUE(daemon_running());
    // Let another user reach the socket file at all, so the daemon's own check is what
    // stands in the way.
    chmod(root.c_str(), 0755);
    chmod(run_dir.c_str(), 0755);
    chmod(sock.c_str(), 0777);
    for (bool reachable : {true, false}) {
        if (!reachable) chmod(run_dir.c_str(), 0700);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only system calls from here: nobody's view of the daemon.
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(10);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            memcpy(a.sun_path, sock.data(), sock.size());
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(errno == EACCES ? 21 : 22);
            uint8_t v = kShelldProtocol;
            send_frame(fd, MSG_HELLO, &v, 1);
            timeval tv = {10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char b[16];
            ssize_t n = recv(fd, b, sizeof b, 0);
            _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 20 : 30);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), reachable ? 20 : 21) << (reachable ? "closed unanswered" : "no access");
    }
    EXPECT_EQ(list().size(), 0u) << "the daemon still serves its own user";
}

TEST_F(Shelld, SshSessionsAreRefusedWithAMessage) {
    char err[256] = "";
    DaemonSession *ds = daemon_open_ssh_impl("me", "example.org", 0, "", "example.org", 80, 24, err);
    EXPECT_EQ(ds, nullptr);
    EXPECT_TRUE(contains(err, "local shells only")) << err;
}

TEST_F(Shelld, ListNamesTheShellAndDiscardEndsTheDetachedOnes) {
    Pty *keep = open_shell();
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    std::string out;
    type(p, "cd /tmp; printf '\\033]0;my title\\007'; echo SET\"\"-DONE\n");
    ASSERT_TRUE(drain_for(p, out, "SET-DONE"));
    uint32_t id = session_of(p);
    pty_detach(take(p));
    std::vector<DaemonListEntry> l;
    ASSERT_TRUE(wait_for([&] {
        l = list();
        return l.size() == 2;
    }));
    for (const DaemonListEntry &e : l) {
        if (e.id != id) {
            EXPECT_EQ(e.reattach, 0);
            continue;
        }
        EXPECT_EQ(e.reattach, 1);
        EXPECT_EQ(e.title, "my title");
        EXPECT_EQ(e.cwd, "/tmp");
        EXPECT_EQ(e.kind, kSessionKindLocal);
    }
    char err[256] = "";
    ASSERT_TRUE(daemon_discard(err)) << err;
    EXPECT_TRUE(wait_for([&] { return list().size() == 1; }));
    EXPECT_EQ(list()[0].id, session_of(keep));
}

TEST_F(Shelld, CloseEndsTheShell) {
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    std::string out;
    type(p, "trap '' HUP; echo READY-$((5+5))\n");
    ASSERT_TRUE(drain_for(p, out, "READY-10"));
    pty_close(take(p));
    EXPECT_TRUE(wait_for([&] { return list().empty(); }));
}

// A raw client's own shell: NEW_LOCAL, then ATTACH; 0 when either is refused.
static uint32_t raw_new_session(int fd) {
    FrameOut f;
    frame_begin(f, MSG_NEW_LOCAL);
    frame_u16(f, 80);
    frame_u16(f, 24);
    frame_str(f, "");
    const std::string &nl = frame_finish(f);
    uint8_t t = 0;
    std::string reply;
    if (!send_all(fd, nl.data(), nl.size()) || !recv_frame(fd, &t, &reply) || t != MSG_NEW_REPLY) return 0;
    FrameIn in = frame_in(reply);
    if (frame_get_u8(in) != 1) return 0;
    uint32_t id = frame_get_u32(in);
    frame_begin(f, MSG_ATTACH);
    frame_u32(f, id);
    frame_u8(f, 0);
    const std::string &at = frame_finish(f);
    if (!send_all(fd, at.data(), at.size()) || !recv_frame(fd, &t, &reply) || t != MSG_ATTACH_REPLY) return 0;
    return reply.size() >= 1 && reply[0] == 1 ? id : 0;
}

static std::string raw_input(uint32_t id, const std::string &text) {
    FrameOut f;
    frame_begin(f, MSG_INPUT);
    frame_u32(f, id);
    frame_u32(f, uint32_t(text.size()));
    frame_raw(f, text.data(), text.size());
    return frame_finish(f);
}

// A pane closed while its shell is writing: CLOSE goes out and the connection is gone at
// once, with the daemon's output still coming. The daemon finds the peer gone when it writes
// to it, and must still honour the CLOSE the peer sent before leaving. To be sure the daemon
// meets the hang-up before the CLOSE, the client first types more than the shell takes (it
// sleeps, and its terminal holds no more), so that the daemon stops reading the client until
// the shell catches up. The sleep is the session's process itself, so nothing outlives it.
TEST_F(Shelld, CloseSentJustBeforeHangingUpIsHonoured) {
    ASSERT_TRUE(list().empty());  // starts the daemon
    int fd = raw_client();
    uint32_t id = raw_new_session(fd);
    ASSERT_NE(id, 0u);
    std::string in = raw_input(id, "trap '' HUP; stty -echo -icanon; yes FLOOD & exec sleep 1000\n");
    ASSERT_TRUE(send_all(fd, in.data(), in.size()));
    // The flood has begun once its lines arrive; from now on the daemon always has output
    // waiting for this client, which stops reading.
    std::string seen;
    uint8_t t = 0;
    std::string payload;
    while (seen.find("FLOOD\r\nFLOOD\r\n") == std::string::npos) {
        ASSERT_TRUE(recv_frame(fd, &t, &payload));
        if (t == MSG_OUTPUT) seen += payload.substr(8);
    }
    // Typed ahead: a little more than the daemon queues for a shell before it stops reading.
    const std::string chunk = raw_input(id, std::string(64u << 10, 'x'));
    for (size_t typed = 0; typed < (1u << 20) + (192u << 10); typed += 64u << 10)
        ASSERT_TRUE(send_all(fd, chunk.data(), chunk.size()));
    FrameOut f;
    frame_begin(f, MSG_CLOSE);
    frame_u32(f, id);
    frame_u8(f, 0);
    const std::string &bye = frame_finish(f);
    ASSERT_TRUE(send_all(fd, bye.data(), bye.size()));
    close(fd);
    EXPECT_TRUE(wait_for([&] { return list().empty(); }));
}

// A client that asks and never reads the answers is dropped once it owes more than a few
// MiB; the daemon, its other clients and their shells go on.
TEST_F(Shelld, ClientThatNeverReadsItsRepliesIsDropped) {
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    int fd = raw_client();
    const std::string one_list("\0\0\0\1\x04", 5);
    std::string many;
    for (int i = 0; i < 200000; i++) many += one_list;  // about 12 MiB of replies
    size_t sent = 0;
    while (sent < many.size()) {
        ssize_t n = send(fd, many.data() + sent, many.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // dropped while still asking
        sent += size_t(n);
    }
    // What the socket held is read, then the end: closed, or reset for what we left unread.
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "still connected: " << strerror(errno);
    close(fd);

    std::string out;
    type(p, "echo STILL-$((4*4))\n");
    EXPECT_TRUE(drain_for(p, out, "STILL-16")) << out;
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(Shelld, MonitoringRequestsForALocalShellHaveNoData) {
    Pty *p = open_shell();
    ASSERT_EQ(p->kind, PTY_DAEMON);
    auto *ds = static_cast<DaemonSession *>(p->impl);
    DaemonHostFigures fig;
    EXPECT_FALSE(daemon_hud_snapshot_impl(ds, &fig));
    DaemonProcsState st;
    EXPECT_EQ(daemon_hud_procs_impl(ds, &st), "sampling...");
    EXPECT_EQ(st.timeouts, 0);
    EXPECT_FALSE(g_shelld_no_procs);
}

// A daemon of an older kind: greets, then never answers process requests.
TEST_F(Shelld, DaemonThatNeverAnswersProcessRequestsIsAskedTwice) {
    int lock = open(daemon_lock_path(sock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    int lfd = bind_at(sock, true);
    ASSERT_GE(lfd, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> procs_asked{0};
    std::thread old_daemon([&] {
        while (!stop) {
            pollfd pf = {lfd, POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0) continue;
            int c = accept(lfd, nullptr, nullptr);
            uint8_t t;
            std::string pl;
            while (recv_frame(c, &t, &pl)) {
                uint8_t ok = 1;
                if (t == MSG_HELLO) send_frame(c, MSG_HELLO_REPLY, &ok, 1);
                if (t == MSG_HUD_PROCS) procs_asked++;
            }
            close(c);
        }
    });
    DaemonSession fake;
    fake.id = 7;
    DaemonProcsState st;
    g_shelld_no_procs = false;
    EXPECT_EQ(daemon_hud_procs_impl(&fake, &st), "sampling...");
    EXPECT_EQ(daemon_hud_procs_impl(&fake, &st), "sampling...") << "at most one request a second";
    st.last_request_ms -= 1000;
    EXPECT_EQ(daemon_hud_procs_impl(&fake, &st), "needs a newer quillo-shelld (restart it)");
    st.last_request_ms -= 1000;
    daemon_hud_procs_impl(&fake, &st);
    EXPECT_EQ(procs_asked.load(), 2);
    g_shelld_no_procs = false;
    stop = true;
    old_daemon.join();
    close(lfd);
    close(lock);
}

TEST(ShelldHud, SnapshotTextIsReadKeyByKey) {
    DaemonHostFigures f;
    daemon_hud_parse("HOST=box\nLOAD=1.5\nMEM_MB=2048\nCPU_BUSY=10\nCPU_TOTAL=99\nIP=10.0.0.2\nJUNK\nX=1\n", &f);
    EXPECT_EQ(f.host, "box");
    EXPECT_DOUBLE_EQ(f.load, 1.5);
    EXPECT_EQ(f.mem_mb, 2048);
    EXPECT_EQ(f.disk_pct, -1) << "missing keys read as unknown";
    EXPECT_EQ(f.cpu_busy, 10u);
    EXPECT_EQ(f.cpu_total, 99u);
    EXPECT_EQ(f.ip, "10.0.0.2");
}
