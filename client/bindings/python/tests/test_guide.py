"""The user's guide (docs/guide.md): it shows its example files whole, and every example runs against
the local cluster and a local chain."""
import os
import subprocess
import sys

import pytest

from local_network import source_dir

sys.path.insert(0, os.path.join(source_dir(), "client", "bindings", "python", "tools"))
import guide_examples  # noqa: E402

GUIDE = os.path.join(source_dir(), "docs", "guide.md")
EXAMPLES = os.path.join(source_dir(), "examples", "guide")


def test_the_guide_shows_every_example_file_whole():
    with open(GUIDE) as f:
        text = f.read()
    files = sorted(f"examples/guide/{n}" for n in os.listdir(EXAMPLES) if n.endswith(".py"))
    assert sorted(guide_examples.included(text)) == files
    assert guide_examples.render(source_dir(), text) == text, "run tools/guide_examples.py --write"
    with open(os.path.join(source_dir(), "README.md")) as f:
        assert "docs/guide.md" in f.read()


# What each example prints when it works, beyond its own checks.
EXPECTED = {
    "client_setup.py": ["party 12D3KooW", "cluster "],
    "secrets_roundtrip.py": ["stored ", "retrieved ", "balance = -1200", "balance = 300", "deleted "],
    "compute_and_events.py": ["gave {'sum': 42}"],
    "permissions_grant.py": ["the reader retrieved x = 7"],
    "handling_errors.py": ["at the call: parsing cluster ID: ", "at the await: storing program: program is not valid: ",
                           "construction: creating Corvane client: creating payer <- "],
    "awaitables.py": ["outside a coroutine: no running event loop", "three answers: "],
}


def test_every_example_has_its_expectations():
    assert sorted(EXPECTED) == sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".py"))


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_the_guide_example_runs_against_the_local_cluster(network, name):
    env = dict(os.environ,
               CORVANE_BOOTNODES=",".join(network.bootnodes), CORVANE_CLUSTER_ID=network.cluster_id,
               CORVANE_BLOCKCHAIN_RPC_ENDPOINT=network.rpc, CORVANE_WALLET_PRIVATE_KEY=network.dev_key,
               CORVANE_CHAIN_ID=str(network.chain_id), CORVANE_PAYMENTS_SC_ADDRESS=network.contracts["payments"],
               CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS=network.contracts["blinding_factors_manager"],
               CORVANE_PROGRAM=os.path.join(source_dir(), "examples", "addition.mir.bin"))
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, name)], capture_output=True, text=True, env=env,
                         timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    for line in EXPECTED[name]:
        assert line in out.stdout, out.stdout
