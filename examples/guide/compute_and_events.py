"""Storing a program, computing on stored secrets and waiting for that computation's result."""
import asyncio
import os

import py_corvane_client as corvane
from client_setup import connect


async def result_of(client: corvane.CorvaneClient, compute_id: str) -> dict[str, int]:
    # Events of every computation of this client arrive on one channel, in order: skip those of
    # other computations and the scheduled events, until this computation has finished.
    while True:
        event = await client.next_compute_event()
        if isinstance(event, corvane.ComputeFinishedEvent) and event.uuid == compute_id:
            return event.result.value


async def main() -> None:
    client = connect("compute")
    cluster_id = os.environ["CORVANE_CLUSTER_ID"]
    program = os.environ.get("CORVANE_PROGRAM") or os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "..", "addition.mir.bin")

    await client.store_program(cluster_id, "addition", program)
    program_id = f"{client.user_id}/addition"  # a program's identifier: its owner's user id, "/", its name

    # The program's party "Party1" provides the inputs and receives the output: this client.
    bindings = corvane.ProgramBindings(program_id)
    bindings.add_input_party("Party1", client.party_id)
    bindings.add_output_party("Party1", client.party_id)
    inputs = corvane.Secrets({"a": corvane.SecretInteger(40), "b": corvane.SecretInteger(2)})
    store_id = await client.store_secrets(cluster_id, bindings, inputs, None)

    compute_id = await client.compute(cluster_id, bindings, [store_id], corvane.Secrets({}),
                                      corvane.PublicVariables({}))
    outputs = await asyncio.wait_for(result_of(client, compute_id), 120)
    assert outputs == {"sum": 42}
    print("computation", compute_id, "gave", outputs)


if __name__ == "__main__":
    asyncio.run(main())
