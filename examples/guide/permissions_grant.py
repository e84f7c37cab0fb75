"""Reading the permissions of stored secrets and letting another user retrieve them."""
import asyncio
import os

import py_corvane_client as corvane
from client_setup import connect


async def main() -> None:
    owner, reader = connect("owner"), connect("reader")
    cluster_id = os.environ["CORVANE_CLUSTER_ID"]
    store_id = await owner.store_secrets(cluster_id, None, corvane.Secrets({"x": corvane.SecretInteger(7)}), None)

    permissions = await owner.retrieve_permissions(cluster_id, store_id)
    assert permissions.is_retrieve_allowed(owner.user_id) and not permissions.is_retrieve_allowed(reader.user_id)

    permissions.add_retrieve_permissions({reader.user_id})
    await owner.update_permissions(cluster_id, store_id, permissions)

    _, secret = await reader.retrieve_secret(cluster_id, store_id, "x")
    assert isinstance(secret, corvane.SecretInteger) and secret.value == 7
    print("the reader retrieved x =", secret.value)


if __name__ == "__main__":
    asyncio.run(main())
