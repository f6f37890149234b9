// The encrypted envelope: checked against the python3 implementation in both directions,
// then every refusal of the server side.
#include "rc/envelope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/text.h"
#include "rc/json.h"
#include "rc/tests/peer.h"

namespace {

// A server side with a fresh key pair: auth holds the secret key and the expected password, and
// the base64 forms are handed to wrap and to the python peer.
struct Server {
    RcAuth auth;
    uint8_t pk[kRcKeyBytes];
    std::string pk_b64, sk_b64;
    explicit Server(const char *password) {
        char err[256];
        EXPECT_TRUE(rc_crypto_init(err)) << err;
        rc_keys_new(auth.sk, pk);
        auth.password = password;
        pk_b64 = base64_encode(pk, sizeof pk);
        sk_b64 = base64_encode(auth.sk, sizeof auth.sk);
    }
};

std::string wrap(const Server &s, const std::string &request, const char *password) {
    std::string env;
    char err[256] = "";
    EXPECT_TRUE(rc_auth_wrap(request, password, s.pk_b64.c_str(), &env, err)) << err;
    return env;
}

std::string temp_file(const std::string &text) {
    char path[] = "/tmp/rc-envelope-XXXXXX";
    // mkstemp creates a uniquely named file, which is then reopened by name to write the text;
    // callers unlink it.
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << text;
    return path;
}

// Our envelope opens with the python implementation: the format, not only the round trip.
TEST(Envelope, PeerOpensOurs) {
    Server s("se\"cret");
    int64_t before = rc_now_ns();
    std::string env = wrap(s, "{\"cmd\":\"ls\",\"payload\":{}}", "se\"cret");
    std::string file = temp_file(env);
    std::string inner = peer_run("decrypt " + s.sk_b64, file);
    unlink(file.c_str());
    auto v = jp_parse(inner);
    ASSERT_NE(v, nullptr) << inner;
    EXPECT_STREQ(rc_str(rc_obj_get(v.get(), "cmd"), ""), "ls");
    // The password, quote included, travels inside the encrypted request, not in the envelope.
    EXPECT_STREQ(rc_str(rc_obj_get(v.get(), "password"), ""), "se\"cret");
    long long ts = rc_int(rc_obj_get(v.get(), "timestamp"), 0);
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, rc_now_ns());
    auto e = jp_parse(env);
    ASSERT_NE(e, nullptr);
    // The envelope's members come in this fixed order.
    EXPECT_EQ(e->keys, (std::vector<std::string>{"version", "iv", "tag", "pubkey", "encrypted"}));
}

// The python implementation's envelope opens here, and only once.
TEST(Envelope, WeOpenPeers) {
    Server s("pw");
    int64_t now = rc_now_ns();
    std::string env = peer_run("encrypt " + s.pk_b64 + " pw " + std::to_string(now) + " '{\"cmd\":\"version\"}'");
    ASSERT_FALSE(env.empty());
    std::string inner;
    char err[256] = "";
    ASSERT_TRUE(rc_auth_unwrap(env, &s.auth, now, &inner, err)) << err;
    // Unwrapping yields the peer's request text unchanged, with its password and timestamp
    // members.
    EXPECT_EQ(inner, "{\"cmd\":\"version\",\"password\":\"pw\",\"timestamp\":" + std::to_string(now) + "}");
    // The same envelope is refused one nanosecond later as a replay, and the output is cleared.
    EXPECT_FALSE(rc_auth_unwrap(env, &s.auth, now + 1, &inner, err));
    EXPECT_STREQ(err, "replayed command refused");
    EXPECT_TRUE(inner.empty());
}

TEST(Envelope, Refusals) {
    Server s("right");
    const int64_t now = rc_now_ns();
    // 360 seconds in nanoseconds, beyond the accepted skew as the stale cases show.
    const int64_t six_minutes = 360ll * 1000 * 1000 * 1000;
    auto peer = [&](const char *password, int64_t ts, const char *request = "{\"cmd\":\"ls\"}") {
        return peer_run(std::string("encrypt ") + s.pk_b64 + " '" + password + "' " + std::to_string(ts) + " '" +
                        request + "'");
    };
    std::string good = wrap(s, "{\"cmd\":\"ls\"}", "right");
    // Rebuilds the good envelope with one member's string changed, keeping every other member and
    // their order.
    auto member_swapped = [&](const char *key, const char *value) {
        auto v = jp_parse(good);
        for (size_t i = 0; i < v->keys.size(); i++)
            if (v->keys[i] == key) v->items[i].str = value;
        RcBuf b;
        rc_buf_json(&b, *v);
        return b.s;
    };
    Server other("right");
    // Same password but a different key pair, so decryption has to fail.
    std::string for_other = wrap(other, "{\"cmd\":\"ls\"}", "right");
    std::string flipped = good;
    // 13 is the length of "\"encrypted\":\"", so the flipped bit lands on the first ciphertext
    // character.
    flipped[flipped.find("\"encrypted\":\"") + 13] ^= 1;

    // A missing iv reports "authentication failed" while a short one reports "bad iv". Peer-built
    // cases control the password and timestamp inside the encryption, and the "righ" case shows
    // that a prefix of the password is refused.
    struct Case {
        const char *name;
        std::string envelope;
        const char *error;
    } cases[] = {
        {"not json", "{\"cmd\":", "auth required: malformed envelope"},
        {"not an object", "[1]", "auth required: malformed envelope"},
        {"plain request", "{\"cmd\":\"ls\"}", "auth required: this quillo needs an encrypted command"},
        {"no iv", "{\"encrypted\":\"\",\"tag\":\"\",\"pubkey\":\"\"}", "authentication failed"},
        {"short iv", member_swapped("iv", "AAAA"), "bad iv"},
        {"bad tag", member_swapped("tag", "AAAA"), "bad tag"},
        {"bad pubkey", member_swapped("pubkey", "not base64"), "bad pubkey"},
        {"huge ciphertext", member_swapped("encrypted", std::string(87384, 'A').c_str()), "ciphertext too large"},
        {"low-order pubkey", member_swapped("pubkey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), "ECDH failed"},
        {"another server's key", for_other, "decryption failed (wrong key/password?)"},
        {"tampered", flipped, "decryption failed (wrong key/password?)"},
        {"inner not json", peer("x", now, "{\"cmd\":"), "bad inner json"},
        {"wrong password", peer("wrong", now), "incorrect password"},
        {"password prefix", peer("righ", now), "incorrect password"},
        {"six minutes old", peer("right", now - six_minutes), "stale command (timestamp skew)"},
        {"six minutes ahead", peer("right", now + six_minutes), "stale command (timestamp skew)"},
        {"no timestamp", peer("right", 0), "stale command (no timestamp)"},
    };
    for (const Case &c : cases) {
        // inner starts out non-empty so each case proves that a refusal clears it.
        std::string inner = "left over";
        char err[256] = "";
        EXPECT_FALSE(rc_auth_unwrap(c.envelope, &s.auth, now, &inner, err)) << c.name;
        EXPECT_STREQ(err, c.error) << c.name;
        EXPECT_TRUE(inner.empty()) << c.name;
    }
    // None of the refused ones was remembered; the good one still opens, once.
    std::string inner;
    char err[256] = "";
    EXPECT_TRUE(rc_auth_unwrap(good, &s.auth, now, &inner, err)) << err;
    EXPECT_FALSE(rc_auth_unwrap(good, &s.auth, now, &inner, err));
    EXPECT_STREQ(err, "replayed command refused");
    // Re-spelling the envelope's JSON does not make it new.
    EXPECT_FALSE(rc_auth_unwrap(" " + member_swapped("version", "x"), &s.auth, now, &inner, err));
    EXPECT_STREQ(err, "replayed command refused");
    // Once its time has passed the window it is refused as stale, and forgotten.
    EXPECT_FALSE(rc_auth_unwrap(good, &s.auth, now + kRcSkewNs + six_minutes, &inner, err));
    EXPECT_STREQ(err, "stale command (timestamp skew)");
    EXPECT_TRUE(s.auth.replay.seen.empty());
}

TEST(Envelope, WrapErrors) {
    std::string env;
    char err[256] = "";
    // "short" cannot be decoded as a server key.
    EXPECT_FALSE(rc_auth_wrap("{}", "pw", "short", &env, err));
    EXPECT_STREQ(err, "bad server pubkey");
    Server s("pw");
    EXPECT_FALSE(
        rc_auth_wrap("{\"a\":\"" + std::string(kRcCipherMaxBytes, 'x') + "\"}", "pw", s.pk_b64.c_str(), &env, err));
    EXPECT_STREQ(err, "request too large");
    // A text that is not an object goes in unchanged (and the server refuses it as not JSON).
    ASSERT_TRUE(rc_auth_wrap("x", "pw", s.pk_b64.c_str(), &env, err));
    std::string file = temp_file(env);
    EXPECT_EQ(peer_run("decrypt " + s.sk_b64, file), "x");
    unlink(file.c_str());
}

}  // namespace
