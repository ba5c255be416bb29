#!/usr/bin/env python3
"""A second, independent age v1 decoder for the tests: python3-cryptography for X25519, HKDF,
HMAC and ChaCha20-Poly1305, everything else written here from the format's description.
usage: age_decode.py AGE-SECRET-KEY-1... FILE OUT (exit status 1 on any fault)."""
import base64
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def bech32_decode(text):
    text = text.lower()
    hrp, data = text[:text.rfind("1")], text[text.rfind("1") + 1:]
    values = [CHARSET.index(c) for c in data]
    chk = 1
    for v in [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp] + values:
        top = chk >> 25
        chk = ((chk & 0x1FFFFFF) << 5) ^ v
        for i, g in enumerate((0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3)):
            if (top >> i) & 1:
                chk ^= g
    assert chk == 1, "checksum"
    acc, bits, out = 0, 0, bytearray()
    for v in values[:-6]:
        acc, bits = (acc << 5) | v, bits + 5
        if bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)
    return hrp, bytes(out)


def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


def b64(s):
    return base64.b64decode(s + "=" * (-len(s) % 4), validate=True)


def main():
    hrp, secret = bech32_decode(sys.argv[1])
    assert hrp == "age-secret-key-"
    data = open(sys.argv[2], "rb").read()
    if data.lstrip().startswith(b"-----BEGIN AGE ENCRYPTED FILE-----"):
        lines = data.strip().split(b"\n")
        assert lines[-1] == b"-----END AGE ENCRYPTED FILE-----"
        data = base64.b64decode(b"".join(lines[1:-1]), validate=True)
    end = data.index(b"\n---") + 1
    mac_end = data.index(b"\n", end) + 1
    lines = data[:end].decode().split("\n")[:-1]
    assert lines[0] == "age-encryption.org/v1"
    identity = X25519PrivateKey.from_private_bytes(secret)
    ours = identity.public_key().public_bytes_raw()
    file_key, i = None, 1
    while i < len(lines):
        args = lines[i][3:].split(" ")
        body, i = "", i + 1
        while True:
            body, i = body + lines[i], i + 1
            if len(lines[i - 1]) < 64:
                break
        if args[0] == "X25519" and file_key is None:
            share = b64(args[1])
            shared = identity.exchange(X25519PublicKey.from_public_bytes(share))
            key = hkdf(shared, share + ours, b"age-encryption.org/v1/X25519")
            try:
                file_key = ChaCha20Poly1305(key).decrypt(bytes(12), b64(body), None)
            except Exception:
                pass
    assert file_key is not None, "no stanza for this identity"
    mac = hmac.HMAC(hkdf(file_key, b"", b"header"), hashes.SHA256())
    mac.update(data[:end + 3])
    mac.verify(b64(data[end + 4:mac_end - 1].decode()))
    nonce, payload = data[mac_end:mac_end + 16], data[mac_end + 16:]
    aead = ChaCha20Poly1305(hkdf(file_key, nonce, b"payload"))
    out, counter, at = bytearray(), 0, 0
    while True:
        chunk = payload[at:at + 65536 + 16]
        at += len(chunk)
        last = at == len(payload)
        out += aead.decrypt(counter.to_bytes(11, "big") + bytes([last]), chunk, None)
        counter += 1
        if last:
            break
    open(sys.argv[3], "wb").write(out)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # any fault is a refusal
        print("age_decode:", e, file=sys.stderr)
        sys.exit(1)
