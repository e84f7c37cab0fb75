"""A local network for tests and the example: anvil with the test payments contract, and the local
node cluster (`corvane-test-cluster`) checking payments on that chain. Everything started is
stopped by `stop()` (also on failures while starting)."""
import glob
import json
import os
import select
import signal
import socket
import subprocess
import time

# The first development account of anvil's public test mnemonic (test ether on every fresh chain).
DEV_KEY = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d"
CHAIN_ID = 31337


def source_dir():
    return os.environ.get("CORVANE_SOURCE_DIR") or os.path.abspath(
        os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))


def cluster_program():
    """The corvane-test-cluster program: $CORVANE_TEST_CLUSTER, or in the module's build folder, or in
    build-release/ or build-sanitize/ of the checkout (for the installed module)."""
    path = os.environ.get("CORVANE_TEST_CLUSTER")
    if path:
        return path if os.access(path, os.X_OK) else None
    import py_corvane_client
    build = os.path.abspath(os.path.join(os.path.dirname(py_corvane_client.__file__), "..", "..", ".."))
    for folder in (build, os.path.join(source_dir(), "build-release"), os.path.join(source_dir(), "build-sanitize")):
        candidate = os.path.join(folder, "tests", "cluster", "corvane-test-cluster")
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def anvil_program():
    found = glob.glob(os.path.join(source_dir(), "node_modules", "@foundry-rs", "anvil-*", "bin", "anvil"))
    return found[0] if found else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line(process, timeout):
    deadline = time.monotonic() + timeout
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            line += chunk
            if b"\n" in line:
                return line.split(b"\n", 1)[0].decode()
        elif process.poll() is not None:
            break
    raise RuntimeError(f"no start line within {timeout} s (exit code {process.poll()})")


class LocalNetwork:
    def __init__(self, nodes=5, degree=2, behaviours=()):
        self.processes = []
        self.nodes = nodes
        self.degree = degree
        self.behaviours = list(behaviours)  # "I=MODE" texts of the cluster's --behaviour flag

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        anvil, cluster = anvil_program(), cluster_program()
        if not anvil or not cluster:
            raise RuntimeError("anvil (npm ci) or corvane-test-cluster (build) is missing")
        port = free_port()
        self.rpc = f"http://127.0.0.1:{port}"
        self._spawn([anvil, "--host", "127.0.0.1", "--port", str(port), "--chain-id", str(CHAIN_ID), "--silent"],
                    stdout=subprocess.DEVNULL)
        deploy = os.path.join(source_dir(), "examples", "support", "deploy-contracts.mjs")
        for _ in range(120):
            try:
                out = subprocess.run(["node", deploy, self.rpc], capture_output=True, timeout=60, check=True,
                                     cwd=source_dir())
                break
            except subprocess.CalledProcessError as e:
                if b"ECONNREFUSED" not in e.stderr and b"fetch failed" not in e.stderr:
                    raise RuntimeError("deploying the test contracts failed: " + e.stderr.decode()) from e
                time.sleep(0.25)
        else:
            raise RuntimeError("anvil did not answer")
        self.contracts = json.loads(out.stdout)
        process = self._spawn([cluster, "--nodes", str(self.nodes), "--degree", str(self.degree), "--chain", self.rpc,
                               "--payments-contract", self.contracts["payments"]]
                              + [arg for b in self.behaviours for arg in ("--behaviour", b)], stdout=subprocess.PIPE)
        self.info = json.loads(_read_line(process, 120))
        self.cluster_id = self.info["cluster_id"]
        self.bootnodes = self.info["bootnodes"]

    def _spawn(self, args, stdout):
        process = subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        return process

    dev_key = DEV_KEY
    chain_id = CHAIN_ID

    def payments_config(self, module):
        return module.PaymentsConfig(self.rpc, DEV_KEY, CHAIN_ID, self.contracts["payments"],
                                     self.contracts["blinding_factors_manager"])

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            if process.stdout:
                process.stdout.close()
        self.processes = []
