"""Uses every name of py_corvane_client with its types; checked by `mypy --strict`, never run."""
import asyncio

import py_corvane_client as corvane


async def operations(client: corvane.CorvaneClient, cluster_id: str, program: str) -> None:
    party_id: str = client.party_id
    user_id: str = client.user_id
    version: str = client.build_version
    bindings = corvane.ProgramBindings(f"{user_id}/addition")
    bindings.add_input_party("Party1", party_id)
    bindings.add_output_party("Party1", party_id)
    permissions = corvane.Permissions.default_for_user(user_id, None)

    action_id: str = await client.store_program(cluster_id, "addition", program)
    store_id: str = await client.store_secrets(cluster_id, bindings, corvane.Secrets({}), permissions)
    store_id = await client.store_secrets(cluster_id, None, corvane.Secrets({}), None)
    update_id: str = await client.update_secrets(cluster_id, store_id, None, corvane.Secrets({}))
    identifier, secret = await client.retrieve_secret(cluster_id, store_id, "a")
    value: int | bytearray | list[corvane.SecretValue] = secret.value
    stored: corvane.Permissions = await client.retrieve_permissions(cluster_id, store_id)
    update_id = await client.update_permissions(cluster_id, store_id, stored)
    compute_id: str = await client.compute(cluster_id, bindings, [store_id], corvane.Secrets({}),
                                           corvane.PublicVariables({}))
    event = await client.next_compute_event()
    if isinstance(event, corvane.ComputeFinishedEvent):
        outputs: dict[str, int] = event.result.value
        finished: str = event.uuid
    else:
        scheduled: str = event.uuid
    cluster: corvane.ClusterDescriptor = await client.cluster_information(cluster_id)
    await client.delete_secrets(cluster_id, store_id)
    future: asyncio.Future[str] = client.store_program(cluster_id, "addition", program)
    future.cancel()
    print(version, action_id, update_id, identifier, value, compute_id, cluster)


def cluster_fields(cluster: corvane.ClusterDescriptor) -> list[object]:
    p: corvane.PreprocessingConfig = cluster.preprocessing
    protocols: list[corvane.PreprocessingProtocolConfig] = [
        p.alpha, p.lambda_protocol, p.compare, p.division_integer_secret, p.modulo, p.share_to_particle,
        p.public_output_equality, p.truncpr]
    sizes: list[int] = [c.batch_size for c in protocols]
    parties: set[str] = cluster.parties
    return [cluster.id, parties, cluster.prime, cluster.polynomial_degree, cluster.kappa, sizes]


def values() -> None:
    secrets = corvane.Secrets({
        "a": corvane.SecretInteger(-1), "b": corvane.SecretUnsignedInteger(1),
        "c": corvane.SecretBlob(bytearray(b"x")),
        "d": corvane.SecretArray([corvane.SecretInteger(1), corvane.SecretInteger(2)]),
    })
    back: dict[str, corvane.SecretValue] = secrets.dict()
    integer = corvane.SecretInteger(3)
    integer.value = 4
    blob = corvane.SecretBlob(bytearray(b"y"))
    blob.value = bytearray(b"z")
    elements: list[corvane.SecretValue] = corvane.SecretArray([integer]).value
    same: bool = integer == corvane.SecretInteger(4)
    publics = corvane.PublicVariables({
        "a": corvane.PublicVariableInteger(-1), "b": corvane.PublicVariableUnsignedInteger(1),
        "c": corvane.PublicArray([corvane.PublicVariableInteger(1)]),
    })
    public_back: dict[str, corvane.PublicValue] = publics.dict()
    count: int = len(corvane.PublicArray([corvane.PublicVariableUnsignedInteger(2)])) + len(corvane.SecretArray([]))
    p = corvane.Permissions.default_for_user("user")
    p.add_retrieve_permissions({"other"})
    p.add_update_permissions({"other"})
    p.add_delete_permissions({"other"})
    p.add_compute_permissions({"other": {"other/program"}})
    allowed: list[bool] = [p.is_retrieve_allowed("u"), p.is_update_allowed("u"), p.is_delete_allowed("u"),
                           p.is_compute_allowed("u", "u/p"), p.is_retrieve_permissions_allowed("u"),
                           p.is_update_permissions_allowed("u")]
    print(back, elements, same, public_back, count, allowed)


def client(path: str) -> corvane.CorvaneClient:
    keys = [corvane.UserKey.generate(), corvane.UserKey.from_file(path), corvane.UserKey.from_base58("x"),
            corvane.UserKey.from_seed("s")]
    node = [corvane.NodeKey.from_file(path), corvane.NodeKey.from_base58("x"), corvane.NodeKey.from_seed("s")]
    modes = [corvane.ConnectionMode.direct("/ip4/0.0.0.0/tcp/0"), corvane.ConnectionMode.relay(),
             corvane.ConnectionMode.dialer()]
    payments = corvane.PaymentsConfig("http://127.0.0.1:8545", "0x01", 31337, "0x00", "0x00")
    print(corvane.version())
    return corvane.CorvaneClient(node[0], ["/ip4/127.0.0.1/tcp/1"], modes[0], keys[0], payments, {"peer"})


async def errors(c: corvane.CorvaneClient, cluster_id: str) -> str:
    try:
        return await c.store_program(cluster_id, "p", "p.bin")
    except (corvane.AuthenticationError, corvane.DealerError, corvane.ComputeError, corvane.ProgramError,
            corvane.TimeoutError, corvane.PermissionError, corvane.PaymentError, corvane.ResultError) as e:
        cause: BaseException | None = e.__cause__
        return f"{e}: {cause}"
