"""Independent derivation of key pairs from seed texts.

Reads one hex-encoded seed text per line on stdin and prints, per line, the hex of the 32-byte
secret key and of the public key: SHA-256 of the text keys a ChaCha20 keystream (RFC 8439, zero
nonce, counter 0) whose first 32 bytes are the Ed25519 secret key.
"""
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

for line in sys.stdin.read().splitlines():
    seed = bytes.fromhex(line)
    digest = hashes.Hash(hashes.SHA256())
    digest.update(seed)
    key = digest.finalize()
    # The 16-byte nonce of this API is the 4-byte block counter followed by the 12-byte nonce.
    stream = Cipher(algorithms.ChaCha20(key, bytes(16)), mode=None).encryptor()
    secret = stream.update(bytes(32))
    public = Ed25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(secret.hex(), public.hex())
