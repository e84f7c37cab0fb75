"""UserKey and NodeKey class methods."""
import pytest

from py_corvane_client import NodeKey, UserKey

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58encode(data: bytes) -> str:
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def test_signatures_and_docs():
    assert UserKey.generate.__text_signature__ == "($cls)"
    assert UserKey.from_file.__text_signature__ == "($cls, path)"
    assert UserKey.from_base58.__text_signature__ == "($cls, contents)"
    assert UserKey.from_seed.__text_signature__ == "($cls, seed)"
    assert NodeKey.from_file.__text_signature__ == "($cls, path)"
    assert NodeKey.from_base58.__text_signature__ == "($cls, contents)"
    assert NodeKey.from_seed.__text_signature__ == "($cls, seed)"
    assert "UserKey.generate()" in UserKey.generate.__doc__
    assert ".base58" in UserKey.from_file.__doc__
    assert UserKey.__text_signature__ is None and NodeKey.__text_signature__ is None


def test_class_methods_make_instances():
    assert type(UserKey.generate()) is UserKey
    assert type(UserKey.from_seed("")) is UserKey
    assert type(UserKey.from_seed(seed="x")) is UserKey
    for k in [NodeKey.from_seed("s"), NodeKey.from_file("/missing/path"), NodeKey.from_base58("not-checked-0OIl")]:
        assert type(k) is NodeKey


@pytest.mark.parametrize(
    "call",
    [lambda: UserKey.from_seed(1), lambda: UserKey.from_base58(b"x"), lambda: UserKey.from_file(None),
     lambda: NodeKey.from_seed(1.0), lambda: NodeKey.from_file(path=3)],
)
def test_non_str_arguments_are_type_errors_naming_them(call):
    with pytest.raises(TypeError, match="^argument '(seed|contents|path)': "):
        call()


@pytest.mark.parametrize(
    "text",
    ["", "0OIl", b58encode(bytes(range(1, 64))), b58encode(bytes(range(1, 66))), b58encode(b"\x01" * 32 + b"\x00" * 32)],
)
def test_from_base58_refusals(text):
    with pytest.raises(ValueError) as e:
        UserKey.from_base58(text)
    assert str(e.value) == "loading user key from base58: error while deserializing the keypair"


def test_from_file(tmp_path):
    missing = tmp_path / "missing.base58"
    with pytest.raises(FileNotFoundError) as e:
        UserKey.from_file(str(missing))
    assert str(e.value).startswith("loading user key from file: error reading file: ")
    bad = tmp_path / "bad.base58"
    bad.write_text("not a key")
    with pytest.raises(ValueError, match="^loading user key from file: error while deserializing the keypair$"):
        UserKey.from_file(str(bad))


def test_key_file_round_trip_and_trailing_line_end(tmp_path):
    # A key text from an independent Ed25519 implementation, when one is installed.
    ed = pytest.importorskip("cryptography.hazmat.primitives.asymmetric.ed25519")
    from cryptography.hazmat.primitives import serialization

    sk = ed.Ed25519PrivateKey.generate()
    raw = sk.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
    pk = sk.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    text = b58encode(raw + pk)
    assert type(UserKey.from_base58(text)) is UserKey
    good = tmp_path / "key.base58"
    good.write_text(text)
    assert type(UserKey.from_file(str(good))) is UserKey
    trailing = tmp_path / "key_nl.base58"
    trailing.write_text(text + "\n")
    with pytest.raises(ValueError):
        UserKey.from_file(str(trailing))
    # A public half that is not the secret half's public key is refused.
    other = ed.Ed25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    with pytest.raises(ValueError):
        UserKey.from_base58(b58encode(raw + other))
