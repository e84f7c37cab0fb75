"""The module under test is the one on PYTHONPATH (the CMake build's folder, set by CTest), or the
installed one."""
import os
import uuid

import pytest

import py_corvane_client

from local_network import LocalNetwork, anvil_program, cluster_program

NOT_BUILT = "operation not available in this build"


def pytest_report_header(config):
    return f"py_corvane_client from {os.path.dirname(py_corvane_client.__file__)}"


@pytest.fixture(scope="session")
def network():
    if not anvil_program() or not cluster_program():
        pytest.skip("anvil (npm ci) or corvane-test-cluster (build) is missing")
    net = LocalNetwork().start()
    yield net
    net.stop()


def new_client(bootnodes=(), payments=None, **kwargs):
    m = py_corvane_client
    payments = payments or m.PaymentsConfig("http://127.0.0.1:1", "0x" + "0" * 63 + "1", 31337, "0x" + "1" * 40, "")
    return m.CorvaneClient(m.NodeKey.from_seed(str(uuid.uuid4())), list(bootnodes), m.ConnectionMode.dialer(),
                           m.UserKey.from_seed(str(uuid.uuid4())), payments, **kwargs)


@pytest.fixture
def client(network):
    return new_client(network.bootnodes, network.payments_config(py_corvane_client))


@pytest.fixture
def offline_client():
    return new_client()
