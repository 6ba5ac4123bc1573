#!/usr/bin/python3
"""Interoperability vectors for direct-message encryption, computed with
Debian's python3-cryptography, independent of the page's code.

  e2e_vectors.py make > e2e-vectors.json   fixed inputs -> expected outputs
  e2e_vectors.py check < page-output.json  checks what the page produced
                                            from the same inputs, and opens
                                            what the page sealed
"""
import base64
import hashlib
import json
import sys
import unicodedata

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

INFO = b"velko-dm-v1"


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def unb64(text: str) -> bytes:
    return base64.b64decode(text, validate=True)


def fixed_private(label: str) -> ec.EllipticCurvePrivateKey:
    scalar = int.from_bytes(hashlib.sha256(label.encode()).digest(), "big")
    return ec.derive_private_key(scalar, ec.SECP256R1())


def raw_public(key: ec.EllipticCurvePrivateKey) -> bytes:
    return key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def pkcs8(key: ec.EllipticCurvePrivateKey) -> bytes:
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())


def key_id(raw: bytes) -> str:
    return hashlib.sha256(raw).hexdigest()[:32]


def conversation_key(mine: ec.EllipticCurvePrivateKey, peer_raw: bytes, channel_id: str) -> bytes:
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), peer_raw)
    shared = mine.exchange(ec.ECDH(), peer)
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=channel_id.encode(), info=INFO).derive(shared)


def js_json(value) -> bytes:
    # The page writes JSON.stringify: no spaces, non-ASCII kept as UTF-8.
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def passphrase_key(passphrase: str, salt: bytes, iterations: int) -> bytes:
    data = unicodedata.normalize("NFKC", passphrase).encode()
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations).derive(data)


def security_code(a: str, b: str) -> str:
    first, second = sorted([a, b])
    digest = hashlib.sha256(f"{first}|{second}".encode()).digest()
    groups = []
    i = 0
    while len(groups) < 12:
        n = digest[i % 32] * 256 + digest[(i + 1) % 32]
        groups.append(f"{n % 100000:05d}")
        i += 2
    return " ".join(groups)


def party(label: str) -> dict:
    key = fixed_private(label)
    raw = raw_public(key)
    return {"keyId": key_id(raw), "publicKey": b64(raw), "pkcs8": b64(pkcs8(key))}


def make() -> dict:
    alice, bob = party("velko interop alice"), party("velko interop bob")
    channel = "190412345678901234"
    ivs = [bytes(range(i, i + 12)) for i in range(3)]
    bodies = [
        {"c": "hello"},
        {"c": "Grüße — 🔒 ok"},
        {"c": "", "a": [{"id": "77", "name": "report.pdf", "type": "application/pdf", "size": 3, "key": b64(bytes(32)), "iv": b64(bytes(12))}]},
    ]
    key = conversation_key(fixed_private("velko interop alice"), unb64(bob["publicKey"]), channel)
    messages = []
    for iv, body in zip(ivs, bodies):
        ct = AESGCM(key).encrypt(iv, js_json(body), channel.encode())
        messages.append({"body": body, "envelope": {"v": 1, "iv": b64(iv), "ct": b64(ct), "sk": alice["keyId"], "rk": bob["keyId"]}})
    # A passphrase whose NFKC form differs from its typed form (ligature, combining accent, full-width digits).
    passphrase = "ﬁsh Cafe\u0301 ２０２６"
    salt, backup_iv, iterations = bytes(range(100, 116)), bytes(range(200, 212)), 100000
    backup_map = {alice["keyId"]: alice["pkcs8"]}
    backup_ct = AESGCM(passphrase_key(passphrase, salt, iterations)).encrypt(backup_iv, js_json(backup_map), None)
    return {
        "alice": alice,
        "bob": bob,
        "channelId": channel,
        "conversationKey": b64(key),
        "messages": messages,
        "passphrase": passphrase,
        "backup": {"salt": b64(salt), "iv": b64(backup_iv), "ct": b64(backup_ct), "iterations": iterations},
        "backupMap": backup_map,
        "securityCode": security_code(alice["publicKey"], bob["publicKey"]),
    }


def check(vectors: dict, page: dict) -> list:
    """Compares the page's outputs with Python's; returns the faults found."""
    faults = []
    for name in ("alice", "bob"):
        if page["keyIds"][name] != vectors[name]["keyId"]:
            faults.append(f"keyId of {name}")
    if page["securityCode"] != vectors["securityCode"]:
        faults.append("security code")
    for mine, theirs in zip(page["envelopes"], vectors["messages"]):
        if mine["ct"] != theirs["envelope"]["ct"]:
            faults.append(f"ciphertext of {theirs['body']['c']!r}")
    if page["backup"]["ct"] != vectors["backup"]["ct"]:
        faults.append("backup ciphertext")
    # What the page sealed with fresh IVs and salt, Python opens.
    channel = vectors["channelId"]
    key = conversation_key(fixed_private("velko interop bob"), unb64(vectors["alice"]["publicKey"]), channel)
    for sealed in page["fresh"]["envelopes"]:
        body = json.loads(AESGCM(key).decrypt(unb64(sealed["envelope"]["iv"]), unb64(sealed["envelope"]["ct"]), channel.encode()))
        if body != sealed["body"]:
            faults.append("fresh envelope")
    fresh = page["fresh"]["backup"]
    opened = json.loads(
        AESGCM(passphrase_key(vectors["passphrase"], unb64(fresh["salt"]), fresh["iterations"])).decrypt(unb64(fresh["iv"]), unb64(fresh["ct"]), None)
    )
    if opened != vectors["backupMap"]:
        faults.append("fresh backup")
    return faults


if __name__ == "__main__":
    if sys.argv[1:] == ["make"]:
        json.dump(make(), sys.stdout, indent=2, ensure_ascii=False)
        sys.stdout.write("\n")
    elif sys.argv[1:2] == ["check"]:
        vectors = json.load(open(sys.argv[2], encoding="utf-8"))
        faults = check(vectors, json.load(sys.stdin))
        print(json.dumps({"faults": faults}))
        sys.exit(1 if faults else 0)
    else:
        sys.exit(__doc__)
