#!/usr/bin/env python3
"""A second implementation of the remote-control envelope, on python3-cryptography, so the
tests prove the format rather than only that our two halves agree.

  envelope_peer.py decrypt SERVER_SECRET_B64 < envelope    prints the inner request
  envelope_peer.py encrypt SERVER_PUBLIC_B64 PASSWORD TIMESTAMP_NS REQUEST
                                                           prints an envelope
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def key_for(secret, public):
    return hashlib.sha256(secret.exchange(public)).digest()


def decrypt(server_secret_b64):
    env = json.loads(sys.stdin.read())
    assert env["version"] == [0, 1, 0], env["version"]
    iv, tag = base64.b64decode(env["iv"], validate=True), base64.b64decode(env["tag"], validate=True)
    peer = X25519PublicKey.from_public_bytes(base64.b64decode(env["pubkey"], validate=True))
    cipher = base64.b64decode(env["encrypted"], validate=True)
    assert len(iv) == 12 and len(tag) == 16
    secret = X25519PrivateKey.from_private_bytes(base64.b64decode(server_secret_b64))
    # cryptography wants the tag after the ciphertext; the envelope carries it apart.
    plain = AESGCM(key_for(secret, peer)).decrypt(iv, cipher + tag, None)
    sys.stdout.write(plain.decode())


def encrypt(server_public_b64, password, timestamp, request):
    server = X25519PublicKey.from_public_bytes(base64.b64decode(server_public_b64))
    eph = X25519PrivateKey.generate()
    inner = request[:-1] + ',"password":' + json.dumps(password) + ',"timestamp":' + timestamp + "}"
    iv = os.urandom(12)
    sealed = AESGCM(key_for(eph, server)).encrypt(iv, inner.encode(), None)
    pub = eph.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    b64 = lambda b: base64.b64encode(b).decode()
    print(json.dumps({"version": [0, 1, 0], "iv": b64(iv), "tag": b64(sealed[-16:]),
                      "pubkey": b64(pub), "encrypted": b64(sealed[:-16])}))


if __name__ == "__main__":
    if sys.argv[1] == "decrypt":
        decrypt(sys.argv[2])
    else:
        encrypt(*sys.argv[2:6])
