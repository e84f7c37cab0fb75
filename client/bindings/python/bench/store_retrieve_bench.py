"""What Python adds to a store + retrieve of a small secret (the integer 7), against the C++ client
doing the same pairs in the same run: one local network (anvil and the node cluster's process), a
Python client on it, then the C++ operations benchmark (BM_StoreRetrievePair) attached to that same
network, in turns, ending with Python. Every figure is a median over the pairs.

The chain's part is left out: the C++ benchmark times each booking between the payer's two log
lines (chain_p50_ms); both clients book through the same payer code on the same chain, so the
Python pair's chain part is taken to be the same, and what Python adds is
    (python pair − C++ pair) / (C++ pair − chain).

    python3 client/bindings/python/bench/store_retrieve_bench.py [pairs per side, default 40]

Use a Release module (pip install --no-build-isolation .) and a Release build of
bench_client_operations (build-release/, or $CORVANE_OPERATIONS_BENCH); say how loaded the machine was.
"""
import asyncio
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import py_corvane_client as m  # noqa: E402
from conftest import new_client  # noqa: E402
from local_network import LocalNetwork, source_dir  # noqa: E402


def cpp_bench():
    path = os.environ.get("CORVANE_OPERATIONS_BENCH") or os.path.join(
        source_dir(), "build-release", "bench_client_operations")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"no bench_client_operations at {path} (build it, or set CORVANE_OPERATIONS_BENCH)")
    return path


ROUNDS = 3


async def python_pairs(client, cluster, pairs):
    times = []
    for _ in range(pairs + 1):
        t = time.perf_counter()
        store = await client.store_secrets(cluster, None, m.Secrets({"x": m.SecretInteger(7)}), None)
        _, value = await client.retrieve_secret(cluster, store, "x")
        times.append(time.perf_counter() - t)
        assert value.value == 7
    return times[1:]  # the first pair also finds the cluster's descriptor


def cpp_pairs(net, pairs):
    network = {"rpc": net.rpc, "contract": net.contracts["payments"], "cluster_id": net.cluster_id,
               "bootnodes": net.bootnodes, "pid": net.processes[-1].pid}
    out = subprocess.run([cpp_bench(), "--benchmark_filter=^BM_StoreRetrievePair/", "--benchmark_format=json"],
                         env={**os.environ, "OPS_BENCH_NETWORK": json.dumps(network), "OPS_BENCH_PAIRS": str(pairs)},
                         capture_output=True, check=True, timeout=600)
    try:
        run = json.loads(out.stdout)["benchmarks"][0]
    except ValueError as e:
        raise RuntimeError("C++ pairs: no result: " + out.stdout[:400].decode() + out.stderr[-400:].decode()) from e
    if run.get("error_occurred"):
        raise RuntimeError("C++ pairs: " + run.get("error_message", "?"))
    return run["pair_p50_ms"], run["chain_p50_ms"]


async def main(pairs):
    net = LocalNetwork().start()
    try:
        client = new_client(net.bootnodes, net.payments_config(m))
        cluster = net.cluster_id
        # Rounds in turn (Python, C++, Python, ...), so that a drift of the machine's load reaches both.
        py, cpp, chains = [], [], []
        for r in range(ROUNDS):
            py += await python_pairs(client, cluster, pairs // ROUNDS)
            pair, chain = cpp_pairs(net, pairs // ROUNDS)
            cpp.append(pair)
            chains.append(chain)
        py += await python_pairs(client, cluster, pairs // ROUNDS)
        py_pair = statistics.median(py) * 1000
        cpp_pair, chain = statistics.median(cpp), statistics.median(chains)
        print(f"store + retrieve, Python:   {py_pair:8.2f} ms (median of {len(py)} in {ROUNDS + 1} rounds)")
        print(f"store + retrieve, C++:      {cpp_pair:8.2f} ms (median of {ROUNDS} rounds' medians: "
              f"{', '.join(f'{c:.2f}' for c in cpp)}), of it the chain {chain:.2f} ms")
        rest = cpp_pair - chain
        added = 100 * (py_pair - cpp_pair) / rest if rest > 0 else float("nan")
        print(f"Python adds {py_pair - cpp_pair:+.2f} ms to {rest:.2f} ms outside the chain: {added:+.1f}% "
              f"(target <= 5%)")
    finally:
        net.stop()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]) if len(sys.argv) > 1 else 40))
