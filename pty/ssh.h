// A remote login shell over SSH inside this process: the record behind a Pty of kind PTY_SSH.
//
// Opening blocks for the whole handshake, so it runs on a worker thread. Once open, one I/O
// thread per connection owns every libssh call on the session: it reads the channel into the
// output ring the frame loop drains, sends queued input, and forwards resizes. The frame loop
// only copies bytes under a short lock; it never waits on the network.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pty/ring.h"

struct ssh_session_struct;
struct ssh_channel_struct;

// Bytes read from the channel in one call.
constexpr size_t kSshReadChunk = 16384;
// Bytes handed to libssh in one write.
constexpr size_t kSshWriteChunk = 32768;
// Input the remote side has not taken yet is kept up to this much; beyond it writes fail.
constexpr size_t kSshPendingInputMax = 64u << 20;

// What to connect to. Empty strings count as absent; a port of 0 or less means "whatever the
// user's ssh configuration says, else 22".
struct SshTarget {
    std::string user;
    std::string host;  // required: a host name, address or an alias of ~/.ssh/config
    int port = 0;
    std::string key_path;
    // Owned by the caller, who wipes it after the attempt; it is never copied here.
    const char *password = nullptr;
    int cols = 80, rows = 24;
    // The fingerprint ("SHA256:...") of a host key the user has seen and confirmed for a host
    // that known_hosts does not know yet; the key is then added to known_hosts.
    std::string accept_fingerprint;
    // Asked (on the opening thread) when the host is not in known_hosts: shown the key's type
    // and fingerprint, true when the user accepts it. Without it such a host is not opened.
    std::function<bool(const std::string &key_type, const std::string &fingerprint)> confirm_host;
    // Asked when no password was given and nothing else logged in: the prompt to show and
    // where to put what the user typed; false when the user gave up. Up to three tries.
    std::function<bool(const std::string &prompt, std::string *password)> ask_password;
};

enum class SshOpenStatus {
    ok,
    failed,        // the error text says why
    unknown_host,  // the host is not in known_hosts: show the fingerprint, ask, try again
};

struct SshOpenResult {
    SshOpenStatus status = SshOpenStatus::failed;
    std::string error;
    std::string fingerprint;  // the server's host key, "SHA256:..." as ssh-keygen -l prints it
    std::string key_type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
};

struct SshConn {
    ssh_session_struct *session = nullptr;
    ssh_channel_struct *channel = nullptr;
    std::thread io;
    bool io_started = false;
    int wake_fd = -1;  // eventfd: input queued, a resize, room in the ring, or stop

    // Guarded by mu.
    std::mutex mu;
    std::condition_variable data;   // output appended, or the connection ended
    ByteRing out;                   // remote output for the frame loop; never overwritten
    bool waiting_for_room = false;  // the I/O thread stopped reading because out is full
    std::string in;                 // input not yet taken by libssh, from in_sent on
    size_t in_sent = 0;
    int want_cols = 0, want_rows = 0;
    bool resize_pending = false;
    bool stop = false;
    bool ended = false;      // the remote side closed, or the connection failed
    std::string end_reason;  // empty after an orderly end
};

// Connects, checks the host key, authenticates (password, keyboard-interactive, the given key,
// the agent, the default keys), opens a shell on an "xterm-256color" pseudo-terminal of
// cols x rows and starts the I/O thread. Blocks; call it from a worker thread. The result's
// status says why there is no connection.
SshConn *ssh_open_impl(const SshTarget &t, SshOpenResult *res);

// Stops the I/O thread, closes the channel and session and frees everything. Null is ignored.
void ssh_close_impl(SshConn *c);

// Queues input for the remote shell and wakes the I/O thread; never blocks on the network
// and never drops bytes. False when the connection has ended or too much is already waiting.
bool ssh_write(SshConn *c, const char *bytes, size_t len);
// Asks the I/O thread to send a window change.
void ssh_resize(SshConn *c, int cols, int rows);
// Takes up to max bytes of remote output; lets the I/O thread read again when it had stopped
// for room.
size_t ssh_take(SshConn *c, char *dst, size_t max);
// Waits until output is waiting or the connection has ended, at most timeout_ms.
bool ssh_wait(SshConn *c, int timeout_ms);
// True once the connection has ended and every byte has been taken.
bool ssh_ended(SshConn *c);
