"""CorvaneClient against the local node cluster and a local chain: cluster information, every
operation end to end, compute events, concurrency and cancellation mid-flight.

The operations whose client side this build does not have yet answer "operation not available in
this build"; their tests skip on that answer."""
import asyncio
import os
import uuid

import pytest

import py_corvane_client as m
from conftest import NOT_BUILT, new_client
from local_network import LocalNetwork, anvil_program, cluster_program

PROGRAM = os.path.join(os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..",
                                                                              "..", ".."),
                       "examples", "addition.mir.bin")
TIMEOUT = 120


async def bounded(awaitable):
    try:
        return await asyncio.wait_for(awaitable, TIMEOUT)
    except RuntimeError as e:
        if NOT_BUILT in str(e):
            pytest.skip(NOT_BUILT)
        raise


@pytest.mark.asyncio
async def test_cluster_information(client, network):
    cluster = await bounded(client.cluster_information(network.cluster_id.upper()))
    assert cluster.id == network.cluster_id
    assert cluster.parties == set(network.info["peer_ids"]) and len(cluster.parties) == 5
    assert cluster.prime == "U64SafePrime"
    assert cluster.polynomial_degree == 2
    assert isinstance(cluster.kappa, int) and cluster.kappa >= 0
    first, second = cluster.preprocessing, cluster.preprocessing
    assert first is not second
    for name in ("alpha", "lambda_protocol", "compare", "division_integer_secret", "modulo", "share_to_particle",
                 "public_output_equality", "truncpr"):
        a, b = getattr(first, name), getattr(second, name)
        assert a is not b and a.batch_size == b.batch_size and isinstance(a.batch_size, int)
    for missing in ("lambda", "trunc", "equals_integer_secret"):
        assert not hasattr(first, missing)
    assert not hasattr(cluster, "leader")
    bindings = m.ProgramBindings("p")
    for party in cluster.parties:
        bindings.add_input_party("x", party)

    with pytest.raises(RuntimeError, match="^fetching cluster information: "):
        await asyncio.wait_for(client.cluster_information(str(uuid.uuid4())), TIMEOUT)


@pytest.mark.asyncio
async def test_a_hundred_concurrent_operations_complete(client, network):
    futures = [client.cluster_information(network.cluster_id) for _ in range(100)]
    results = await asyncio.wait_for(asyncio.gather(*futures), 4 * TIMEOUT)
    assert [r.id for r in results] == [network.cluster_id] * 100


@pytest.mark.asyncio
async def test_cancelling_mid_flight_leaves_the_client_usable(client, network):
    # A lookup of an unknown cluster goes on until the discovery gives up (60 s): cancel it under
    # way, with more calls queued behind it. The lock is released at once, so the queued calls end
    # long before the orphaned lookup does.
    running = client.cluster_information(str(uuid.uuid4()))
    queued = [client.cluster_information(network.cluster_id) for _ in range(3)]
    await asyncio.sleep(0.5)  # nothing can end the lookup sooner: this only lets it get under way
    assert not running.done()
    running.cancel()
    queued[0].cancel()
    rest = await asyncio.wait_for(asyncio.gather(*queued[1:]), 30)
    assert all(r.id == network.cluster_id for r in rest)
    assert (await bounded(client.cluster_information(network.cluster_id))).id == network.cluster_id


async def wait_finished(client, compute_id):
    seen = []
    while True:
        event = await asyncio.wait_for(client.next_compute_event(), TIMEOUT)
        seen.append(type(event).__name__)
        if isinstance(event, m.ComputeFinishedEvent) and event.uuid == compute_id:
            return event, seen


@pytest.mark.asyncio
async def test_every_operation_end_to_end(client, network):
    cluster = network.cluster_id
    secrets = m.Secrets({"a": m.SecretInteger(5), "big": m.SecretUnsignedInteger(2**63 + 5)})
    store_id = await bounded(client.store_secrets(cluster.replace("-", ""), None, secrets, None))
    assert str(uuid.UUID(store_id)) == store_id

    uid, value = await bounded(client.retrieve_secret(cluster, store_id.upper(), "big"))
    assert isinstance(value, m.SecretUnsignedInteger) and value.value == 2**63 + 5
    assert uid == uid.lower() and len(uid) == 36

    perms = await bounded(client.retrieve_permissions(cluster, store_id))
    assert isinstance(perms, m.Permissions)
    other = m.UserKey.from_seed(str(uuid.uuid4()))
    perms.add_retrieve_permissions({client.user_id})
    update_id = await bounded(client.update_permissions(cluster, store_id, perms))
    assert len(update_id) == 36

    update = await bounded(client.update_secrets(cluster, store_id, None, m.Secrets({"a": m.SecretInteger(-7)})))
    assert len(update) == 36
    _, a = await bounded(client.retrieve_secret(cluster, store_id, "a"))
    assert a.value == -7

    await bounded(client.delete_secrets(cluster, store_id))
    with pytest.raises(RuntimeError):
        await asyncio.wait_for(client.retrieve_secret(cluster, store_id, "a"), TIMEOUT)
    del other


@pytest.mark.asyncio
async def test_store_program_compute_and_events(client, network):
    cluster = network.cluster_id
    action = await bounded(client.store_program(cluster, "addition", PROGRAM))
    assert len(action) == 36
    program_id = f"{client.user_id}/addition"
    bindings = m.ProgramBindings(program_id)
    bindings.add_input_party("Party1", client.party_id)
    bindings.add_output_party("Party1", client.party_id)
    # The local cluster computes on stored secrets only: both inputs are stored first.
    store_id = await bounded(client.store_secrets(cluster, bindings,
                                                  m.Secrets({"a": m.SecretInteger(40), "b": m.SecretInteger(2)}), None))
    compute_id = await bounded(client.compute(cluster, bindings, [store_id], m.Secrets({}), m.PublicVariables({})))
    bindings.add_output_party("Other", client.party_id)  # later edits do not reach the computation
    event, seen = await wait_finished(client, compute_id)
    assert event.uuid == compute_id
    assert seen[-1] == "ComputeFinishedEvent" and all(s == "ComputeScheduledEvent" for s in seen[:-1])
    result = event.result
    assert result is not event.result
    value = result.value
    assert value == {"sum": 42}
    value["sum"] = 0
    assert result.value == {"sum": 42}


@pytest.mark.asyncio
async def test_operation_errors_carry_their_class_and_context(client, network):
    cluster = network.cluster_id
    with pytest.raises(RuntimeError) as e:
        await bounded(client.retrieve_secret(cluster, str(uuid.uuid4()), "nothing"))
    assert str(e.value).startswith("retrieving secret: ")
    with pytest.raises(RuntimeError) as e:
        await bounded(client.store_program(cluster, "broken", __file__))
    assert str(e.value).startswith("storing program: ")


@pytest.mark.asyncio
async def test_a_refused_result_raises_from_next_compute_event():
    """One node forges its share of the outputs: the result side refuses them, and the computation's
    event raises the mapped error (ResultError for a refusal of the result side), naming the
    computation, whether or not `compute` had returned."""
    if not anvil_program() or not cluster_program():
        pytest.skip("anvil (npm ci) or corvane-test-cluster (build) is missing")
    network = LocalNetwork(behaviours=["1=forged-compute-result"]).start()
    try:
        client = new_client(network.bootnodes, network.payments_config(m))
        cluster = network.cluster_id
        await bounded(client.store_program(cluster, "addition", PROGRAM))
        bindings = m.ProgramBindings(f"{client.user_id}/addition")
        bindings.add_input_party("Party1", client.party_id)
        bindings.add_output_party("Party1", client.party_id)
        store_id = await bounded(client.store_secrets(
            cluster, bindings, m.Secrets({"a": m.SecretInteger(40), "b": m.SecretInteger(2)}), None))
        refusal = ("result unexpected error: the shares of the parties do not lie on one polynomial of the "
                   "cluster's degree")
        try:
            compute_id = await bounded(client.compute(cluster, bindings, [store_id], m.Secrets({}),
                                                      m.PublicVariables({})))
        except m.ResultError as e:
            assert str(e) == "computing: " + refusal
            compute_id = None
        scheduled = await asyncio.wait_for(client.next_compute_event(), TIMEOUT)
        assert isinstance(scheduled, m.ComputeScheduledEvent)
        assert compute_id in (None, scheduled.uuid)
        with pytest.raises(m.ResultError) as raised:
            await asyncio.wait_for(client.next_compute_event(), TIMEOUT)
        assert str(raised.value) == f"fetching compute result: {refusal} (computation {scheduled.uuid})"
    finally:
        network.stop()
