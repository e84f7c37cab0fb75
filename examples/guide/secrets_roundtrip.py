"""Storing secrets, retrieving one, updating them and deleting them."""
import asyncio
import os

import py_corvane_client as corvane
from client_setup import connect


async def main() -> None:
    client = connect("secrets")
    cluster_id = os.environ["CORVANE_CLUSTER_ID"]

    secrets = corvane.Secrets({
        "age": corvane.SecretUnsignedInteger(42),
        "balance": corvane.SecretInteger(-1200),
    })
    # No program bindings, and the default permissions of this user (None, None).
    store_id = await client.store_secrets(cluster_id, None, secrets, None)
    print("stored", store_id)

    secret_id, secret = await client.retrieve_secret(cluster_id, store_id, "balance")
    assert isinstance(secret, corvane.SecretInteger) and secret.value == -1200
    print("retrieved", secret_id, "balance =", secret.value)

    update_id = await client.update_secrets(cluster_id, store_id, None,
                                            corvane.Secrets({"balance": corvane.SecretInteger(300)}))
    _, secret = await client.retrieve_secret(cluster_id, store_id, "balance")
    assert secret.value == 300
    print("updated", update_id, "balance =", secret.value)

    await client.delete_secrets(cluster_id, store_id)  # returns None
    print("deleted", store_id)


if __name__ == "__main__":
    asyncio.run(main())
