"""What failures look like: an argument error at the call, an operation error at the await, and the
causes chained below an exception."""
import asyncio
import os
import tempfile

import py_corvane_client as corvane
from client_setup import connect


async def main() -> None:
    client = connect("errors")
    cluster_id = os.environ["CORVANE_CLUSTER_ID"]

    # Arguments are checked by the call itself, before any awaitable exists.
    try:
        client.cluster_information("not-a-uuid")
    except ValueError as e:
        print("at the call:", e)

    # An operation fails when its awaitable is awaited, with the class of the failure.
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(b"these bytes are no program")
        f.flush()
        try:
            await client.store_program(cluster_id, "broken", f.name)
        except corvane.ProgramError as e:
            print("at the await:", e)

    # The causes of a failure hang below the exception as __cause__, one RuntimeError each.
    try:
        corvane.CorvaneClient(corvane.NodeKey.from_seed("errors"), [], corvane.ConnectionMode.dialer(),
                              corvane.UserKey.from_seed("errors"),
                              corvane.PaymentsConfig(os.environ["CORVANE_BLOCKCHAIN_RPC_ENDPOINT"], "not a key",
                                                     int(os.environ["CORVANE_CHAIN_ID"]), "0x" + "00" * 20, ""))
    except RuntimeError as e:
        causes = []
        cause = e.__cause__
        while cause is not None:
            causes.append(str(cause))
            cause = cause.__cause__
        print("construction:", e, "<-", " <- ".join(causes))
        assert causes


if __name__ == "__main__":
    asyncio.run(main())
