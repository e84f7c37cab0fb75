"""Quick start: store two secrets, store a program, compute on the secrets, read the result, retrieve a
secret back, update the permissions of the stored secrets and delete them.

Run it with scripts/run-example.sh, which starts a local network (a development chain with the
payments contract, and a local cluster of nodes) and sets the variables below:
  CORVANE_BOOTNODES        comma-separated multiaddresses of the cluster's nodes
  CORVANE_CLUSTER_ID       the cluster's UUID
  CORVANE_BLOCKCHAIN_RPC_ENDPOINT, CORVANE_WALLET_PRIVATE_KEY, CORVANE_CHAIN_ID,
  CORVANE_PAYMENTS_SC_ADDRESS, CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS
                           the payments settings
  CORVANE_PROGRAM          the compiled program (default: addition.mir.bin next to this file),
                           `sum = a + b` over two secret integers of the party "Party1"
"""
import asyncio
import os
import sys
import uuid

import py_corvane_client as corvane


def step(text: str) -> None:
    print(f"==> {text}", flush=True)


async def main() -> int:
    cluster_id = os.environ["CORVANE_CLUSTER_ID"]
    program = os.environ.get("CORVANE_PROGRAM") or os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "addition.mir.bin")
    payments = corvane.PaymentsConfig(
        os.environ["CORVANE_BLOCKCHAIN_RPC_ENDPOINT"],
        os.environ["CORVANE_WALLET_PRIVATE_KEY"],
        int(os.environ["CORVANE_CHAIN_ID"]),
        os.environ["CORVANE_PAYMENTS_SC_ADDRESS"],
        os.environ["CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS"],
    )
    client = corvane.CorvaneClient(
        corvane.NodeKey.from_seed(f"quickstart node {uuid.uuid4()}"),
        os.environ["CORVANE_BOOTNODES"].split(","),
        corvane.ConnectionMode.dialer(),
        corvane.UserKey.from_seed(f"quickstart user {uuid.uuid4()}"),
        payments,
    )
    step(f"Client {client.party_id} (user {client.user_id[:16]}...), {client.build_version}")

    cluster = await client.cluster_information(cluster_id)
    step(f"Cluster {cluster.id}: {len(cluster.parties)} nodes, prime {cluster.prime}, "
         f"degree {cluster.polynomial_degree}")

    action = await client.store_program(cluster_id, "addition", program)
    program_id = f"{client.user_id}/addition"
    step(f"Stored the program 'addition' (action {action})")

    bindings = corvane.ProgramBindings(program_id)
    bindings.add_input_party("Party1", client.party_id)
    bindings.add_output_party("Party1", client.party_id)
    a, b = 40, 2
    store_id = await client.store_secrets(
        cluster_id, bindings, corvane.Secrets({"a": corvane.SecretInteger(a), "b": corvane.SecretInteger(b)}), None)
    step(f"Stored two secrets a and b (store {store_id})")

    compute_id = await client.compute(cluster_id, bindings, [store_id], corvane.Secrets({}),
                                      corvane.PublicVariables({}))
    step(f"Computing a + b (computation {compute_id})")
    while True:
        event = await client.next_compute_event()
        if isinstance(event, corvane.ComputeFinishedEvent) and event.uuid == compute_id:
            result = event.result.value
            break
    step(f"Result: {result}")

    _, secret = await client.retrieve_secret(cluster_id, store_id, "a")
    step(f"Retrieved secret a: {secret.value}")

    permissions = await client.retrieve_permissions(cluster_id, store_id)
    reader = corvane.UserKey.from_seed(f"quickstart reader {uuid.uuid4()}")
    reader_id = corvane.CorvaneClient(corvane.NodeKey.from_seed(f"quickstart reader node {uuid.uuid4()}"), [],
                                      corvane.ConnectionMode.dialer(), reader, payments).user_id
    permissions.add_retrieve_permissions({reader_id})
    update_id = await client.update_permissions(cluster_id, store_id, permissions)
    step(f"Granted retrieval to another user (update {update_id})")

    await client.delete_secrets(cluster_id, store_id)
    step(f"Deleted the secrets of store {store_id}")

    if result != {"sum": a + b} or secret.value != a:
        print(f"unexpected result {result} or secret {secret.value}", file=sys.stderr)
        return 1
    step(f"Done: {a} + {b} = {result['sum']}")
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
