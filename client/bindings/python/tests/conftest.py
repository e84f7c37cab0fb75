"""The module under test is the one built by CMake (its folder is on PYTHONPATH, set by CTest)."""
import os

import py_corvane_client


def pytest_report_header(config):
    return f"py_corvane_client from {os.path.dirname(py_corvane_client.__file__)}"
