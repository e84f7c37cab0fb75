"""CorvaneClient without a network: construction, properties, settings classes, argument errors raised
by the call, errors raised at the await, the client lock and cancellation."""
import asyncio
import re
import uuid

import pytest

import py_corvane_client as m
from conftest import NOT_BUILT, new_client

CLUSTER = "6f4f6e33-5a6a-4c8b-9a1e-2f3c1d0e9b7a"
KEY = "0x" + "0" * 63 + "1"


def payments(**kw):
    args = dict(rpc_endpoint="http://127.0.0.1:1", private_key=KEY, chain_id=31337,
                payments_address="0x" + "1" * 40, blinding_factor_manager_address="")
    args.update(kw)
    return m.PaymentsConfig(**args)


def test_payments_config_arguments_and_secrecy():
    m.PaymentsConfig("a", KEY, chain_id=31337, payments_address="b", blinding_factor_manager_address="c")
    m.PaymentsConfig("", "", 0, "", "")
    m.PaymentsConfig("", "", 2**64 - 1, "", "")
    m.PaymentsConfig("", "", True, "", "")
    with pytest.raises(TypeError, match="^argument 'chain_id': "):
        m.PaymentsConfig("", "", "31337", "", "")
    with pytest.raises(TypeError, match="^argument 'rpc_endpoint': "):
        m.PaymentsConfig(1, "", 1, "", "")
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            m.PaymentsConfig("", "", bad, "", "")
    config = payments(private_key="0x" + "ab" * 32)
    assert "ab" * 32 not in repr(config) and "ab" * 32 not in str(config)
    assert "31337" in repr(config)
    for name in ("private_key", "rpc_endpoint", "chain_id"):
        assert not hasattr(config, name)
    assert m.PaymentsConfig.__text_signature__ == (
        "(rpc_endpoint, private_key, chain_id, payments_address, blinding_factor_manager_address)")


@pytest.mark.parametrize("endpoint, shown", [
    ("https://rpc.example.net/v3/0123456789abcdef", "rpc_endpoint=https://rpc.example.net:443,"),
    ("https://rpc.example.net:8443/?apikey=0123456789abcdef", "rpc_endpoint=https://rpc.example.net:8443,"),
    ("http://127.0.0.1:8545", "rpc_endpoint=http://127.0.0.1:8545,"),
    ("https://user:0123456789abcdef@rpc.example.net/", "rpc_endpoint=<not shown>,"),
    ("not a url 0123456789abcdef", "rpc_endpoint=<not shown>,"),
])
def test_payments_config_shows_the_endpoint_without_its_credential(endpoint, shown):
    config = payments(rpc_endpoint=endpoint)
    assert shown in repr(config)
    assert "0123456789abcdef" not in repr(config) and "0123456789abcdef" not in str(config)


def test_connection_mode():
    for mode in (m.ConnectionMode.direct(""), m.ConnectionMode.direct("not an address"), m.ConnectionMode.relay(),
                 m.ConnectionMode.dialer()):
        assert type(mode) is m.ConnectionMode
    with pytest.raises(TypeError, match="^argument 'listen_address': "):
        m.ConnectionMode.direct(11337)
    with pytest.raises(TypeError):
        m.ConnectionMode()
    with pytest.raises(TypeError):
        m.ConnectionMode.relay(1)


def test_construction_arguments_are_checked_in_order():
    good = [m.NodeKey.from_seed("construction"), [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"), payments()]
    names = ["node_key", "bootnodes", "connection_mode", "user_key", "payments_config"]
    for i, name in enumerate(names):
        args = list(good)
        args[i] = 42
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            m.CorvaneClient(*args)
    with pytest.raises(TypeError, match="^argument 'bootnodes': "):
        m.CorvaneClient(good[0], "/ip4/127.0.0.1/tcp/1", *good[2:])
    for whitelist in (["x"], frozenset(["x"])):
        with pytest.raises(TypeError, match="^argument 'whitelist': "):
            m.CorvaneClient(*good, whitelist=whitelist)
    with pytest.raises(TypeError):
        m.CorvaneClient(*good[:4])
    assert m.CorvaneClient.__text_signature__ == (
        "(node_key, bootnodes, connection_mode, user_key, payments_config, whitelist=None)")


def test_construction_and_properties():
    class Names(set):
        pass

    peer = new_client().party_id
    for whitelist in ({}, dict(whitelist=None), dict(whitelist=set()), dict(whitelist=Names({peer}))):
        client = new_client(**whitelist)
        assert client.party_id == client.party_id and client.party_id.startswith("12D3KooW")
        assert client.user_id == client.user_id and len(client.user_id) > 40
        assert client.party_id != client.user_id
    assert re.fullmatch(r"client/0\.1\.0 \(commit: [0-9a-f]{40}; ts: \d+; date: [0-9T:+-]+\)", client.build_version)
    assert client.build_version == client.build_version
    with pytest.raises(AttributeError):
        client.party_id = "x"
    # The same keys give the same identities (one client at a time: two live ones cannot share a key).
    a = m.CorvaneClient(m.NodeKey.from_seed("same"), [], m.ConnectionMode.dialer(), m.UserKey.from_seed("same"),
                        payments())
    first = (a.party_id, a.user_id)
    del a
    b_party = m.CorvaneClient(m.NodeKey.from_seed("same"), [], m.ConnectionMode.dialer(),
                              m.UserKey.from_seed("same"), payments())
    assert first == (b_party.party_id, b_party.user_id)


def test_a_failed_construction_raises_and_the_next_one_works():
    with pytest.raises(RuntimeError, match="^creating Corvane client: creating payer$"):
        m.CorvaneClient(m.NodeKey.from_seed("bad payer"), [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"),
                        payments(private_key="not a key"))
    with pytest.raises(RuntimeError, match="^creating Corvane client: "):
        m.CorvaneClient(m.NodeKey.from_base58("0OIl"), [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"),
                        payments())
    new_client()


def operation_calls(client, cluster=CLUSTER, store=CLUSTER):
    bindings = m.ProgramBindings("user/program")
    perms = m.Permissions.default_for_user(client.user_id)
    return {
        "store_secrets": lambda: client.store_secrets(cluster, None, m.Secrets({}), None),
        "delete_secrets": lambda: client.delete_secrets(cluster, store),
        "compute": lambda: client.compute(cluster, bindings, [store], m.Secrets({}), m.PublicVariables({})),
        "retrieve_secret": lambda: client.retrieve_secret(cluster, store, "a"),
        "update_secrets": lambda: client.update_secrets(cluster, store, None, m.Secrets({})),
        "retrieve_permissions": lambda: client.retrieve_permissions(cluster, store),
        "update_permissions": lambda: client.update_permissions(cluster, store, perms),
        "cluster_information": lambda: client.cluster_information(cluster),
    }


@pytest.mark.asyncio
async def test_identifier_errors_are_raised_by_the_call(offline_client):
    for name, call in operation_calls(offline_client, cluster="word").items():
        with pytest.raises(ValueError, match="^parsing cluster ID: "):
            call()
    for name, call in operation_calls(offline_client, store="word").items():
        if name in ("store_secrets", "cluster_information"):
            continue
        context = "parsing store IDs" if name == "compute" else "parsing store ID"
        with pytest.raises(ValueError, match=f"^{context}: "):
            call()
    with pytest.raises(ValueError, match="^program not found when storing a program to the network: "):
        offline_client.store_program("word", "p", "/nonexistent/program.mir.bin")
    forms = [CLUSTER.upper(), CLUSTER.replace("-", ""), "{" + CLUSTER + "}", "urn:uuid:" + CLUSTER]
    for form in forms:
        future = offline_client.cluster_information(form)
        with pytest.raises(RuntimeError, match="^fetching cluster information: "):
            await future


@pytest.mark.asyncio
async def test_type_errors_name_the_parameter(offline_client):
    c = offline_client
    b = m.ProgramBindings("user/program")
    cases = [
        (lambda: c.store_secrets(1, None, m.Secrets({}), None), "cluster_id"),
        (lambda: c.store_secrets(CLUSTER, 1, m.Secrets({}), None), "bindings"),
        (lambda: c.store_secrets(CLUSTER, None, {}, None), "secrets"),
        (lambda: c.store_secrets(CLUSTER, None, m.Secrets({}), 1), "permissions"),
        (lambda: c.compute(CLUSTER, None, [], m.Secrets({}), m.PublicVariables({})), "bindings"),
        (lambda: c.compute(CLUSTER, b, CLUSTER, m.Secrets({}), m.PublicVariables({})), "store_ids"),
        (lambda: c.compute(CLUSTER, b, [], m.Secrets({}), {}), "public_variables"),
        (lambda: c.update_permissions(CLUSTER, CLUSTER, None), "permissions"),
        (lambda: c.retrieve_secret(CLUSTER, CLUSTER, 1), "secret_id"),
        (lambda: c.store_program(CLUSTER, 1, "x"), "program_name"),
    ]
    for call, name in cases:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            call()
    with pytest.raises(TypeError):
        c.store_secrets(CLUSTER, None, m.Secrets({}))  # permissions is required even though it takes None
    with pytest.raises(TypeError):
        c.next_compute_event(1)


def method_rows(client, program):
    """Each operation method: its parameters with good values, the parameter given a wrong type and
    the full text of that TypeError, and the parameter given a bad identifier with the full text of
    that ValueError."""
    b = m.ProgramBindings("user/program")
    perms = m.Permissions.default_for_user(client.user_id)
    return [
        ("store_secrets", [("cluster_id", CLUSTER), ("bindings", None), ("secrets", m.Secrets({})),
                           ("permissions", None)],
         ("secrets", {}, "argument 'secrets': 'dict' object cannot be converted to 'Secrets'"), ("cluster_id", "word", CLUSTER_TEXT)),
        ("delete_secrets", [("cluster_id", CLUSTER), ("store_id", CLUSTER)],
         ("store_id", 42, "argument 'store_id': " + NOT_STR), ("store_id", "word", STORE_TEXT)),
        ("store_program", [("cluster_id", CLUSTER), ("program_name", "p"), ("program_mir_path", program)],
         ("program_mir_path", 42, "argument 'program_mir_path': " + NOT_STR), ("cluster_id", "word", CLUSTER_TEXT)),
        ("compute", [("cluster_id", CLUSTER), ("bindings", b), ("store_ids", [CLUSTER]), ("secrets", m.Secrets({})),
                     ("public_variables", m.PublicVariables({}))],
         ("secrets", 42, "argument 'secrets': 'int' object cannot be converted to 'Secrets'"), ("store_ids", [CLUSTER, "word"], STORE_IDS_TEXT)),
        ("retrieve_secret", [("cluster_id", CLUSTER), ("store_id", CLUSTER), ("secret_id", "a")],
         ("secret_id", 42, "argument 'secret_id': " + NOT_STR), ("store_id", "word", STORE_TEXT)),
        ("update_secrets", [("cluster_id", CLUSTER), ("store_id", CLUSTER), ("bindings", None),
                            ("secrets", m.Secrets({}))],
         ("bindings", 42, "argument 'bindings': 'int' object cannot be converted to 'ProgramBindings'"), ("cluster_id", "word", CLUSTER_TEXT)),
        ("retrieve_permissions", [("cluster_id", CLUSTER), ("store_id", CLUSTER)],
         ("store_id", 42, "argument 'store_id': " + NOT_STR), ("store_id", "word", STORE_TEXT)),
        ("update_permissions", [("cluster_id", CLUSTER), ("store_id", CLUSTER), ("permissions", perms)],
         ("permissions", None,
          "argument 'permissions': 'NoneType' object cannot be converted to 'Permissions'"), ("store_id", "word", STORE_TEXT)),
        ("cluster_information", [("cluster_id", CLUSTER)],
         ("cluster_id", 42, "argument 'cluster_id': " + NOT_STR), ("cluster_id", "word", CLUSTER_TEXT)),
    ]


NOT_STR = "'int' object cannot be converted to 'str'"
WORD = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `w` at 1"
CLUSTER_TEXT = "parsing cluster ID: " + WORD
STORE_TEXT = "parsing store ID: " + WORD
STORE_IDS_TEXT = "parsing store IDs: " + WORD


def test_argument_errors_of_every_method(offline_client, tmp_path):
    program = tmp_path / "p.bin"
    program.write_bytes(b"not a program")
    rows = method_rows(offline_client, str(program))
    assert sorted(r[0] for r in rows) == sorted(n for n in dir(m.CorvaneClient)
                                              if callable(getattr(m.CorvaneClient, n)) and not n.startswith("_")
                                              and n != "next_compute_event")

    def raised(call):
        with pytest.raises(Exception) as e:
            call()
        return type(e.value), str(e.value)

    for name, params, (wrong, wrong_value, wrong_text), (bad, bad_value, bad_text) in rows:
        method = getattr(offline_client, name)
        names = [p for p, _ in params]
        good = dict(params)
        assert getattr(m.CorvaneClient, name).__text_signature__ == "($self, " + ", ".join(names) + ")"

        def call(changes, keywords=False, extra=()):
            values = {**good, **changes}
            if keywords:
                return lambda: method(**values, **dict(extra))
            return lambda: method(*values.values(), *extra)

        assert raised(call({wrong: wrong_value})) == (TypeError, wrong_text), name
        assert raised(call({bad: bad_value})) == (ValueError, bad_text), name
        assert raised(call({bad: bad_value}, keywords=True)) == (ValueError, bad_text), name
        # Every conversion comes before any identifier is parsed.
        if wrong != bad:
            assert raised(call({wrong: wrong_value, bad: bad_value})) == (TypeError, wrong_text), name
        last = names[-1]
        assert raised(lambda: method(*list(good.values())[:-1])) == (
            TypeError, f"{name}() missing required argument '{last}' (pos {len(names)})"), name
        n = len(names)
        assert raised(call({}, extra=[None])) == (
            TypeError, f"{name}() takes at most {n} positional argument{'' if n == 1 else 's'} ({n + 1} given)"), name
        assert raised(call({}, keywords=True, extra=[("id", None)])) == (
            TypeError, f"'id' is an invalid keyword argument for {name}()"), name
    # The program file is read before the cluster's identifier is parsed.
    assert raised(lambda: offline_client.store_program("word", "p", str(tmp_path / "missing.bin")))[0] is ValueError
    assert raised(lambda: offline_client.store_program("word", "p", str(tmp_path / "missing.bin")))[1].startswith(
        "program not found when storing a program to the network: ")
    assert raised(lambda: offline_client.next_compute_event(None)) == (
        TypeError, "next_compute_event() takes no arguments (1 given)")


def test_no_running_loop_is_an_error_at_the_call(offline_client):
    with pytest.raises(RuntimeError, match="no running event loop"):
        offline_client.cluster_information(CLUSTER)


@pytest.mark.asyncio
async def test_operation_errors_are_raised_at_the_await(offline_client, tmp_path):
    program = tmp_path / "p.bin"
    program.write_bytes(b"not a program")
    calls = operation_calls(offline_client)
    calls["store_program"] = lambda: offline_client.store_program(CLUSTER, "p", str(program))
    contexts = {"store_secrets": "storing secrets", "delete_secrets": "deleting secrets",
                "compute": "computing", "retrieve_secret": "retrieving secret", "update_secrets": "updating secrets",
                "retrieve_permissions": "retrieving permissions", "update_permissions": "updating permissions",
                "store_program": "storing program"}
    for name, context in contexts.items():
        future = calls[name]()
        assert isinstance(future, asyncio.Future)
        try:
            await asyncio.wait_for(future, 120)
        except m.DealerError as e:
            if NOT_BUILT not in str(e):
                assert str(e).startswith(context + ": ")
        except (RuntimeError, ValueError) as e:  # the module's classes are RuntimeErrors; bad input is a ValueError
            assert str(e).startswith(context + ": "), str(e)
        else:
            pytest.fail(f"{name} succeeded without a network")


@pytest.mark.asyncio
async def test_a_hundred_concurrent_operations_on_one_client_complete(offline_client):
    futures = [offline_client.cluster_information(CLUSTER) for _ in range(100)]
    results = await asyncio.wait_for(asyncio.gather(*futures, return_exceptions=True), 240)
    assert len(results) == 100
    assert all(isinstance(r, RuntimeError) and str(r).startswith("fetching cluster information: ") for r in results)


@pytest.mark.asyncio
async def test_cancelled_calls_leave_the_client_usable(offline_client):
    # Calls waiting for the lock, one running: cancel them all at once.
    futures = [offline_client.cluster_information(CLUSTER) for _ in range(20)]
    for f in futures:
        f.cancel()
    events = [offline_client.next_compute_event() for _ in range(3)]
    await asyncio.sleep(0.1)  # no event can come: this only lets the calls start before they are cancelled
    for e in events:
        e.cancel()
    await asyncio.gather(*futures, *events, return_exceptions=True)
    with pytest.raises(RuntimeError, match="^fetching cluster information: "):
        await asyncio.wait_for(offline_client.cluster_information(CLUSTER), 60)
    # An event call waits while operations go on.
    waiting = offline_client.next_compute_event()
    with pytest.raises(RuntimeError):
        await asyncio.wait_for(offline_client.cluster_information(CLUSTER), 60)
    assert not waiting.done()
    waiting.cancel()


@pytest.mark.asyncio
async def test_an_unawaited_call_still_runs_and_a_dropped_client_is_released():
    client = new_client()
    future = client.cluster_information(CLUSTER)
    del client
    await asyncio.sleep(0)
    with pytest.raises(RuntimeError, match="^fetching cluster information: "):
        await asyncio.wait_for(future, 60)


def test_a_future_whose_loop_closed_is_dropped_quietly(offline_client):
    loop = asyncio.new_event_loop()

    async def start():
        return offline_client.cluster_information(CLUSTER)

    loop.run_until_complete(start())
    loop.close()
    # The completion finds a closed loop: nothing is raised here or on the bridge's threads.
    async def again():
        with pytest.raises(RuntimeError):
            await asyncio.wait_for(offline_client.cluster_information(CLUSTER), 60)

    asyncio.run(again())


def test_uuid_results_and_version():
    assert m.version() == "0.1.1"
    assert str(uuid.UUID(CLUSTER)) == CLUSTER
