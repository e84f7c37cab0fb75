"""The module itself: doc, registration order, version, one initialisation, exception classes."""
import subprocess
import sys

import pytest

import py_corvane_client as m

REGISTERED = [
    "CorvaneClient", "UserKey", "NodeKey", "FinalResult", "ComputeScheduledEvent", "ComputeFinishedEvent",
    "ProgramBindings", "ConnectionMode", "Permissions", "PaymentsConfig", "PreprocessingConfig",
    "PreprocessingProtocolConfig", "ClusterDescriptor", "version",
    "Secrets", "SecretUnsignedInteger", "SecretInteger", "SecretArray", "SecretBlob",
    "PublicVariables", "PublicVariableUnsignedInteger", "PublicVariableInteger", "PublicArray",
    "AuthenticationError", "DealerError", "ComputeError", "ProgramError", "TimeoutError",
    "PermissionError", "PaymentError", "ResultError",
]

EXCEPTIONS = [
    ("AuthenticationError", "Error related to authentication: invalid password, public key, or other internal errors"),
    ("DealerError", "Error related to the dealer: initialization, scheduling, unexpected errors"),
    ("ComputeError", "Error related to the computation: initialization, scheduling, or other internal errors"),
    ("ProgramError", "Program not found or invalid"),
    ("TimeoutError", "Timed out"),
    ("PermissionError", "Missing permission errors"),
    ("PaymentError", "Payment-related errors: missing funds or other errors"),
    ("ResultError", "Errors related to fetching computation results"),
]


def test_doc_all_and_version():
    assert m.__doc__ == "Corvane Client Python module."
    assert m.__all__ == REGISTERED
    assert m.version() == "0.1.1"
    with pytest.raises(TypeError):
        m.version(1)
    assert m.version.__text_signature__ == "()"
    assert m.version.__doc__.startswith("Return the version of this SDK client.\n\n\nReturns\n-------\nstr\n")


def test_names_not_registered():
    for name in ["TransportError", "SecretNonZeroInteger", "SecretNonZeroUnsignedInteger"]:
        with pytest.raises(AttributeError):
            getattr(m, name)


def test_second_initialisation_raises_import_error():
    code = (
        "import sys, importlib\n"
        "import py_corvane_client as a\n"
        "assert importlib.import_module('py_corvane_client') is a\n"
        "del sys.modules['py_corvane_client']\n"
        "try:\n"
        "    importlib.import_module('py_corvane_client')\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == (
        "ImportError: py_corvane_client may only be initialized once per interpreter process"
    )


@pytest.mark.parametrize("name, doc", EXCEPTIONS)
def test_exception_classes(name, doc):
    cls = getattr(m, name)
    assert issubclass(cls, RuntimeError)
    assert cls.__module__ == "py_corvane_client" and cls.__name__ == name
    assert cls.__qualname__ == name
    assert cls.__doc__ == doc
    e = cls("context: cause")
    assert e.args == ("context: cause",)
    with pytest.raises(RuntimeError):
        raise e


def test_timeout_and_permission_errors_are_not_the_builtins():
    assert m.TimeoutError is not TimeoutError and not issubclass(m.TimeoutError, TimeoutError)
    assert m.PermissionError is not PermissionError and not issubclass(m.PermissionError, PermissionError)


def test_classes_are_stable_types_of_the_module_without_subclassing():
    for name in [n for n in REGISTERED if n[0].isupper() and not n.endswith("Error")]:
        cls = getattr(m, name)
        assert cls is getattr(m, name)
        assert cls.__module__ == "py_corvane_client"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", ["UserKey", "NodeKey", "Permissions", "FinalResult", "ComputeScheduledEvent",
                                 "ComputeFinishedEvent", "ConnectionMode", "PreprocessingConfig",
                                 "PreprocessingProtocolConfig", "ClusterDescriptor"])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        getattr(m, cls)()
