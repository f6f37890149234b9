// The `quillo @` client: the request its words make, and the whole client against a real
// listening socket served the way the frame loop serves it.
#include "rc/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rc/json.h"
#include "rc/tests/test_env.h"
#include "rc/transport.h"

namespace {

// Mutable copies of the words, as argv holds them.
struct Words {
    // The strings own the bytes; ptrs point into them and stay valid because store is not resized
    // after construction.
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit Words(std::vector<std::string> w) : store(std::move(w)) {
        // data() on a non-const string gives a writable buffer, which build_request needs when it
        // overwrites the password word.
        for (std::string &s : store) ptrs.push_back(s.data());
    }
    int count() const { return int(ptrs.size()); }
    char **data() { return ptrs.data(); }
};

std::string request_for(std::vector<std::string> words, std::string *target = nullptr,
                        std::string *password = nullptr) {
    Words w(std::move(words));
    // The 64-byte target buffer is why the target comes back cut to 63 bytes below.
    char t[64], p[300];
    std::string r = build_request(w.count(), w.data(), t, sizeof t, p, sizeof p);
    if (target) *target = t;
    if (password) *password = p;
    return r;
}

TEST(RcClient, BuildsRequests) {
    // Clearing QUILLO_PANE_ID keeps self_pane out of every case; it is set only for the last
    // check.
    EnvVar pane("QUILLO_PANE_ID", nullptr);
    struct Case {
        std::vector<std::string> words;
        std::string json;
    };
    // No words means "ls" with an empty payload, and -m becomes "match". Whether an option takes a
    // value depends on the option: --increment takes "-2", but --self stays a flag before "x". A
    // valued option with nothing after it, like a trailing -m, becomes an argument. Unclaimed
    // words go to "args" in order, and no_response sits outside the payload.
    const Case cases[] = {
        {{}, R"({"cmd":"ls","payload":{}})"},
        {{"send-text", "-m", "id:3", "hello"}, R"({"cmd":"send-text","payload":{"match":"id:3","args":["hello"]}})"},
        {{"resize-pane", "--increment", "-2"}, R"({"cmd":"resize-pane","payload":{"increment":"-2"}})"},
        {{"get-text", "--extent", "all"}, R"({"cmd":"get-text","payload":{"extent":"all"}})"},
        {{"search", "--close"}, R"({"cmd":"search","payload":{"close":true}})"},
        {{"search", "--close", "--query", "x"}, R"({"cmd":"search","payload":{"close":true,"query":"x"}})"},
        {{"ls", "--self", "x", "--all"}, R"({"cmd":"ls","payload":{"self":true,"all":true,"args":["x"]}})"},
        {{"ls", "--no-response"}, R"({"cmd":"ls","no_response":true,"payload":{}})"},
        {{"send-text", "-m"}, R"({"cmd":"send-text","payload":{"args":["-m"]}})"},
        {{"scroll", "-5"}, R"({"cmd":"scroll","payload":{"args":["-5"]}})"},
        // Every word is a JSON string: quotes, backslashes and controls cannot add members.
        {{"send-text", "a\"},\"cmd\":\"run", "b\\c\n\x01"},
         R"({"cmd":"send-text","payload":{"args":["a\"},\"cmd\":\"run","b\\c\n\u0001"]}})"},
        {{"x\"y", "--we\"ird", "v"}, R"({"cmd":"x\"y","payload":{"we\"ird":"v"}})"},
    };
    for (const Case &c : cases) {
        std::string got = request_for(c.words);
        EXPECT_EQ(got, c.json);
        // Each request must also parse back as a JSON object, not only equal the expected text.
        auto v = jp_parse(got);
        ASSERT_TRUE(v) << got;
        EXPECT_EQ(v->type, JP_OBJ);
    }
    EnvVar pane2("QUILLO_PANE_ID", "7");
    // With the variable set, the pane id is added to the payload as a string.
    EXPECT_EQ(request_for({"ls"}), R"({"cmd":"ls","payload":{"self_pane":"7"}})");
}

TEST(RcClient, TargetAndPasswordStayOutOfTheRequest) {
    TempDir d;
    std::string file = d.path + "/pw";
    // The file's first line is used, with its "\r" dropped, as the password check below shows.
    std::ofstream(file) << "from-file\r\nsecond line\n";
    std::string target, password;
    // --to and --password-file are consumed by the client and never reach the payload.
    std::string r = request_for({"ls", "--to", "unix:/x/y.sock", "--password-file", file}, &target, &password);
    EXPECT_EQ(r, R"({"cmd":"ls","payload":{}})");
    EXPECT_EQ(target, "unix:/x/y.sock");
    EXPECT_EQ(password, "from-file");

    // The password's word is overwritten where it lies, as in the process's command line.
    Words w({"ls", "--password", "hunter2"});
    char t[8], p[300];
    std::string req = build_request(w.count(), w.data(), t, sizeof t, p, sizeof p);
    EXPECT_STREQ(p, "hunter2");
    // All 7 bytes of the password word are zeroed in the argv array itself.
    EXPECT_EQ(std::string(w.ptrs[2], 7), std::string(7, '\0'));
    EXPECT_EQ(req.find("hunter2"), std::string::npos);

    std::string longpw(400, 'p');
    request_for({"ls", "--password", longpw}, nullptr, &password);
    // A 400-byte password comes back cut to kRcClientPasswordMax, within the 300-byte buffer.
    EXPECT_EQ(password.size(), kRcClientPasswordMax);
    request_for({"ls", "--to", std::string(100, 't')}, &target);
    // Cut to 63 bytes, one short of t's 64, which leaves room for the terminator.
    EXPECT_EQ(target.size(), 63u);  // cut to the caller's buffer
}

TEST(RcClient, ConnectErrors) {
    errno = 0;
    // A 115-byte path is longer than a unix socket address holds, so it fails with ENAMETOOLONG
    // rather than a connect error.
    EXPECT_EQ(socket_try_connect(("/tmp/" + std::string(110, 'a')).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(socket_try_connect("/nonexistent/dir/q.sock"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(RcClient, PrintsReplies) {
    struct Case {
        const char *reply;
        int status;
        std::string out, err;
    };
    // A string in "data" prints raw with a newline, and any other data prints the whole reply. An
    // "ok" that is not true, including 0, exits 1 with the error text or the word "error". A reply
    // that is not JSON is echoed with status 0, and an empty reply exits 1.
    const Case cases[] = {
        {R"({"ok":true,"data":"text\nhere"})", 0, "text\nhere\n", ""},
        {R"({"ok":true,"data":{"count":2}})", 0, "{\"ok\":true,\"data\":{\"count\":2}}\n", ""},
        {R"({"ok":true,"data":null})", 0, "{\"ok\":true,\"data\":null}\n", ""},
        {R"({"ok":false,"error":"no matching pane"})", 1, "", "quillo @: no matching pane\n"},
        {R"({"ok":0})", 1, "", "quillo @: error\n"},
        {"not json", 0, "not json\n", ""},
        {"", 1, "", "quillo @: no reply\n"},
    };
    for (const Case &c : cases) {
        std::string reply = c.reply;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = print_reply(&reply);
        // Flushing makes anything print_reply left in stdio's buffer part of the captured output.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.reply;
        EXPECT_EQ(out, c.out) << c.reply;
        EXPECT_EQ(err, c.err) << c.reply;
    }
}

// A live instance for the client: the real listener, and a thread standing in for the frame
// loop that serves the queue with a dispatcher echoing what it got.
class LiveInstance : public ::testing::Test {
   protected:
    TempDir dir;
    std::string sock;
    RcServer srv;
    std::thread loop;
    std::atomic<bool> run{true};
    // A function-local static lets the static echo callback, which has no object, record requests;
    // SetUp clears it for each test.
    static std::vector<std::string> &seen() {
        static std::vector<std::string> v;
        return v;
    }
    // The dispatcher for the serving thread: it answers with the request's cmd as data, or an
    // error reply for "fail".
    static bool echo(const char *request, RcBuf *reply) {
        seen().push_back(request);
        auto v = jp_parse(request);
        std::string cmd = v ? rc_str(rc_obj_get(v.get(), "cmd"), "") : "";
        if (cmd == "fail") {
            rc_buf_raw(reply, "{\"ok\":false,\"error\":\"it failed\"}");
        } else {
            rc_buf_raw(reply, "{\"ok\":true,\"data\":");
            rc_buf_jstr(reply, cmd.c_str());
            rc_buf_putc(reply, '}');
        }
        return false;
    }
    void SetUp() override {
        sock = dir.path + "/quillo-live-test.sock";
        seen().clear();
        srv.config.listen_override = sock;
        // Starting the listener also exports QUILLO_LISTEN_ON, which the client uses when no --to
        // is given.
        ASSERT_TRUE(rc_startup(srv));
        loop = std::thread([this] {
            // The thread serves the queue every 2 ms until TearDown clears run.
            while (run) {
                rc_serve_queue(srv, echo);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void TearDown() override {
        // The thread is stopped and joined before remote control is switched off, so serving has
        // ended before the server goes away.
        run = false;
        loop.join();
        rc_set_enabled(srv, false);
    }
    int client(std::vector<std::string> words, std::string *out, std::string *err) {
        // rc_client_main reads the words as a full command line, so "quillo" and "@" come first.
        words.insert(words.begin(), {"quillo", "@"});
        Words w(std::move(words));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = rc_client_main(w.count(), w.data());
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        *err = testing::internal::GetCapturedStderr();
        return status;
    }
};

TEST_F(LiveInstance, TalksOverTheSocket) {
    std::string out, err;
    // QUILLO_LISTEN_ON was exported by the start.
    EXPECT_EQ(client({"hello", "-m", "all"}, &out, &err), 0);
    EXPECT_EQ(out, "hello\n");
    ASSERT_EQ(seen().size(), 1u);
    // The dispatcher receives exactly the text that build_request produces for these words.
    EXPECT_EQ(seen()[0], R"({"cmd":"hello","payload":{"match":"all"}})");
    EXPECT_EQ(client({"fail"}, &out, &err), 1);
    EXPECT_EQ(err, "quillo @: it failed\n");
    EXPECT_EQ(client({"ls", "--to", "unix:" + sock}, &out, &err), 0);
    EXPECT_EQ(out, "ls\n");
    // With --no-response the client prints nothing and still exits 0.
    EXPECT_EQ(client({"ls", "--no-response"}, &out, &err), 0);
    EXPECT_EQ(out, "");

    // A --to path that does not exist fails, without trying anything else.
    EXPECT_EQ(client({"ls", "--to", dir.path + "/missing.sock"}, &out, &err), 1);
    EXPECT_EQ(err,
              "quillo @: cannot connect to " + dir.path +
                  "/missing.sock: No such file or directory\n  (is quillo running with remote control enabled?)\n");
}

TEST_F(LiveInstance, FindsTheNewestLiveSocketWhenTheAddressIsStale) {
    // The private directory is this test's; an older dead socket file lies beside the live one.
    EnvVar runtime("XDG_RUNTIME_DIR", dir.path.c_str());
    // The runtime directory is made private (0700) before the client searches it.
    ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    std::string dead = dir.path + "/quillo-99999999.sock";
    {
        char err[256];
        // Opening the listener creates the socket file; closing the descriptor leaves a file whose
        // connections are refused.
        int fd = rc_listen_open(dead, err);
        ASSERT_GE(fd, 0) << err;
        close(fd);  // the file stays, nobody listens
    }
    // The dead one looks newest, so it is tried first and refuses.
    timeval later[2] = {{time(nullptr) + 1000, 0}, {time(nullptr) + 1000, 0}};
    utimes(dead.c_str(), later);
    // The advertised address names a socket that does not exist, so the client has to search the
    // runtime directory.
    EnvVar stale("QUILLO_LISTEN_ON", ("unix:" + dir.path + "/quillo-gone.sock").c_str());
    std::string out, err;
    // Success depends on the client passing over the refusing newer file and reaching the
    // fixture's live socket.
    EXPECT_EQ(client({"found-it"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "found-it\n");
}

}  // namespace
