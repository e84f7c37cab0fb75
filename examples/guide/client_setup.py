"""Building a client: a node key, a user key, bootnodes, a connection mode and the payments settings."""
import asyncio
import os
import uuid

import py_corvane_client as corvane


def payments_from_environment() -> corvane.PaymentsConfig:
    return corvane.PaymentsConfig(
        os.environ["CORVANE_BLOCKCHAIN_RPC_ENDPOINT"],  # the chain node that books the operations
        os.environ["CORVANE_WALLET_PRIVATE_KEY"],  # the wallet that pays for them
        int(os.environ["CORVANE_CHAIN_ID"]),
        os.environ["CORVANE_PAYMENTS_SC_ADDRESS"],
        os.environ["CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS"],
    )


def connect(name: str = "guide") -> corvane.CorvaneClient:
    # Keys from seeds, so that each run is a new node and a new user; in an application load them
    # with NodeKey.from_file(path) and UserKey.from_file(path) (base58 texts) instead.
    node_key = corvane.NodeKey.from_seed(f"{name} node {uuid.uuid4()}")
    user_key = corvane.UserKey.from_seed(f"{name} user {uuid.uuid4()}")
    bootnodes = os.environ["CORVANE_BOOTNODES"].split(",")
    # dialer(): only dial out; relay(): be reachable through a relay node; direct(address): listen.
    return corvane.CorvaneClient(node_key, bootnodes, corvane.ConnectionMode.dialer(), user_key,
                                 payments_from_environment())


async def main() -> None:
    client = connect()
    print("party", client.party_id, "user", client.user_id)
    cluster = await client.cluster_information(os.environ["CORVANE_CLUSTER_ID"])
    print("cluster", cluster.id, "with", len(cluster.parties), "nodes, prime", cluster.prime)


if __name__ == "__main__":
    asyncio.run(main())
