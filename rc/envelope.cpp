/*
 * Builds and opens the encrypted request envelope with libsodium. On the client side, rc_auth_wrap
 * makes a one-off X25519 key pair and derives an AES-256-GCM key against the server's public key.
 * It appends the password and a wall-clock timestamp to the request JSON, encrypts it and spells
 * the envelope out in Base64. On the server side, rc_auth_unwrap derives the same key from the
 * long-lived secret in RcAuth and the sent public key, decrypts, then checks the password, the
 * timestamp window and the replay cache in RcAuth. rc_auth_wrap calls rc_crypto_init itself;
 * rc_auth_unwrap does not. Keys, shared secrets and plaintext copies are wiped with sodium_memzero
 * once used.
 */
#include "rc/envelope.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "rc/json.h"

namespace {

// err may be null; snprintf cuts a message to 255 bytes plus the terminator.
void set_err(char err[256], const char *msg) {
    if (err) snprintf(err, 256, "%s", msg);
}

// The GCM key from our secret and the peer's public key; the shared secret is wiped.
bool derive_key(const uint8_t sk[kRcKeyBytes], const uint8_t peer[kRcKeyBytes], uint8_t key[kRcKeyBytes]) {
    uint8_t shared[crypto_scalarmult_BYTES];
    // libsodium refuses low-order peer keys, whose shared secret would be all zeros.
    if (crypto_scalarmult(shared, sk, peer) != 0) {
        sodium_memzero(shared, sizeof shared);
        return false;
    }
    // Hashing the raw X25519 output gives the 32-byte AES key; both sides reach the same value
    // because X25519(a, B) equals X25519(b, A).
    crypto_hash_sha256(key, shared, sizeof shared);
    sodium_memzero(shared, sizeof shared);
    return true;
}

// True only when the Base64 decodes to exactly `want` bytes; callers must first check that v is a
// string, which they do with rc_str.
bool decode_exact(const jp_value *v, uint8_t *out, size_t want) {
    size_t got = 0;
    return base64_decode_strict(v->str, out, want, &got) && got == want;
}

// Drops entries stamped before now minus the skew window, since such an envelope now fails the
// timestamp check anyway. Example: with now at 1000 s and a 300 s window, an entry stamped 650 s
// goes and one stamped 700 s stays.
void forget_stale(RcReplayCache *c, int64_t now_ns) {
    for (auto it = c->seen.begin(); it != c->seen.end();) {
        if (it->second < now_ns - kRcSkewNs) {
            it = c->seen.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

bool rc_crypto_init(char err[256]) {
    if (sodium_init() < 0) {
        set_err(err, "sodium init failed");
        return false;
    }
    // libsodium provides AES-256-GCM only on CPUs with hardware support, and its encrypt and
    // decrypt calls must not be used when this reports false.
    if (!crypto_aead_aes256gcm_is_available()) {
        set_err(err, "AES-256-GCM unavailable");
        return false;
    }
    return true;
}

void rc_keys_new(uint8_t sk[kRcKeyBytes], uint8_t pk[kRcKeyBytes]) {
    randombytes_buf(sk, kRcKeyBytes);
    crypto_scalarmult_base(pk, sk);
}

// Wall clock rather than monotonic, because the timestamp is compared between two processes.
// Example: 5 s and 250 ns gives 5000000250.
int64_t rc_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool rc_auth_wrap(std::string_view request, const char *password, const char *server_pk_b64, std::string *envelope,
                  char err[256]) {
    if (!rc_crypto_init(err)) return false;
    uint8_t server_pk[kRcKeyBytes];
    size_t got = 0;
    // A null key string and a key that does not decode to exactly kRcKeyBytes fail alike.
    if (!server_pk_b64 || !base64_decode_strict(server_pk_b64, server_pk, sizeof server_pk, &got) ||
        got != kRcKeyBytes) {
        set_err(err, "bad server pubkey");
        return false;
    }
    uint8_t sk[kRcKeyBytes], pk[kRcKeyBytes], key[kRcKeyBytes];
    // A fresh pair per envelope gives each request its own AES key; only the public half travels,
    // and the secret is wiped right after derivation.
    rc_keys_new(sk, pk);
    bool derived = derive_key(sk, server_pk, key);
    sodium_memzero(sk, sizeof sk);
    if (!derived) {
        sodium_memzero(key, sizeof key);
        set_err(err, "ECDH failed");
        return false;
    }

    // The password and the time go in before the request's closing brace.
    std::string inner(request);
    // Example: {"cmd":"ls"} becomes {"cmd":"ls","password":"pw","timestamp":N}.
    if (request.size() > 1 && request.back() == '}') {
        inner.pop_back();
        RcBuf b;
        rc_buf_raw(&b, ",\"password\":");
        rc_buf_jstr(&b, password ? password : "");
        char ts[48];
        snprintf(ts, sizeof ts, ",\"timestamp\":%lld}", (long long)rc_now_ns());
        rc_buf_raw(&b, ts);
        inner += b.s;
        // b holds a copy of the password, so it is wiped here; inner is wiped after encryption.
        sodium_memzero(b.s.data(), b.s.size());
    }
    // The plaintext and ciphertext sizes are equal because the tag is detached, so this bounds
    // what the server's kRcCipherMaxBytes buffer must hold.
    if (inner.size() > kRcCipherMaxBytes) {
        sodium_memzero(inner.data(), inner.size());
        sodium_memzero(key, sizeof key);
        set_err(err, "request too large");
        return false;
    }

    uint8_t iv[kRcIvBytes], tag[kRcTagBytes];
    randombytes_buf(iv, sizeof iv);
    std::string cipher(inner.size(), '\0');
    unsigned long long tag_len = 0;
    // No associated data is bound. The random 12-byte nonce is paired with a key used only once,
    // so two envelopes never share a nonce and key.
    crypto_aead_aes256gcm_encrypt_detached(reinterpret_cast<uint8_t *>(cipher.data()), tag, &tag_len,
                                           reinterpret_cast<const uint8_t *>(inner.data()), inner.size(), nullptr, 0,
                                           nullptr, iv, key);
    sodium_memzero(key, sizeof key);
    sodium_memzero(inner.data(), inner.size());

    // Written by hand without escaping, which is enough because Base64 text contains no quote or
    // backslash.
    envelope->assign("{\"version\":[0,1,0],\"iv\":\"");
    *envelope += base64_encode(iv, sizeof iv);
    *envelope += "\",\"tag\":\"";
    *envelope += base64_encode(tag, sizeof tag);
    *envelope += "\",\"pubkey\":\"";
    *envelope += base64_encode(pk, sizeof pk);
    *envelope += "\",\"encrypted\":\"";
    *envelope += base64_encode(reinterpret_cast<const uint8_t *>(cipher.data()), cipher.size());
    *envelope += "\"}";
    return true;
}

bool rc_auth_unwrap(std::string_view envelope, RcAuth *auth, int64_t now_ns, std::string *inner, char err[256]) {
    // Cleared first so that every failure leaves inner empty.
    inner->clear();
    std::unique_ptr<jp_value> env = jp_parse(envelope);
    if (!env || env->type != JP_OBJ) {
        set_err(err, "auth required: malformed envelope");
        return false;
    }
    const jp_value *enc = rc_obj_get(env.get(), "encrypted");
    // A plain unencrypted request has no string "encrypted" member, so it is refused here.
    if (!enc || enc->type != JP_STR) {
        set_err(err, "auth required: this quillo needs an encrypted command");
        return false;
    }
    const jp_value *jiv = rc_obj_get(env.get(), "iv"), *jtag = rc_obj_get(env.get(), "tag"),
                   *jpk = rc_obj_get(env.get(), "pubkey");
    // rc_str with a null default gives null for a missing or non-string member, so this one test
    // covers both cases.
    if (!rc_str(jiv, nullptr) || !rc_str(jtag, nullptr) || !rc_str(jpk, nullptr)) {
        set_err(err, "authentication failed");
        return false;
    }
    uint8_t iv[kRcIvBytes], tag[kRcTagBytes], peer[kRcKeyBytes];
    if (!decode_exact(jiv, iv, sizeof iv)) {
        set_err(err, "bad iv");
        return false;
    }
    if (!decode_exact(jtag, tag, sizeof tag)) {
        set_err(err, "bad tag");
        return false;
    }
    if (!decode_exact(jpk, peer, sizeof peer)) {
        set_err(err, "bad pubkey");
        return false;
    }
    // The buffer is sized to the limit, and clen receives the decoded length that the decryption
    // uses.
    std::string cipher(kRcCipherMaxBytes, '\0');
    size_t clen = 0;
    if (!base64_decode_strict(enc->str, reinterpret_cast<uint8_t *>(cipher.data()), cipher.size(), &clen)) {
        set_err(err, "ciphertext too large");
        return false;
    }
    uint8_t key[kRcKeyBytes];
    // The server's long-lived secret with the client's one-off public key yields the key
    // rc_auth_wrap derived.
    if (!derive_key(auth->sk, peer, key)) {
        set_err(err, "ECDH failed");
        return false;
    }
    std::string plain(clen, '\0');
    int bad = crypto_aead_aes256gcm_decrypt_detached(reinterpret_cast<uint8_t *>(plain.data()), nullptr,
                                                     reinterpret_cast<const uint8_t *>(cipher.data()), clen, tag,
                                                     nullptr, 0, iv, key);
    sodium_memzero(key, sizeof key);
    // Non-zero means the tag did not verify, because of a wrong key, a wrong nonce or any change
    // to the ciphertext or tag, so plain is not used.
    if (bad) {
        set_err(err, "decryption failed (wrong key/password?)");
        return false;
    }

    // Pruned before the lookups so that the size limit counts only entries still inside the
    // window.
    forget_stale(&auth->replay, now_ns);
    std::unique_ptr<jp_value> req = jp_parse(plain);
    bool ok = false;
    if (!req || req->type != JP_OBJ) {
        set_err(err, "bad inner json");
    } else {
        const char *pw = rc_str(rc_obj_get(req.get(), "password"), "");
        size_t pw_len = strlen(pw);
        const jp_value *jts = rc_obj_get(req.get(), "timestamp");
        // A missing or non-number timestamp becomes 0, which the checks below refuse.
        int64_t ts = jts && jts->type == JP_NUM ? int64_t(rc_int(jts, 0)) : 0;
        // Lengths are compared first because sodium_memcmp needs equal sizes; it then takes the
        // same time wherever the bytes differ.
        if (pw_len != auth->password.size() || sodium_memcmp(pw, auth->password.data(), pw_len) != 0) {
            set_err(err, "incorrect password");
        } else if (ts <= 0) {
            // Without a time an envelope could be replayed forever once the cache forgets it.
            set_err(err, "stale command (no timestamp)");
        } else if (ts < now_ns - kRcSkewNs || ts > now_ns + kRcSkewNs) {
            // Example: with now at 1000 s and a 300 s window, timestamps from 700 s to 1300 s
            // pass.
            set_err(err, "stale command (timestamp skew)");
        } else {
            // The nonce and tag name the envelope whatever its JSON spelling: another
            // ciphertext under the same tag would not have decrypted.
            std::string id(reinterpret_cast<const char *>(iv), sizeof iv);
            id.append(reinterpret_cast<const char *>(tag), sizeof tag);
            if (auth->replay.seen.count(id)) {
                set_err(err, "replayed command refused");
            } else if (auth->replay.seen.size() >= kRcReplayMax) {
                // A full cache refuses new envelopes rather than evicting live entries, since an
                // evicted entry could be replayed while its timestamp is still inside the window.
                set_err(err, "too many commands, try again later");
            } else {
                // Stored with its timestamp so that forget_stale can drop it once it leaves the
                // window.
                auth->replay.seen.emplace(std::move(id), ts);
                ok = true;
            }
        }
        // The parsed copy of the password goes with the tree; wipe it first.
        if (jp_value *p = const_cast<jp_value *>(rc_obj_get(req.get(), "password")))
            sodium_memzero(p->str.data(), p->str.size());
    }
    // Only an accepted plaintext is handed to the caller; any other is wiped.
    if (ok) {
        *inner = std::move(plain);
    } else {
        sodium_memzero(plain.data(), plain.size());
    }
    return ok;
}
