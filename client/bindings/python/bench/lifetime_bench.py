"""What a CorvaneClient's life costs from Python, next to one operation, against the local cluster:
constructing a client, its first `cluster_information` (connection and discovery included),
dropping it (every task ended, connections closed, threads joined), and, in the same run,
`cluster_information` answered from a long-lived client's cache. Compare with the C++ figures of
bench/client/lifetime_bench.cpp.

    python3 client/bindings/python/bench/lifetime_bench.py [clients, default 20]

Use a Release module (pip install --no-build-isolation .) and say how loaded the machine was.
"""
import asyncio
import gc
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import py_corvane_client as m  # noqa: E402
from conftest import new_client  # noqa: E402
from local_network import LocalNetwork  # noqa: E402


def ms(seconds):
    return f"{statistics.median(seconds) * 1000:8.2f} ms (median of {len(seconds)})"


async def main(clients):
    net = LocalNetwork().start()
    try:
        cluster = net.cluster_id
        construct, first, drop = [], [], []
        for _ in range(clients):
            t = time.perf_counter()
            client = new_client(net.bootnodes, net.payments_config(m))
            construct.append(time.perf_counter() - t)
            t = time.perf_counter()
            await client.cluster_information(cluster)
            first.append(time.perf_counter() - t)
            t = time.perf_counter()
            del client
            gc.collect()
            drop.append(time.perf_counter() - t)
        print(f"construct a client:                   {ms(construct)}")
        print(f"first cluster_information of a client: {ms(first)}")
        print(f"drop a client:                        {ms(drop)}")
        client = new_client(net.bootnodes, net.payments_config(m))
        await client.cluster_information(cluster)
        cached = []
        for _ in range(200):
            t = time.perf_counter()
            await client.cluster_information(cluster)
            cached.append(time.perf_counter() - t)
        print(f"cluster_information from the cache:   {ms(cached)}")
    finally:
        net.stop()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]) if len(sys.argv) > 1 else 20))
