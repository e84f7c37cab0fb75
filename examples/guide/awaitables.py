"""The methods return awaitables bound to the running event loop; one client runs its operations one
at a time."""
import asyncio
import os

from client_setup import connect


async def main() -> None:
    client = connect("awaitables")
    cluster_id = os.environ["CORVANE_CLUSTER_ID"]
    # Three calls started together: the client queues them and runs one after another; gather
    # waits for all three. Use several clients (each with its own node key) to work in parallel.
    clusters = await asyncio.gather(*(client.cluster_information(cluster_id) for _ in range(3)))
    print("three answers:", [c.id for c in clusters])


def outside_a_coroutine() -> None:
    client = connect("outside")
    try:
        # The call needs a running event loop in this thread: asyncio.run(client.method(...))
        # makes the call before the loop runs, so wrap the call in a coroutine instead.
        asyncio.run(client.cluster_information(os.environ["CORVANE_CLUSTER_ID"]))  # type: ignore[arg-type]
    except RuntimeError as e:
        print("outside a coroutine:", e)


if __name__ == "__main__":
    outside_a_coroutine()
    asyncio.run(main())
