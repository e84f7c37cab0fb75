"""How the module presents itself to Python code: the qualified names of its types, texts that never
show a secret, exceptions that chain the causes of a failure, and argument errors in parameter order."""
import asyncio
import os
import socket

import pytest

import py_corvane_client as m
from conftest import new_client

CLUSTER = "6f4f6e33-5a6a-4c8b-9a1e-2f3c1d0e9b7a"
KEY = "0x" + "0" * 63 + "1"
TYPES = [name for name in m.__all__ if name[0].isupper()]


def payments(**kw):
    args = dict(rpc_endpoint="http://127.0.0.1:1", private_key=KEY, chain_id=31337,
                payments_address="0x" + "1" * 40, blinding_factor_manager_address="")
    args.update(kw)
    return m.PaymentsConfig(**args)


def chain(e):
    """The exception and every `__cause__` below it, as (class name, text)."""
    out = []
    while e is not None:
        out.append((type(e).__name__, str(e)))
        e = e.__cause__
    return out


def test_every_type_has_its_qualified_name():
    assert len(TYPES) == 30
    for name in TYPES:
        cls = getattr(m, name)
        assert (cls.__module__, cls.__name__, cls.__qualname__) == ("py_corvane_client", name, name)
        assert repr(cls) == f"<class 'py_corvane_client.{name}'>"
    assert repr(m.SecretInteger(5)).startswith("<py_corvane_client.SecretInteger object at 0x")
    # Values handed back by the module are of the same qualified types.
    back = m.Secrets({"a": m.SecretInteger(1), "b": m.SecretArray([m.SecretUnsignedInteger(2)])}).dict()
    assert type(back["a"]).__module__ == "py_corvane_client" and type(back["b"].value[0]) is m.SecretUnsignedInteger


SECRET = 987654321987654321987
SEED = "seed text that is secret"
USER_KEY = "4AbfyLJXSB8wf2Z5fsNJMnfjM2jxh2YyepbDFfHxZGzZH1DZ2WvKA5nVNY2FGHoj4rYbhRD7h5NUJB6qtoWktbnL"


def test_no_text_of_an_object_shows_a_secret():
    hidden = [str(SECRET), hex(SECRET)[2:], SEED, "blob secret text", "ab" * 32, USER_KEY]
    objects = [
        m.SecretInteger(SECRET), m.SecretUnsignedInteger(SECRET), m.SecretBlob(bytearray(b"blob secret text")),
        m.SecretArray([m.SecretInteger(SECRET)]), m.Secrets({"a": m.SecretInteger(SECRET)}),
        m.UserKey.from_seed(SEED), m.NodeKey.from_seed(SEED), m.NodeKey.from_base58(USER_KEY),
        m.NodeKey.from_file(SEED), payments(private_key="0x" + "ab" * 32),
    ]
    try:
        objects.append(m.UserKey.from_base58(USER_KEY))
    except ValueError:
        pass  # not a key pair whose halves match: the refusal's text is checked below
    for o in objects:
        for text in (repr(o), str(o)):
            assert not any(h in text for h in hidden), text
    with pytest.raises(ValueError) as e:
        m.UserKey.from_base58(USER_KEY[:-4])
    assert not any(h in text for h in hidden for text in (str(e.value), repr(e.value)))


def construct(node_key=None, mode=None, bootnodes=(), whitelist=None, **payment_settings):
    return m.CorvaneClient(node_key or m.NodeKey.from_seed("presentation"), list(bootnodes),
                           mode or m.ConnectionMode.dialer(), m.UserKey.from_seed("u"), payments(**payment_settings),
                           whitelist)


def construct_twice():
    first = construct(node_key=m.NodeKey.from_seed("twice"))
    try:
        construct(node_key=m.NodeKey.from_seed("twice"))
    finally:
        del first


PAYER = "creating Corvane client: creating payer"
KEYPAIR = "creating Corvane client: Cannot create keypair: Failed to create keypair from private key: "


@pytest.mark.parametrize("make, texts", [
    (lambda: construct(private_key="not a key"),
     [PAYER, "parsing private key", "invalid private key: expected 64 hexadecimal digits"]),
    (lambda: construct(payments_address="0xnot an address"), [PAYER, "invalid address: expected 40 hexadecimal digits"]),
    (lambda: construct(rpc_endpoint="not a url"),
     [PAYER, "invalid RPC endpoint URL: expected an http:// or https:// URL"]),
    # The transport's failures come as one text, which already says what to fix.
    (lambda: construct(node_key=m.NodeKey.from_base58("0OIl")), [KEYPAIR + "invalid data: key is not valid base58 text"]),
    (lambda: construct(node_key=m.NodeKey.from_file("/nonexistent/node.key")),
     [KEYPAIR + "I/O error: cannot read key file: No such file or directory"]),
    (lambda: construct(bootnodes=["not an address"]),
     ["creating Corvane client: invalid data: invalid multiaddr 'not an address': must begin with '/'"]),
    (lambda: construct(bootnodes=["/ip4/127.0.0.1/tcp/4001"]),
     ["creating Corvane client: wrong multiaddr format no peer id in multiaddr /ip4/127.0.0.1/tcp/4001"]),
    (lambda: construct(whitelist={"nope"}),
     ["creating Corvane client: invalid data: peer id multihash length does not match its digest"]),
    (construct_twice, ["creating Corvane client: another client of this process uses the same node key"]),
])
def test_construction_failures_chain_their_causes(make, texts):
    with pytest.raises(RuntimeError) as e:
        make()
    assert chain(e.value) == [("RuntimeError", t) for t in texts]
    assert e.value.__suppress_context__ == (len(texts) > 1)
    new_client()  # a failed construction leaves the module usable


PROGRAM = os.path.join(os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..",
                                                                              "..", ".."),
                       "examples", "addition.mir.bin")


def program_prefix(n):
    with open(PROGRAM, "rb") as f:
        return f.read()[:n]


@pytest.mark.asyncio
@pytest.mark.parametrize("content, where_and_why", [
    (b"not a program", "byte 8 of 13: io error: unexpected end of file"),
    # A text's byte count read, and the file ends before the text: the decoder's own text names no cause.
    (program_prefix(36), "byte 36 of 36: io error: a text's byte count runs past the end of the file"),
])
async def test_a_file_that_is_not_a_program_says_where_its_decoding_stopped(tmp_path, content, where_and_why):
    program = tmp_path / "not-a-program.bin"
    program.write_bytes(content)
    with pytest.raises(m.ProgramError) as e:
        await new_client().store_program(CLUSTER, "p", str(program))
    assert str(e.value) == ('storing program: program is not valid: ["the file is not a program: decoding stopped at '
                            + where_and_why + '"]')


def test_argument_errors_come_in_parameter_order(offline_client):
    c = offline_client
    for call in (lambda: c.delete_secrets("bad", 5), lambda: c.retrieve_permissions("bad", 5)):
        with pytest.raises(TypeError, match="^argument 'store_id': "):
            call()
    for call in (lambda: c.delete_secrets("bad", CLUSTER), lambda: c.retrieve_permissions("bad", CLUSTER),
                 lambda: c.cluster_information("bad")):
        with pytest.raises(ValueError, match="^parsing cluster ID: "):
            call()


BAD = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found "


@pytest.mark.parametrize("text, found", [
    (CLUSTER[:-1] + "é", "`é` at 36"),
    (CLUSTER[:8] + "€" + CLUSTER[9:], "`€` at 9"),
    ("ü", "`ü` at 1"),
    ("urn:uuid:" + "😀" + CLUSTER[1:], "`😀` at 10"),
    ("0" * 31 + "ß", "`ß` at 32"),
])
def test_a_non_ascii_character_in_an_identifier_is_named_whole(offline_client, text, found):
    with pytest.raises(ValueError) as e:
        offline_client.cluster_information(text)
    assert type(e.value) is ValueError and str(e.value) == "parsing cluster ID: " + BAD + found
    with pytest.raises(ValueError) as e:
        offline_client.delete_secrets(CLUSTER, text)
    assert type(e.value) is ValueError and str(e.value) == "parsing store ID: " + BAD + found


DISCOVERY_LIMIT_MS = 60000


def failing_calls(client, cluster, store, program):
    """Every operation that starts with the cluster's descriptor, with arguments that pass the checks
    made before it, and the class and message of its failure when the descriptor cannot be had."""
    bindings = m.ProgramBindings(f"{client.user_id}/p")
    one = m.Secrets({"a": m.SecretInteger(1)})
    perms = m.Permissions.default_for_user(client.user_id)
    return {
        "store_secrets": (lambda: client.store_secrets(cluster, None, one, None),
                          m.DealerError, "storing secrets: dealer initialization failed: fetch discovery result error"),
        "update_secrets": (lambda: client.update_secrets(cluster, store, None, one),
                           m.DealerError, "updating secrets: dealer initialization failed: fetch discovery result error"),
        "retrieve_secret": (lambda: client.retrieve_secret(cluster, store, "a"),
                            m.DealerError, "retrieving secret: schedule dealer failed: fetch discovery result error"),
        "delete_secrets": (lambda: client.delete_secrets(cluster, store),
                           m.DealerError, "deleting secrets: dealer initialization failed fetch discovery result error"),
        "retrieve_permissions": (lambda: client.retrieve_permissions(cluster, store), m.DealerError,
                                 "retrieving permissions: dealer initialization failed fetch discovery result error"),
        "update_permissions": (lambda: client.update_permissions(cluster, store, perms), m.DealerError,
                               "updating permissions: dealer initialization failed: fetch discovery result error"),
        "store_program": (lambda: client.store_program(cluster, "p", program), m.DealerError,
                          "storing program: dealer initialization failed fetch discovery result error"),
        "compute": (lambda: client.compute(cluster, bindings, [store], one, m.PublicVariables({})),
                    m.DealerError, "computing: dealer initialization failed error fetching discovery result"),
    }


@pytest.mark.asyncio
async def test_an_unknown_cluster_fails_every_operation_with_the_discovery_failure_below(network):
    """A mistyped cluster id against a running cluster: nobody provides its descriptor. Every operation
    keeps its own text and class, and the traceback ends with why the descriptor could not be had.
    The operations run side by side, one client each, so that the discovery's time limit is waited for
    once."""
    unknown = "0" * 8 + network.cluster_id[8:]
    assert unknown != network.cluster_id
    clients = {}
    expected = {}
    for name in failing_calls(new_client(), unknown, CLUSTER, PROGRAM):
        clients[name] = new_client(network.bootnodes, network.payments_config(m))
        call, cls, text = failing_calls(clients[name], unknown, CLUSTER, PROGRAM)[name]
        expected[name] = (call(), cls, text)
    why = (f"cluster discovery query timed out after {DISCOVERY_LIMIT_MS} ms: no peer was found that provides "
           f"ClusterDescriptor_{unknown}")
    seen, wanted = {}, {}
    for name, (future, cls, text) in expected.items():
        with pytest.raises(RuntimeError) as e:
            await asyncio.wait_for(future, 3 * DISCOVERY_LIMIT_MS / 1000)
        seen[name] = (type(e.value), chain(e.value))
        wanted[name] = (cls, [(cls.__name__, text), ("RuntimeError", why)])
    assert seen == wanted


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PEER = "12D3KooWGzxzKZYveHXtpG6AsrUJBcWxHBFS2HsEoGTxrMLvKXtf"


@pytest.mark.asyncio
@pytest.mark.parametrize("bootnodes", [
    [],
    [f"/ip4/127.0.0.1/tcp/{closed_port()}/p2p/{PEER}"],
])
async def test_a_cluster_that_cannot_be_reached_fails_with_the_network_fault_below(bootnodes):
    """Without a peer to ask, or with a bootnode that nobody answers at, the descriptor cannot be looked
    up: the operation keeps its text, and the cause says that the network could not be asked."""
    client = new_client(bootnodes)
    why = (f"outbound failure: provider lookup for key ClusterDescriptor_{CLUSTER} failed: other error: No known "
           "peers")
    with pytest.raises(m.DealerError) as e:
        await asyncio.wait_for(client.store_secrets(CLUSTER, None, m.Secrets({"a": m.SecretInteger(1)}), None), 120)
    assert chain(e.value) == [("DealerError", "storing secrets: dealer initialization failed: fetch discovery result "
                                              "error"), ("RuntimeError", why)]
