"""Client operations from Python against the local cluster and chain: store + retrieve of a small
secret, operations per second with 1 and with 50 concurrent tasks on one client. The anchor,
measured in the same run, is `cluster_information` answered from the client's descriptor cache:
the cost of one method call through the asyncio bridge and the client lock with no network work.
Compare the store + retrieve figures with the C++ client's figures of the same operations.

    python3 client/bindings/python/bench/operations_bench.py [seconds per figure, default 10]

Use a Release module (pip install --no-build-isolation .) and say how loaded the machine was.
"""
import asyncio
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import py_corvane_client as m  # noqa: E402
from conftest import NOT_BUILT, new_client  # noqa: E402
from local_network import LocalNetwork  # noqa: E402


async def rate(body, tasks, seconds):
    done = 0
    deadline = time.monotonic() + seconds

    async def worker():
        nonlocal done
        while time.monotonic() < deadline:
            await body()
            done += 1

    start = time.monotonic()
    await asyncio.gather(*(worker() for _ in range(tasks)))
    return done / (time.monotonic() - start)


async def main(seconds):
    net = LocalNetwork().start()
    try:
        client = new_client(net.bootnodes, net.payments_config(m))
        cluster = net.cluster_id
        await client.cluster_information(cluster)  # fills the cache

        async def anchor():
            await client.cluster_information(cluster)

        async def store_and_retrieve():
            store = await client.store_secrets(cluster, None, m.Secrets({"x": m.SecretInteger(7)}), None)
            _, value = await client.retrieve_secret(cluster, store, "x")
            assert value.value == 7

        for tasks in (1, 50):
            a = await rate(anchor, tasks, seconds)
            print(f"anchor cluster_information (cached), {tasks:2} task(s): {a:10.1f} calls/s")
            try:
                r = await rate(store_and_retrieve, tasks, seconds)
            except RuntimeError as e:
                if NOT_BUILT not in str(e):
                    raise
                print(f"store + retrieve, {tasks:2} task(s): not measured ({NOT_BUILT})")
                continue
            print(f"store + retrieve, {tasks:2} task(s): {r:10.2f} pairs/s; one anchor call is "
                  f"{100 * r / a:.3f}% of a pair's time")
    finally:
        net.stop()


if __name__ == "__main__":
    asyncio.run(main(float(sys.argv[1]) if len(sys.argv) > 1 else 10.0))
