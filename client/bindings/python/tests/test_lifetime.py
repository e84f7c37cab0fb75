"""A CorvaneClient that goes releases what it holds: after many clients have been used against the
local cluster and dropped, the process has the descriptors, threads and memory it had before; a
call still running when its client goes ends with the closed-client text; two live clients cannot
share a NodeKey; a forked child is refused at once; the module's threads follow the cores the
process may use."""
import asyncio
import gc
import os
import socket
import subprocess
import sys
import uuid

import pytest

import py_corvane_client as m
from test_operations import PROGRAM, bounded, wait_finished

CLIENTS = int(os.environ.get("CORVANE_LIFETIME_CLIENTS", "200"))
CLOSED = "the client is closed"
FORKED = "the Corvane client cannot be used across fork()"
# The address sanitizer keeps freed memory in quarantine: resident memory says nothing there, its
# leak checker covers leaks instead.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def threads():
    return len(os.listdir("/proc/self/task"))


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def offline_payments():
    return m.PaymentsConfig("http://127.0.0.1:1", "0x" + "0" * 63 + "1", 31337, "0x" + "1" * 40, "")


def one_client_on_every_worker():
    """Each worker of the module runtime sets up its event loop's descriptors on the first client that
    lives there, and keeps them: a client on every worker first, so that what follows counts clients
    only."""
    for _ in range((os.cpu_count() or 1) + 1):
        m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [], m.ConnectionMode.dialer(),
                        m.UserKey.from_seed("u"), offline_payments())
    gc.collect()


async def one_life(network, user_key, i, program_id):
    client = m.CorvaneClient(m.NodeKey.from_seed(f"lifetime client {i} {uuid.uuid4()}"), network.bootnodes,
                             m.ConnectionMode.dialer(), user_key, network.payments_config(m))
    cluster = network.cluster_id
    info = await bounded(client.cluster_information(cluster))
    assert info.id == cluster
    bindings = m.ProgramBindings(program_id)
    bindings.add_input_party("Party1", client.party_id)
    bindings.add_output_party("Party1", client.party_id)
    store_id = await bounded(client.store_secrets(cluster, bindings,
                                                  m.Secrets({"a": m.SecretInteger(i + 1), "b": m.SecretInteger(2)}), None))
    _, a = await bounded(client.retrieve_secret(cluster, store_id, "a"))
    assert a.value == i + 1
    compute_id = await bounded(client.compute(cluster, bindings, [store_id], m.Secrets({}), m.PublicVariables({})))
    event, _ = await wait_finished(client, compute_id)
    assert event.result.value == {"sum": i + 3}


@pytest.mark.asyncio
async def test_many_clients_come_and_go_without_a_trace(network):
    user_key = m.UserKey.from_seed(f"lifetime user {uuid.uuid4()}")
    first = m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), network.bootnodes, m.ConnectionMode.dialer(),
                            user_key, network.payments_config(m))
    await bounded(first.store_program(network.cluster_id, "lifetime", PROGRAM))
    program_id = f"{first.user_id}/lifetime"
    del first
    gc.collect()
    # The first life sets up what the process keeps (loggers, the runtimes, allocator caches).
    await one_life(network, user_key, 0, program_id)
    one_client_on_every_worker()
    fds, thread_count, rss = descriptors(), threads(), resident_bytes()
    for i in range(1, CLIENTS + 1):
        await one_life(network, user_key, i, program_id)
    gc.collect()
    # The last client's record may go on a thread of the bridge just after its last call answered,
    # and the nodes' ends of its connections close once they have seen its close.
    for _ in range(500):
        if threads() == thread_count and descriptors() <= fds + 8:
            break
        await asyncio.sleep(0.01)
    assert descriptors() <= fds + 8, f"{descriptors()} descriptors, {fds} before the clients"
    assert threads() == thread_count
    if not SANITIZED:
        assert resident_bytes() <= rss + 10 * 1024 * 1024, f"{resident_bytes()} bytes resident, {rss} before"


def test_constructions_that_fail_or_end_at_once_leave_nothing_behind():
    one_client_on_every_worker()
    fds, thread_count = descriptors(), threads()
    for _ in range(30):
        bad = m.PaymentsConfig("http://127.0.0.1:1", "not a key", 31337, "0x" + "1" * 40, "")
        with pytest.raises(RuntimeError, match="^creating Corvane client: creating payer$"):
            m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [], m.ConnectionMode.dialer(),
                            m.UserKey.from_seed("u"), bad)
        client = m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [], m.ConnectionMode.dialer(),
                                 m.UserKey.from_seed("u"), offline_payments())
        del client
    gc.collect()
    assert descriptors() == fds
    assert threads() == thread_count


def test_two_live_clients_cannot_share_a_node_key():
    key = m.NodeKey.from_seed(f"shared {uuid.uuid4()}")
    first = m.CorvaneClient(key, [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"), offline_payments())
    with pytest.raises(RuntimeError,
                       match="^creating Corvane client: another client of this process uses the same node key$"):
        m.CorvaneClient(key, [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"), offline_payments())
    del first
    gc.collect()
    again = m.CorvaneClient(key, [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"), offline_payments())
    del again


@pytest.mark.asyncio
async def test_calls_running_when_their_client_goes_end_with_the_closed_text():
    # A bootnode that takes the connection and never says a word: the lookup waits on it.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        port = silent.getsockname()[1]
        # Any peer id will do for the address: the handshake never gets that far.
        silent_key = m.NodeKey.from_seed(str(uuid.uuid4()))
        peer = m.CorvaneClient(silent_key, [], m.ConnectionMode.dialer(), m.UserKey.from_seed("u"),
                               offline_payments()).party_id
        gc.collect()
        client = m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [f"/ip4/127.0.0.1/tcp/{port}/p2p/{peer}"],
                                 m.ConnectionMode.dialer(), m.UserKey.from_seed("u"), offline_payments())
        lookup = asyncio.ensure_future(client.cluster_information(str(uuid.uuid4())))
        event = asyncio.ensure_future(client.next_compute_event())
        await asyncio.sleep(0.5)  # nothing can answer either call: this only lets both start
        assert not lookup.done() and not event.done()
        del client
        gc.collect()
        with pytest.raises(RuntimeError, match=f"^fetching cluster information: {CLOSED}$"):
            await asyncio.wait_for(lookup, 10)
        with pytest.raises(Exception, match=CLOSED):
            await asyncio.wait_for(event, 10)


def test_a_forked_child_is_refused_at_once():
    client = m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [], m.ConnectionMode.dialer(),
                             m.UserKey.from_seed("u"), offline_payments())
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        outcome = []
        try:
            client.cluster_information(str(uuid.uuid4()))
            outcome.append("inherited client: no error")
        except RuntimeError as e:
            outcome.append("ok" if str(e).startswith(FORKED) else f"inherited client: {e}")
        try:
            m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [], m.ConnectionMode.dialer(),
                            m.UserKey.from_seed("u"), offline_payments())
            outcome.append("new client: no error")
        except RuntimeError as e:
            outcome.append("ok" if FORKED in str(e) else f"new client: {e}")
        os.write(write_end, "\n".join(outcome).encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as r:
        said = r.read()
    os.waitpid(child, 0)
    assert said == "ok\nok"
    del client


# A process held to a few cores (a container's cpuset, taskset) runs one module worker per core it
# may use, not one per core of the machine: started held to one core and then to two, the first
# client starts exactly one thread more in the second.
THREADS_OF_A_FIRST_CLIENT = """
import os, sys, uuid
cores = sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]
os.sched_setaffinity(0, cores)
import py_corvane_client as m
before = len(os.listdir("/proc/self/task"))
client = m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), [], m.ConnectionMode.dialer(),
                         m.UserKey.from_seed("u"),
                         m.PaymentsConfig("http://127.0.0.1:1", "0x" + "0" * 63 + "1", 31337, "0x" + "1" * 40, ""))
print(len(os.listdir("/proc/self/task")) - before)
"""


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two cores to compare")
def test_the_module_runtime_has_one_worker_per_core_the_process_may_use():
    def started(cores):
        out = subprocess.run([sys.executable, "-c", THREADS_OF_A_FIRST_CLIENT, str(cores)], capture_output=True,
                             text=True, timeout=120)
        assert out.returncode == 0, out.stderr[-2000:]
        return int(out.stdout.split()[-1])

    assert started(2) - started(1) == 1
