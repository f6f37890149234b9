// Remote control's transport: the private runtime directory, the listening Unix socket and
// its thread, the queue between that thread and the frame loop, the in-pane channel (a DCS
// request written by a program in a pane), and the serving of the queue with its replies.
//
// All of it is one RcServer, owned by the application and passed to every function here.
// Threads: the listener thread serves every client connection at once, each a small state
// machine on a non-blocking socket polled together with the others: it reads one request
// frame per connection and appends it to its server's queue under q_lock, and later sends the
// reply the frame loop handed back through the outbox. So a client that sends or reads
// slowly holds only its own connection, never the frame loop nor another client. Everything
// else here runs on the frame loop.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pty/pane_env.h"
#include "rc/envelope.h"
#include "rc/json.h"

struct Pty;
struct Screen;

constexpr size_t kRcSocketPathMax = 107;  // sun_path holds 108 bytes with the zero
constexpr int kRcListenBacklog = 16;
constexpr int kRcPollMs = 100;  // the listener notices a stop within this
// A request must arrive whole within this time of the connection being accepted, and a reply
// being sent must make some progress within it.
constexpr int kRcClientTimeoutS = 5;
// A reply must be taken whole within this time, however steadily it is read.
constexpr int kRcReplySendMaxS = 30;
// Connections served at once; more wait in the listening socket's backlog.
constexpr size_t kRcMaxClients = 64;
// On stopping, replies still being sent get this long to finish before they are cut.
constexpr int kRcStopFlushMs = 100;
constexpr size_t kRcTokenBytes = 32;  // random bytes of the in-pane token (hex in the variable)

// The in-pane channel's markers: ESC P "@quillo-cmd" request ESC \ in, and the reply the same
// way back with "@quillo-rep".
constexpr char kRcDcsReplyPrefix[] = "\033P@quillo-rep";
constexpr char kRcDcsEnd[] = "\033\\";

// One queued request.
struct RcRequest {
    std::string text;       // as received: plain JSON or an envelope
    int socket = -1;        // the client connection, or -1 for an in-pane request
    Pty *source = nullptr;  // the sending pane's Pty (in-pane requests; may be unknown)
    bool in_pane = false;
    bool no_response = false;  // in-pane requests holding "no_response":true
    RcRequest *next = nullptr;
};

// What starting reads: the application's settings and the command line.
struct RcConfig {
    bool allow = false;             // allow_remote_control
    std::string password;           // remote_control_password
    std::string listen_override;    // --listen-on, without "unix:"
    std::string password_override;  // --rc-password
};

void pty_write(Pty *pty, const char *bytes, size_t len);

// A reply frame handed from the frame loop to the listener thread, which sends the rest of it
// and closes the connection.
struct RcOutgoing {
    int fd = -1;
    uint8_t head[4] = {};  // the frame's length
    std::string body;
    size_t sent = 0;  // bytes of head and body already written
};

// The socket file a server made, known by its device and inode: stopping removes the file only
// while it is still that one (another instance may have bound the path since).
struct RcSocketFile {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
};

// One remote-control server: its settings, socket, listener thread, queue and the state of the
// serving pass. The application owns one; tests make their own. Destroying it stops the listener.
struct RcServer {
    // The queue between the listener thread and the frame loop, guarded by q_lock.
    RcRequest *q_head = nullptr, *q_tail = nullptr;
    std::mutex q_lock;
    // Replies for the listener thread to send, guarded by q_lock; wake_fd (an eventfd) tells
    // the thread that there are some, or that it must stop.
    std::vector<RcOutgoing> outbox;
    int wake_fd = -1;
    // Client connections the listener thread holds (reading a request or sending a reply).
    std::atomic<size_t> connections{0};

    RcConfig config;
    int listen_fd = -1;
    std::atomic<bool> listen_run{false};  // the listener thread runs while set
    std::thread listen_thread;
    std::string listen_path;
    RcSocketFile listen_file;
    bool live = false;
    bool draining = false;     // the queue is being served
    bool off_pending = false;  // turned off while draining: done when the pass ends
    bool password_set = false;
    RcAuth auth;  // this start's secret key, the active password, the replay cache
    uint8_t pk[kRcKeyBytes] = {};

    // The application's link from a screen to the Pty of the pane showing it (null: unknown).
    std::function<Pty *(Screen *s)> pane_pty;
    // Writes an in-pane reply into a pane's input; pty_write unless replaced.
    void (*pane_write)(Pty *pty, const char *bytes, size_t len) = pty_write;
    // The environment new shells get (the App's): the socket, the program and the key are put
    // there while remote control is on. Null: only this process's own environment changes.
    PaneEnv *pane_env = nullptr;

    // The request being served right now, and whether its command took the reply over.
    RcRequest *serving = nullptr;
    bool serving_deferred = false;
    // In-pane plain requests already accepted, for the replay check.
    RcReplayCache pane_replay;

    RcServer() = default;
    RcServer(const RcServer &) = delete;
    RcServer &operator=(const RcServer &) = delete;
    ~RcServer();
};

// The first of XDG_RUNTIME_DIR and TMPDIR that is a real directory owned by us with no group
// or other permissions, else /tmp/quillo-<uid> (made with mode 0700 when missing) if it
// passes the same test; without trailing slashes. False when none qualifies.
bool rc_private_tmpdir(char *buf, size_t size);

// Starts remote control from srv.config: the socket, the listener thread, the exported
// variables and the in-pane hook. Problems are printed and leave it off; true when live.
bool rc_startup(RcServer &srv);
// Turns remote control on or off at run time (the setting is kept in srv.config.allow).
// Turning it off while the queue is being served waits until the serving pass ends.
void rc_set_enabled(RcServer &srv, bool enabled);
// Stops the listener, drops the queued requests (closing their connections), gives replies
// still going out kRcStopFlushMs, and removes the socket file if it is still the one made.
void rc_listener_stop(RcServer &srv);

// Binds and listens on `path`. A file already there is removed only when it is a socket that
// nobody listens on (a connection to it is refused): a live instance's socket is never taken
// over. The socket file gets mode 0600 and the listening socket is non-blocking; `made`, when
// given, gets the file's identity. -1 with the reason.
int rc_listen_open(const std::string &path, char err[256], RcSocketFile *made = nullptr);

// The in-pane hook for the parser (ScreenHost::rc_request, through a small function that knows
// the server): queues the request after "@quillo-cmd"
// when remote control is live and the request could not have been forged by text that is
// merely shown in the pane (see rc_pane_request_ok).
void rc_dcs_hook(RcServer &srv, Screen *s, const uint8_t *bytes, size_t len);

// The per-instance token that panes get in QUILLO_RC_TOKEN (hex), drawn once per process.
const std::string &rc_token();
// Client side, for in-pane plain requests: `request` with "token" and "timestamp" members
// added before its closing brace.
std::string rc_token_wrap(std::string_view request, const char *token);
// Whether an in-pane request may be queued. With a password it must be an envelope (serving
// proves it); without one it must carry our token and a timestamp within kRcSkewNs, and must
// not have been seen before (output shown again from a log or scrollback is refused).
bool rc_pane_request_ok(RcServer &srv, std::string_view text, int64_t now_ns);

// Where a reply goes when the command finishes after its serving pass (a shell command run off
// the frame loop): the client's connection, or the pane that asked.
struct RcReplyTo {
    int socket = -1;
    Pty *source = nullptr;
    bool in_pane = false;
    bool no_response = false;
};
// Called by a command while its request is being served: the caller takes over the reply. The
// serving pass then neither replies nor closes the connection. False outside a serving pass.
bool rc_defer_reply(RcServer &srv, RcReplyTo *to);
// Sends a deferred reply (through the listener thread, never waiting for the client) and
// gives up the connection. For an in-pane request the caller must have checked that `source`
// still belongs to a pane (set it to null when it does not).
void rc_finish_reply(RcServer &srv, RcReplyTo *to, const std::string &reply);

// The command dispatcher: fills `reply` for one plain request; true when a redraw is needed.
using RcDispatchFn = std::function<bool(const char *request, RcBuf *reply)>;
// Serves every queued request (the frame loop calls this once per turn): authenticates it
// when a password is active, dispatches it and hands the reply to the listener thread, which
// sends it; performs a disable that was requested meanwhile. True when something visible
// changed.
bool rc_serve_queue(RcServer &srv, const RcDispatchFn &dispatch);
// Requests waiting in the queue.
size_t rc_queue_length(RcServer &srv);
