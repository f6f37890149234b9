// The encrypted envelope that carries every request while a password is active.
//
// {"version":[0,1,0],"iv":B64,"tag":B64,"pubkey":B64,"encrypted":B64}, each member standard
// Base64 with padding: a 12-byte AES-256-GCM nonce, the 16-byte detached tag, the client's
// ephemeral X25519 public key and the ciphertext (at most 64 KiB). The key is
// SHA-256(X25519(secret, peer public)); there is no associated data. The plaintext is the
// request with "password" and "timestamp" (wall-clock nanoseconds) appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

constexpr size_t kRcKeyBytes = 32;
constexpr size_t kRcIvBytes = 12;
constexpr size_t kRcTagBytes = 16;
constexpr size_t kRcCipherMaxBytes = 65536;
constexpr size_t kRcPasswordMaxBytes = 127;
// A request's timestamp may be this far from our clock in either direction.
constexpr int64_t kRcSkewNs = 300ll * 1000 * 1000 * 1000;
// Envelopes remembered for replay detection; more within one skew window are refused.
constexpr size_t kRcReplayMax = 65536;

// Initialises libsodium and checks for hardware AES-256-GCM; false with the reason.
bool rc_crypto_init(char err[256]);
// A fresh X25519 key pair.
void rc_keys_new(uint8_t sk[kRcKeyBytes], uint8_t pk[kRcKeyBytes]);

// Wall-clock nanoseconds since the Unix epoch.
int64_t rc_now_ns();

// Client side: the envelope for `request`. False with the reason in err.
bool rc_auth_wrap(std::string_view request, const char *password, const char *server_pk_b64, std::string *envelope,
                  char err[256]);

// Envelopes already accepted, by nonce and tag, with their timestamps. An envelope is only
// ever accepted with a timestamp within kRcSkewNs of our clock, so an entry can be dropped
// once its timestamp has fallen out of that window: a replay of it is then refused as stale.
struct RcReplayCache {
    std::unordered_map<std::string, int64_t> seen;
};

// What the server holds while a password is active.
struct RcAuth {
    uint8_t sk[kRcKeyBytes];
    std::string password;
    RcReplayCache replay;
};

// Server side: checks and decrypts an envelope received at `now_ns`, and returns the inner
// request in `inner`. Refuses, with the reason in err: anything but an envelope object, a
// bad member, a failed decryption, a wrong password, a missing or skewed timestamp, and an
// envelope seen before. Only an accepted envelope is remembered.
bool rc_auth_unwrap(std::string_view envelope, RcAuth *auth, int64_t now_ns, std::string *inner, char err[256]);
