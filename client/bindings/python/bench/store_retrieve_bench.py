"""What Python adds to a store + retrieve of a small secret (the integer 7), against the C++ client
doing the same pairs in the same run: one local network (anvil and the node cluster's process), a
Python client on it and the C++ operations benchmark (BM_StoreRetrievePair) attached to that same
network as a second process, taking turns pair by pair (Python, C++, Python, ...), so that a drift of
the machine's load reaches both sides alike. Every figure is a median over the pairs.

The chain's part is left out: the C++ benchmark times each booking between the payer's two log
lines (chain_p50_ms); both clients book through the same payer code on the same chain, so the
Python pair's chain part is taken to be the same, and what Python adds is
    (python pair − C++ pair) / (C++ pair − chain),
taken once from the two sides' medians and once as the median of the pair-by-pair differences
(each Python pair against the C++ pair right after it).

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


async def python_pair(client, cluster):
    t = time.perf_counter()
    store = await client.store_secrets(cluster, None, m.Secrets({"x": m.SecretInteger(7)}), None)
    _, value = await client.retrieve_secret(cluster, store, "x")
    elapsed = time.perf_counter() - t
    assert value.value == 7
    return elapsed * 1000


class CppPairs:
    """The C++ benchmark's pairs, one at a time on cue: a line on its standard input starts a pair,
    and it answers "<pair ms> <chain ms>" on a pipe of its own."""

    def __init__(self, net, pairs):
        network = {"rpc": net.rpc, "contract": net.contracts["payments"], "cluster_id": net.cluster_id,
                   "bootnodes": net.bootnodes, "pid": net.processes[-1].pid}
        read_end, write_end = os.pipe()
        self.answers = os.fdopen(read_end, "r")
        self.proc = subprocess.Popen(
            [cpp_bench(), "--benchmark_filter=^BM_StoreRetrievePair/", "--benchmark_format=json"],
            env={**os.environ, "OPS_BENCH_NETWORK": json.dumps(network), "OPS_BENCH_PAIRS": str(pairs),
                 "OPS_BENCH_CUE_FD": str(write_end)},
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(write_end,))
        os.close(write_end)
        if self.answers.readline().strip() != "ready":
            self.fail("not ready")

    def pair(self):
        self.proc.stdin.write(b"go\n")
        self.proc.stdin.flush()
        line = self.answers.readline()
        if not line:
            self.fail("no answer")
        wall, chain = (float(x) for x in line.split())
        return wall, chain

    def finish(self):
        out, err = self.proc.communicate(timeout=120)  # closes its standard input
        self.answers.close()
        try:
            run = json.loads(out)["benchmarks"][0]
        except (ValueError, KeyError, IndexError):
            raise RuntimeError("C++ pairs: no result: " + out[:400].decode() + err[-400:].decode())
        if run.get("error_occurred"):
            raise RuntimeError("C++ pairs: " + run.get("error_message", "?"))

    def fail(self, what):
        self.proc.kill()
        _, err = self.proc.communicate(timeout=60)
        raise RuntimeError(f"C++ pairs: {what}: " + err[-800:].decode(errors="replace"))


async def main(pairs):
    net = LocalNetwork().start()
    try:
        client = new_client(net.bootnodes, net.payments_config(m))
        cluster = net.cluster_id
        await python_pair(client, cluster)  # the first pair also finds the cluster's descriptor
        cpp_side = CppPairs(net, pairs)  # its own first pair is not measured either
        py, cpp, chains, added = [], [], [], []
        try:
            for _ in range(pairs):
                py.append(await python_pair(client, cluster))
                wall, chain = cpp_side.pair()
                cpp.append(wall)
                chains.append(chain)
                if wall > chain:
                    added.append(100 * (py[-1] - wall) / (wall - chain))
        except BaseException:
            cpp_side.proc.kill()
            raise
        cpp_side.finish()
        py_pair, cpp_pair, chain = statistics.median(py), statistics.median(cpp), statistics.median(chains)
        print(f"store + retrieve, Python:   {py_pair:8.2f} ms (median of {len(py)} pairs)")
        print(f"store + retrieve, C++:      {cpp_pair:8.2f} ms (median of {len(cpp)} pairs, taken in turns with "
              f"Python's), of it the chain {chain:.2f} ms")
        rest = cpp_pair - chain
        of_medians = 100 * (py_pair - cpp_pair) / rest if rest > 0 else float("nan")
        print(f"Python adds {py_pair - cpp_pair:+.2f} ms to {rest:.2f} ms outside the chain: {of_medians:+.1f}% "
              f"(target <= 5%)")
        paired = statistics.median(added) if added else float("nan")
        print(f"pair by pair: Python adds a median {paired:+.1f}% (of {len(added)} turns)")
    finally:
        net.stop()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]) if len(sys.argv) > 1 else 40))
