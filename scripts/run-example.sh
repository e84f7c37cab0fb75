#!/usr/bin/env bash
# Runs examples/quickstart.py end to end against a local network, on a fresh Debian 12 machine:
# installs what is needed (scripts/setup.sh), builds the local node cluster program and installs
# the Python module with pip into .venv (Release build in build-release/), starts a development
# chain (anvil) with the test payments contract and the local cluster checking payments on it, runs
# the example, and stops everything it started, whatever way it ends.
#
# With CORVANE_EXAMPLE_BUILD=<build dir> (CTest) nothing is installed or built: the cluster program
# and the module of that build are used, with the interpreter /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

pids=()
work=$(mktemp -d)
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "${CORVANE_EXAMPLE_BUILD:-}" ]; then
  build=$(cd "$CORVANE_EXAMPLE_BUILD" && pwd)
  python=/usr/bin/python3
  export PYTHONPATH="$build/client/bindings/python${PYTHONPATH:+:$PYTHONPATH}"
else
  scripts/setup.sh
  build=${CORVANE_BUILD_DIR:-$root/build-release}
  export CORVANE_BUILD_DIR=$build
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "==> Configuring the Release build in $build"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCHMARKS=OFF >/dev/null
  fi
  # Both are built here, where CMake's progress shows; pip then finds the module built.
  echo "==> Building the local cluster program and the Python module (a first build takes minutes)"
  cmake --build "$build" --target corvane-test-cluster py_corvane_client --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}"
  echo "==> Installing py_corvane_client (pip install --no-build-isolation .) into .venv"
  [ -x .venv/bin/python ] || /usr/bin/python3 -m venv --system-site-packages .venv
  .venv/bin/python -m pip install --no-build-isolation --no-index .
  python=$root/.venv/bin/python
fi
cluster_program=$build/tests/cluster/corvane-test-cluster

anvil=$(ls -d node_modules/@foundry-rs/anvil-*/bin/anvil 2>/dev/null | head -n 1)
[ -n "$anvil" ] || { echo "anvil is not installed (npm ci, scripts/setup.sh)" >&2; exit 1; }
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rpc=http://127.0.0.1:$port
echo "==> Starting a development chain at $rpc"
"$anvil" --host 127.0.0.1 --port "$port" --chain-id 31337 --silent >/dev/null 2>&1 &
pids+=($!)
contracts=""
for _ in $(seq 120); do
  if contracts=$(node examples/support/deploy-contracts.mjs "$rpc" 2>"$work/deploy.err"); then break; fi
  contracts=""
  sleep 0.5
done
[ -n "$contracts" ] || { cat "$work/deploy.err" >&2; echo "deploying the payments contract failed" >&2; exit 1; }
field() { /usr/bin/python3 -c "import json, sys; v = json.loads(sys.argv[1])[sys.argv[2]]; print(','.join(v) if isinstance(v, list) else v)" "$1" "$2"; }
payments=$(field "$contracts" payments)
echo "==> Payments contract at $payments"

echo "==> Starting the local cluster"
"$cluster_program" --nodes 5 --chain "$rpc" --payments-contract "$payments" >"$work/cluster.out" 2>"$work/cluster.err" &
pids+=($!)
line=""
for _ in $(seq 600); do
  line=$(head -n 1 "$work/cluster.out" 2>/dev/null || true)
  [ -n "$line" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.2
done
[ -n "$line" ] || { cat "$work/cluster.err" >&2; echo "the local cluster did not start" >&2; exit 1; }
export CORVANE_CLUSTER_ID=$(field "$line" cluster_id)
export CORVANE_BOOTNODES=$(field "$line" bootnodes)
export CORVANE_BLOCKCHAIN_RPC_ENDPOINT=$rpc
# The second development account of anvil's public test mnemonic (test ether on every fresh chain).
export CORVANE_WALLET_PRIVATE_KEY=0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d
export CORVANE_CHAIN_ID=31337
export CORVANE_PAYMENTS_SC_ADDRESS=$payments
export CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS=$(field "$contracts" blinding_factors_manager)
echo "==> Cluster $CORVANE_CLUSTER_ID is up"

cd "$work"  # the installed module is used, not a folder of the checkout
"$python" "$root/examples/quickstart.py"
