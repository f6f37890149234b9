// The transport end to end: a real listening socket in a temporary directory, the real
// listener thread, the queue served the way the frame loop serves it, and the in-pane
// channel fed through a real Screen's parser.
#include "rc/transport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "pty/spawn_config.h"
#include "rc/frame.h"
#include "rc/tests/peer.h"
#include "rc/tests/test_env.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

int connect_to(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until the listener thread has queued `n` requests. The bound only keeps a broken
// build from hanging the test run; no result depends on how long this takes.
void wait_queued(RcServer &srv, size_t n) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rc_queue_length(srv) < n) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the listener never queued the request";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

constexpr size_t kBigReplyBytes = 16u << 20;

// The dispatcher the tests plug in: answers with the command's name, or "bad json", and
// turns remote control off for "disable".
std::vector<std::string> g_dispatched;
bool test_dispatch(RcServer &srv, const char *request, RcBuf *reply) {
    g_dispatched.push_back(request);
    auto v = jp_parse(request);
    if (!v) {
        rc_buf_raw(reply, "{\"ok\":false,\"error\":\"bad json\"}");
        return false;
    }
    std::string cmd = rc_str(rc_obj_get(v.get(), "cmd"), "");
    if (cmd == "silent") return false;  // no reply text: the default one goes out
    if (cmd == "big") {                 // a reply far larger than a socket holds
        rc_buf_raw(reply, "{\"ok\":true,\"data\":\"");
        rc_buf_raw(reply, std::string(kBigReplyBytes, 'b').c_str());
        rc_buf_raw(reply, "\"}");
        return false;
    }
    if (cmd == "disable") rc_set_enabled(srv, false);
    rc_buf_raw(reply, "{\"ok\":true,\"data\":");
    rc_buf_jstr(reply, cmd.c_str());
    rc_buf_putc(reply, '}');
    return true;
}

// What the in-pane replies would have typed into their panes.
std::vector<std::pair<Pty *, std::string>> g_pane_input;
void capture_pane_write(Pty *pty, const char *bytes, size_t len) {
    g_pane_input.emplace_back(pty, std::string(bytes, len));
}
Pty *const kPanePty = reinterpret_cast<Pty *>(uintptr_t(0x1000));
Pty *pane_of(Screen *) { return kPanePty; }

// The parser's in-pane hook carries no server of its own: the test's screens hold it as their
// host's user.
void screen_hook(Screen *s, const uint8_t *bytes, size_t len) {
    rc_dcs_hook(*static_cast<RcServer *>(s->host.user), s, bytes, len);
}

// Every test starts with remote control off and stops it again.
class Transport : public ::testing::Test {
   protected:
    TempDir dir;
    std::string sock;
    PaneEnv pane_env;  // what new shells would get
    RcServer srv;
    RcDispatchFn dispatch = [this](const char *request, RcBuf *reply) { return test_dispatch(srv, request, reply); };
    void SetUp() override {
        sock = dir.path + "/q.sock";
        srv.config.listen_override = sock;
        g_dispatched.clear();
        g_pane_input.clear();
        srv.pane_pty = pane_of;
        srv.pane_write = capture_pane_write;
        srv.pane_env = &pane_env;
    }
    void TearDown() override {
        rc_set_enabled(srv, false);
        EXPECT_FALSE(srv.live);
        EXPECT_EQ(srv.listen_fd, -1);
    }
    // A screen whose in-pane requests go to this test's server.
    Screen *pane_screen(int cols, int rows, int scrollback) {
        ScreenHost host;
        host.user = &srv;
        host.rc_request = screen_hook;
        return screen_new(cols, rows, scrollback, host);
    }
    // Sends one request on a new connection and returns the connection once it is queued.
    int send_request(const std::string &text) {
        int fd = connect_to(sock);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(rc_send_frame(fd, text.data(), text.size()));
        return fd;
    }
    std::string reply_of(int fd) {
        std::string reply;
        EXPECT_TRUE(rc_recv_frame(fd, &reply));
        char extra;
        EXPECT_EQ(read(fd, &extra, 1), 0);  // the server closed the connection
        close(fd);
        return reply;
    }
    std::string exchange(const std::string &text) {
        int fd = send_request(text);
        wait_queued(srv, 1);
        rc_serve_queue(srv, dispatch);
        return reply_of(fd);
    }
};

TEST(PrivateTmpdir, PicksTheFirstPrivateDirectory) {
    TempDir root;
    std::string priv = root.path + "/priv", open_dir = root.path + "/open", link = root.path + "/link";
    mkdir(priv.c_str(), 0700);
    mkdir(open_dir.c_str(), 0750);
    chmod(open_dir.c_str(), 0750);
    ASSERT_EQ(symlink(priv.c_str(), link.c_str()), 0);
    std::string own = "/tmp/quillo-" + std::to_string(getuid());
    std::string slashed = priv + "//", none = root.path + "/none";
    struct Case {
        const char *name;
        const char *xdg, *tmpdir;
        std::string want;
    } cases[] = {
        {"runtime dir first", priv.c_str(), open_dir.c_str(), priv},
        {"trailing slashes go", slashed.c_str(), nullptr, priv},
        {"group bits skip it", open_dir.c_str(), priv.c_str(), priv},
        {"a link is not taken", link.c_str(), nullptr, own},
        {"missing directory", none.c_str(), "", own},
        {"neither set", nullptr, nullptr, own},
    };
    for (const Case &c : cases) {
        EnvVar x("XDG_RUNTIME_DIR", c.xdg), t("TMPDIR", c.tmpdir);
        char buf[4096];
        ASSERT_TRUE(rc_private_tmpdir(buf, sizeof buf)) << c.name;
        EXPECT_EQ(std::string(buf), c.want) << c.name;
    }
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    char tiny[4];
    EnvVar x("XDG_RUNTIME_DIR", priv.c_str());
    EXPECT_FALSE(rc_private_tmpdir(tiny, sizeof tiny));
}

// A path at the socket's limit works, one more character is refused; a file that is not a
// socket is never removed; a stale socket is.
TEST_F(Transport, ListenPaths) {
    char err[256];
    std::string at_limit = dir.path + "/" + std::string(kRcSocketPathMax - dir.path.size() - 1, 's');
    ASSERT_EQ(at_limit.size(), 107u);
    int fd = rc_listen_open(at_limit, err);
    EXPECT_GE(fd, 0) << err;
    struct stat st;
    ASSERT_EQ(stat(at_limit.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);  // the file stays: a stale socket

    fd = rc_listen_open(at_limit, err);
    EXPECT_GE(fd, 0) << "a stale socket is replaced: " << err;
    EXPECT_GE(connect_to(at_limit), 0);
    close(fd);

    EXPECT_EQ(rc_listen_open(at_limit + "x", err), -1);
    EXPECT_STREQ(err, ("socket path too long (max 107 chars): " + at_limit + "x").c_str());

    std::string precious = dir.path + "/notes.txt";
    std::ofstream(precious) << "keep me";
    EXPECT_EQ(rc_listen_open(precious, err), -1);
    EXPECT_STREQ(err, (precious + " exists and is not a socket").c_str());
    std::ifstream in(precious);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");

    srv.config.listen_override = precious;
    EXPECT_FALSE(rc_startup(srv));
    EXPECT_FALSE(srv.live);
}

TEST_F(Transport, StartsOnlyWhenAllowedOrGivenAPath) {
    srv.config.listen_override.clear();
    EXPECT_FALSE(rc_startup(srv));  // off, and no --listen-on
    EnvVar x("XDG_RUNTIME_DIR", dir.path.c_str());
    chmod(dir.path.c_str(), 0700);
    srv.config.allow = true;
    ASSERT_TRUE(rc_startup(srv));
    EXPECT_EQ(srv.listen_path, dir.path + "/quillo-" + std::to_string(getpid()) + ".sock");
    EXPECT_TRUE(rc_startup(srv));  // enabling while live does nothing
}

TEST_F(Transport, ServesPlainRequestsOverTheSocket) {
    ASSERT_TRUE(rc_startup(srv));
    EXPECT_TRUE(srv.live);
    EXPECT_STREQ(getenv("QUILLO_LISTEN_ON"), ("unix:" + sock).c_str());
    EXPECT_EQ(getenv("QUILLO_PUBLIC_KEY"), nullptr);
    EXPECT_STREQ(getenv("QUILLO_RC_TOKEN"), rc_token().c_str());
    EXPECT_EQ(rc_token().size(), 2 * kRcTokenBytes);
    auto &env = pane_env.pairs;
    EXPECT_NE(std::find(env.begin(), env.end(), "QUILLO_LISTEN_ON=unix:" + sock), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "QUILLO_RC_TOKEN=" + rc_token()), env.end());

    EXPECT_EQ(exchange("{\"cmd\":\"ls\",\"payload\":{}}"), "{\"ok\":true,\"data\":\"ls\"}");
    EXPECT_EQ(exchange("{\"cmd\":"), "{\"ok\":false,\"error\":\"bad json\"}");
    EXPECT_EQ(exchange("{\"cmd\":\"silent\"}"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(exchange(""), "{\"ok\":false,\"error\":\"bad json\"}");  // an empty frame is a request
    // Asked for no response: a zero-length frame, then the connection closes.
    EXPECT_EQ(exchange("{\"cmd\":\"ls\",\"no_response\":true}"), "");

    // Three clients at once are served in the order they were read.
    std::vector<int> fds;
    for (const char *cmd : {"a", "b", "c"}) {
        fds.push_back(send_request(std::string("{\"cmd\":\"") + cmd + "\"}"));
        wait_queued(srv, fds.size());
    }
    g_dispatched.clear();
    EXPECT_TRUE(rc_serve_queue(srv, dispatch));
    EXPECT_EQ(g_dispatched, (std::vector<std::string>{"{\"cmd\":\"a\"}", "{\"cmd\":\"b\"}", "{\"cmd\":\"c\"}"}));
    EXPECT_EQ(reply_of(fds[0]), "{\"ok\":true,\"data\":\"a\"}");
    EXPECT_EQ(reply_of(fds[2]), "{\"ok\":true,\"data\":\"c\"}");
    EXPECT_EQ(reply_of(fds[1]), "{\"ok\":true,\"data\":\"b\"}");
}

// Frames the listener refuses close the connection without a reply and queue nothing; the
// listener goes on serving.
TEST_F(Transport, DropsBadFrames) {
    ASSERT_TRUE(rc_startup(srv));
    uint8_t head[kRcFrameHeaderBytes];
    rc_frame_header(kRcFrameMaxBytes + 1, head);
    for (std::string bytes : {std::string(reinterpret_cast<char *>(head), 4), std::string("\0\0\0\x09{}", 6)}) {
        int fd = connect_to(sock);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rc_write_all(fd, bytes.data(), bytes.size()));
        shutdown(fd, SHUT_WR);  // the cut frame ends here
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);  // closed without a word
        close(fd);
    }
    EXPECT_EQ(rc_queue_length(srv), 0u);
    EXPECT_EQ(exchange("{\"cmd\":\"still\"}"), "{\"ok\":true,\"data\":\"still\"}");
}

TEST_F(Transport, PasswordRequiresAFreshEnvelope) {
    srv.config.password = "from settings";
    srv.config.password_override = "s3cret";  // the command line wins
    ASSERT_TRUE(rc_startup(srv));
    ASSERT_TRUE(srv.password_set);
    const char *pk = getenv("QUILLO_PUBLIC_KEY");
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(std::string(pk), base64_encode(srv.pk, kRcKeyBytes));

    EXPECT_EQ(exchange("{\"cmd\":\"ls\"}"),
              "{\"ok\":false,\"error\":\"auth required: this quillo needs an encrypted command\"}");
    std::string env, wrong;
    char err[256];
    ASSERT_TRUE(rc_auth_wrap("{\"cmd\":\"ls\"}", "s3cret", pk, &env, err)) << err;
    ASSERT_TRUE(rc_auth_wrap("{\"cmd\":\"ls\"}", "from settings", pk, &wrong, err)) << err;
    g_dispatched.clear();
    EXPECT_EQ(exchange(env), "{\"ok\":true,\"data\":\"ls\"}");
    ASSERT_EQ(g_dispatched.size(), 1u);
    EXPECT_EQ(g_dispatched[0].rfind("{\"cmd\":\"ls\",\"password\":\"s3cret\",\"timestamp\":", 0), 0u);
    EXPECT_EQ(exchange(env), "{\"ok\":false,\"error\":\"replayed command refused\"}");
    EXPECT_EQ(exchange(wrong), "{\"ok\":false,\"error\":\"incorrect password\"}");
    long long old = (long long)(rc_now_ns() - 400ll * 1000 * 1000 * 1000);
    std::string stale =
        peer_run(std::string("encrypt ") + pk + " s3cret " + std::to_string(old) + " '{\"cmd\":\"ls\"}'");
    EXPECT_EQ(exchange(stale), "{\"ok\":false,\"error\":\"stale command (timestamp skew)\"}");
    EXPECT_EQ(g_dispatched.size(), 1u);  // none of the refused ones ran
}

// A request written by a program in a pane reaches the queue only with the instance's token
// and a fresh timestamp, once; what a pane merely shows (a file, a banner, a log) is dropped.
TEST_F(Transport, InPaneRequestsNeedTheToken) {
    Screen *screen = pane_screen(80, 24, 100);
    ASSERT_NE(screen, nullptr);
    auto feed = [&](const std::string &request) {
        std::string bytes = "\033P@quillo-cmd" + request + "\033\\";
        screen_feed(screen, bytes.data(), bytes.size());
    };
    const std::string ls = "{\"cmd\":\"ls\"}";
    feed(rc_token_wrap(ls, rc_token().c_str()));
    EXPECT_EQ(rc_queue_length(srv), 0u);  // not live yet

    ASSERT_TRUE(rc_startup(srv));
    const std::string good = rc_token_wrap(ls, rc_token().c_str());
    const long long now = (long long)rc_now_ns(), old = now - 400ll * 1000 * 1000 * 1000;
    const std::string tok = ",\"token\":\"" + rc_token() + "\"";
    struct Case {
        const char *name;
        std::string request;
    } forged[] = {
        {"no token", ls},
        {"wrong token", rc_token_wrap(ls, "0123")},
        {"empty token", rc_token_wrap(ls, "")},
        {"token but no time", "{\"cmd\":\"ls\"" + tok + "}"},
        {"stale time", "{\"cmd\":\"ls\"" + tok + ",\"timestamp\":" + std::to_string(old) + "}"},
        {"time as text", "{\"cmd\":\"ls\"" + tok + ",\"timestamp\":\"" + std::to_string(now) + "\"}"},
        {"token in the payload",
         "{\"cmd\":\"ls\",\"payload\":{" + tok.substr(1) + "},\"timestamp\":" + std::to_string(now) + "}"},
        {"not json", "echo hi" + tok},
        {"deep nesting", std::string(100000, '[')},
    };
    for (const Case &c : forged) {
        feed(c.request);
        EXPECT_EQ(rc_queue_length(srv), 0u) << c.name;
    }

    feed(good);
    ASSERT_EQ(rc_queue_length(srv), 1u);
    feed(good);  // shown again, say by cat on a log of the session
    EXPECT_EQ(rc_queue_length(srv), 1u);
    std::string quiet = rc_token_wrap("{\"cmd\":\"quiet\",\"no_response\":true}", rc_token().c_str());
    feed(quiet);
    ASSERT_EQ(rc_queue_length(srv), 2u);
    EXPECT_TRUE(rc_serve_queue(srv, dispatch));
    ASSERT_EQ(g_pane_input.size(), 1u);  // the quiet one wrote nothing back
    EXPECT_EQ(g_pane_input[0].first, kPanePty);
    EXPECT_EQ(g_pane_input[0].second, "\033P@quillo-rep{\"ok\":true,\"data\":\"ls\"}\033\\");
    EXPECT_EQ(g_dispatched.size(), 2u);
    screen_free(screen);
}

// With a password the envelope is the proof: plain requests, even with the token, are
// dropped, and an envelope that fails is dropped without typing an error into the pane.
TEST_F(Transport, InPaneRequestsWithAPassword) {
    srv.config.password = "pw";
    ASSERT_TRUE(rc_startup(srv));
    const char *pk = getenv("QUILLO_PUBLIC_KEY");
    ASSERT_NE(pk, nullptr);
    auto hook = [this](const std::string &text) {
        rc_dcs_hook(srv, nullptr, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    };
    hook(rc_token_wrap("{\"cmd\":\"ls\"}", rc_token().c_str()));
    EXPECT_EQ(rc_queue_length(srv), 0u);

    std::string good, wrong;
    char err[256];
    ASSERT_TRUE(rc_auth_wrap("{\"cmd\":\"ls\"}", "pw", pk, &good, err)) << err;
    ASSERT_TRUE(rc_auth_wrap("{\"cmd\":\"ls\"}", "nope", pk, &wrong, err)) << err;
    hook(good);
    hook(wrong);
    hook(good);  // a replay is queued, then refused when served
    ASSERT_EQ(rc_queue_length(srv), 3u);
    rc_serve_queue(srv, dispatch);
    EXPECT_EQ(g_dispatched.size(), 1u);
    ASSERT_EQ(g_pane_input.size(), 1u);
    EXPECT_EQ(g_pane_input[0].second, "\033P@quillo-rep{\"ok\":true,\"data\":\"ls\"}\033\\");
}

// Turning remote control off from a request takes effect once the queue has been served:
// its own reply and the replies queued behind it still go out.
TEST_F(Transport, DisableWaitsForTheDrain) {
    ASSERT_TRUE(rc_startup(srv));
    int a = send_request("{\"cmd\":\"disable\"}");
    wait_queued(srv, 1);
    int b = send_request("{\"cmd\":\"after\"}");
    wait_queued(srv, 2);
    EXPECT_TRUE(rc_serve_queue(srv, dispatch));
    EXPECT_EQ(reply_of(a), "{\"ok\":true,\"data\":\"disable\"}");
    EXPECT_EQ(reply_of(b), "{\"ok\":true,\"data\":\"after\"}");
    EXPECT_FALSE(srv.live);
    EXPECT_FALSE(srv.off_pending);
    struct stat st;
    EXPECT_NE(lstat(sock.c_str(), &st), 0);  // the socket file is gone
    EXPECT_EQ(connect_to(sock), -1);
    EXPECT_EQ(getenv("QUILLO_LISTEN_ON"), nullptr);
    EXPECT_EQ(getenv("QUILLO_RC_TOKEN"), nullptr);
    for (const std::string &e : pane_env.pairs)
        for (const char *gone : {"QUILLO_LISTEN_ON=", "QUILLO_PUBLIC_KEY=", "QUILLO_RC_TOKEN="})
            EXPECT_NE(e.rfind(gone, 0), 0u) << e;
    // The hook stays installed but does nothing now.
    std::string req = rc_token_wrap("{\"cmd\":\"ls\"}", rc_token().c_str());
    rc_dcs_hook(srv, nullptr, reinterpret_cast<const uint8_t *>(req.data()), req.size());
    EXPECT_EQ(rc_queue_length(srv), 0u);
}

// Each server has its own socket and queue: a request to one is served by that one only. A
// server that goes away stops its listener and removes its socket file.
TEST_F(Transport, ServersAreIndependent) {
    ASSERT_TRUE(rc_startup(srv));
    std::string other_sock = dir.path + "/other.sock";
    {
        RcServer other;
        other.config.listen_override = other_sock;
        ASSERT_TRUE(rc_startup(other));
        int fd = connect_to(other_sock);
        ASSERT_GE(fd, 0);
        const std::string there = "{\"cmd\":\"there\"}";
        ASSERT_TRUE(rc_send_frame(fd, there.data(), there.size()));
        wait_queued(other, 1);
        EXPECT_EQ(rc_queue_length(srv), 0u);
        EXPECT_EQ(exchange("{\"cmd\":\"here\"}"), "{\"ok\":true,\"data\":\"here\"}");
        EXPECT_EQ(rc_queue_length(other), 1u);
        EXPECT_TRUE(rc_serve_queue(other, dispatch));
        EXPECT_EQ(reply_of(fd), "{\"ok\":true,\"data\":\"there\"}");
    }
    struct stat st;
    EXPECT_NE(lstat(other_sock.c_str(), &st), 0);
    EXPECT_EQ(connect_to(other_sock), -1);
    EXPECT_EQ(exchange("{\"cmd\":\"still\"}"), "{\"ok\":true,\"data\":\"still\"}");
}

// A client that trickles its request a byte a second holds only its own connection: another
// client is answered meanwhile, and the trickler is cut off once its request has not arrived
// whole within the time-out (long before its last byte).
TEST_F(Transport, ATricklingClientHoldsOnlyItself) {
    ASSERT_TRUE(rc_startup(srv));
    int slow = connect_to(sock);
    ASSERT_GE(slow, 0);
    std::atomic<bool> cut{false};
    std::thread trickler([&] {
        uint8_t head[kRcFrameHeaderBytes];
        rc_frame_header(100, head);
        std::string bytes = std::string(reinterpret_cast<char *>(head), sizeof head) + std::string(100, ' ');
        for (char c : bytes) {
            if (send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
                cut = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    EXPECT_EQ(exchange("{\"cmd\":\"quick\"}"), "{\"ok\":true,\"data\":\"quick\"}");
    trickler.join();
    EXPECT_TRUE(cut) << "the trickler sent its whole request";
    EXPECT_EQ(rc_queue_length(srv), 0u);
    close(slow);
}

// Replies go out from the listener thread: serving returns whatever the clients do. A client
// that reads its large reply late still gets all of it; one that never reads is cut off after
// the time-out; neither holds up anyone else.
TEST_F(Transport, SlowReadersHoldOnlyThemselves) {
    ASSERT_TRUE(rc_startup(srv));
    int late = send_request("{\"cmd\":\"big\"}");
    wait_queued(srv, 1);
    int never = send_request("{\"cmd\":\"big\"}");
    wait_queued(srv, 2);
    rc_serve_queue(srv, dispatch);  // nobody has read a byte yet
    EXPECT_EQ(exchange("{\"cmd\":\"quick\"}"), "{\"ok\":true,\"data\":\"quick\"}");

    std::string reply = reply_of(late);
    EXPECT_EQ(reply.size(), kBigReplyBytes + 21);
    EXPECT_EQ(reply.substr(0, 21), "{\"ok\":true,\"data\":\"bb");

    // The bound only keeps a broken build from hanging; the cut itself comes after
    // kRcClientTimeoutS without progress.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (srv.connections.load() > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(srv.connections.load(), 0u) << "the client that never reads is still held";
    size_t got = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(never, buf, sizeof buf)) > 0) got += size_t(n);
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << strerror(errno);
    EXPECT_LT(got, kBigReplyBytes);
    close(never);
}

// A path where another instance listens is refused, and that instance keeps its socket; a
// server that stops removes only the socket file it made itself.
TEST_F(Transport, NeverTakesOverALiveSocket) {
    ASSERT_TRUE(rc_startup(srv));
    {
        RcServer second;
        second.config.listen_override = sock;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rc_startup(second));
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(
            said.find("quillo: remote control: " + sock + " is in use by a running instance (not taking it over)\n"),
            std::string::npos)
            << said;
        EXPECT_FALSE(second.live);
    }
    EXPECT_EQ(exchange("{\"cmd\":\"mine\"}"), "{\"ok\":true,\"data\":\"mine\"}");

    // The file removed by hand and the path bound again by another program: ours goes, its stays.
    ASSERT_EQ(unlink(sock.c_str()), 0);
    char err[256];
    int other = rc_listen_open(sock, err);
    ASSERT_GE(other, 0) << err;
    rc_set_enabled(srv, false);
    struct stat st;
    EXPECT_EQ(lstat(sock.c_str(), &st), 0) << "another program's socket was removed";
    int fd = connect_to(sock);
    EXPECT_GE(fd, 0);
    close(fd);
    close(other);
}

// Stopping drops what is queued and closes those connections unanswered.
TEST_F(Transport, StopDropsTheQueue) {
    ASSERT_TRUE(rc_startup(srv));
    int fd = send_request("{\"cmd\":\"ls\"}");
    wait_queued(srv, 1);
    rc_set_enabled(srv, false);
    EXPECT_EQ(rc_queue_length(srv), 0u);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
}

}  // namespace

// A command that finishes later takes its reply over: the serving pass leaves the connection
// open, and the reply goes out when the command is done.
RcReplyTo g_later;
bool deferring_dispatch(RcServer &srv, const char *request, RcBuf *reply) {
    if (std::string(request).find("later") != std::string::npos) {
        EXPECT_TRUE(rc_defer_reply(srv, &g_later));
        EXPECT_FALSE(rc_defer_reply(srv, &g_later));  // only once
        return false;
    }
    return test_dispatch(srv, request, reply);
}

TEST_F(Transport, DeferredReplies) {
    RcDispatchFn deferring = [this](const char *request, RcBuf *reply) {
        return deferring_dispatch(srv, request, reply);
    };
    ASSERT_TRUE(rc_startup(srv));
    RcReplyTo outside;
    EXPECT_FALSE(rc_defer_reply(srv, &outside));
    int slow = send_request("{\"cmd\":\"later\"}");
    wait_queued(srv, 1);
    int quick = send_request("{\"cmd\":\"now\"}");
    wait_queued(srv, 2);
    rc_serve_queue(srv, deferring);
    EXPECT_EQ(reply_of(quick), "{\"ok\":true,\"data\":\"now\"}");
    EXPECT_GE(g_later.socket, 0);
    rc_finish_reply(srv, &g_later, "{\"ok\":true,\"data\":\"done\"}");
    EXPECT_EQ(g_later.socket, -1);
    EXPECT_EQ(reply_of(slow), "{\"ok\":true,\"data\":\"done\"}");

    // From a pane: the reply is typed into the pane that asked, when it finishes.
    Screen *s = pane_screen(20, 2, 10);
    std::string req = rc_token_wrap("{\"cmd\":\"later\"}", rc_token().c_str());
    std::string dcs = "\033P@quillo-cmd" + req + "\033\\";
    screen_feed(s, dcs.data(), dcs.size());
    rc_serve_queue(srv, deferring);
    EXPECT_TRUE(g_pane_input.empty());
    rc_finish_reply(srv, &g_later, "{}");
    ASSERT_EQ(g_pane_input.size(), 1u);
    EXPECT_EQ(g_pane_input[0].second, "\033P@quillo-rep{}\033\\");
    screen_free(s);
}
