"""The module's type information: the stubs agree with the module's own names, kinds and text
signatures, and `mypy --strict` accepts the examples and a file that uses every name, and refuses a
type error."""
import ast
import inspect
import os
import shutil
import subprocess
import sys

import pytest

import py_corvane_client as m
from local_network import source_dir

STUBS = os.path.join(source_dir(), "client", "bindings", "python", "stubs")
STUB = os.path.join(STUBS, "py_corvane_client", "__init__.pyi")
USES_EVERY_NAME = os.path.join(os.path.dirname(__file__), "typing", "uses_every_name.py")


def stub_tree():
    with open(STUB) as f:
        return ast.parse(f.read())


def decorators(node):
    return {d.id if isinstance(d, ast.Name) else d.attr for d in node.decorator_list
            if isinstance(d, (ast.Name, ast.Attribute))}


def stub_parameters(fn):
    """Parameter names and whether each has a default, without self or cls."""
    args = fn.args.posonlyargs + fn.args.args
    defaults = [False] * (len(args) - len(fn.args.defaults)) + [True] * len(fn.args.defaults)
    pairs = list(zip([a.arg for a in args], defaults))
    if "staticmethod" not in decorators(fn) and pairs and pairs[0][0] in ("self", "cls"):
        pairs = pairs[1:]
    return pairs


def runtime_parameters(obj):
    signature = inspect.signature(obj)
    return [(p.name, p.default is not inspect.Parameter.empty) for p in signature.parameters.values()
            if p.name not in ("self", "cls", "$self", "$cls")]


def stub_module():
    """The stub's classes (with their members) and functions, and the names it marks as stub-only."""
    classes, functions, type_only, aliases = {}, {}, set(), set()
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = node
            if "type_check_only" in decorators(node):
                type_only.add(node.name)
        elif isinstance(node, ast.FunctionDef):
            functions[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            aliases.add(node.target.id)
        elif isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            stub_all = ast.literal_eval(node.value)
    return classes, functions, type_only, aliases, stub_all


def members(node):
    """name -> kind ("method", "classmethod", "staticmethod", "property") and the function node."""
    out = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            d = decorators(item)
            if "setter" in d:
                continue
            kind = ("property" if "property" in d else "classmethod" if "classmethod" in d
                    else "staticmethod" if "staticmethod" in d else "method")
            out[item.name] = (kind, item)
    return out


def runtime_kind(cls, name):
    raw = vars(cls)[name]
    kind = type(raw).__name__
    return {"method_descriptor": "method", "classmethod_descriptor": "classmethod", "staticmethod": "staticmethod",
            "getset_descriptor": "property", "wrapper_descriptor": "method"}.get(kind, kind)


def test_the_stubs_name_exactly_what_the_module_has():
    classes, functions, type_only, aliases, stub_all = stub_module()
    public = (set(classes) - type_only) | set(functions)
    assert stub_all == m.__all__
    assert sorted(public) == sorted(m.__all__)
    for name in type_only | aliases:
        assert not hasattr(m, name), name  # stub-only names stay out of the module
    assert type_only == {"SecretNonZeroInteger", "SecretNonZeroUnsignedInteger", "TransportError"}


def test_every_class_agrees_with_its_stub():
    classes, _, type_only, _, _ = stub_module()
    for name in sorted(set(classes) - type_only):
        cls, stub = getattr(m, name), classes[name]
        declared = members(stub)
        if issubclass(cls, BaseException):
            assert [b.id for b in stub.bases] == ["RuntimeError"] and cls.__bases__ == (RuntimeError,)
            assert not declared
            continue
        own = {k for k in vars(cls) if not k.startswith("__")}
        assert own == {k for k in declared if not k.startswith("__")}, name
        for member, (kind, fn) in declared.items():
            if member == "__init__":
                assert cls.__text_signature__ is not None, f"{name} has no constructor"
                assert stub_parameters(fn) == runtime_parameters(cls), name
                continue
            if member in ("__eq__", "__len__"):
                assert member in vars(cls), f"{name}.{member}"
                continue
            assert runtime_kind(cls, member) == kind, f"{name}.{member}"
            if kind != "property":
                assert stub_parameters(fn) == runtime_parameters(getattr(cls, member)), f"{name}.{member}"
        if "__init__" not in declared:
            assert cls.__text_signature__ is None, f"{name} has a constructor the stub lacks"
        # Equality and length are where the module defines them, and nowhere else.
        assert ("__eq__" in declared) == ("__eq__" in vars(cls)), name
        assert ("__len__" in declared) == ("__len__" in vars(cls)), name


def test_the_function_agrees_with_its_stub():
    _, functions, _, _, _ = stub_module()
    assert stub_parameters(functions["version"]) == runtime_parameters(m.version) == []


def mypy(*files, cwd=None, stubs=STUBS):
    env = dict(os.environ, MYPYPATH=stubs)
    env.pop("LD_PRELOAD", None)  # mypy reads the stubs, it does not load the module
    command = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir=/dev/null",
               "--python-version", "3.11", "--no-error-summary", *files]
    return subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd, timeout=600)


def have_mypy():
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode == 0:
        return True
    if os.environ.get("CORVANE_REQUIRE_ORACLES"):
        pytest.fail("mypy is missing (python3-mypy, scripts/setup.sh)")
    pytest.skip("mypy is missing (python3-mypy)")


def example_files():
    examples = os.path.join(source_dir(), "examples")
    found = []
    for folder, _, names in os.walk(examples):
        found += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".py")]
    return found


def test_mypy_strict_accepts_the_examples_and_every_name():
    have_mypy()
    files = example_files() + [USES_EVERY_NAME]
    assert len(files) > 2
    out = mypy(*files)
    assert out.returncode == 0, out.stdout + out.stderr


def test_mypy_strict_refuses_a_type_error(tmp_path):
    have_mypy()
    quickstart = os.path.join(source_dir(), "examples", "quickstart.py")
    cases = {
        "a str where a Secrets goes": (USES_EVERY_NAME, "corvane.Secrets({})", '"not secrets"'),
        "a wrong result type": (USES_EVERY_NAME, "store_id: str = await", "store_id: int = await"),
        "an unknown method": (USES_EVERY_NAME, "client.delete_secrets(", "client.delete_secret("),
        "a str chain id in the example": (quickstart, 'int(os.environ["CORVANE_CHAIN_ID"])',
                                          'os.environ["CORVANE_CHAIN_ID"]'),
    }
    for what, (path, before, after) in cases.items():
        with open(path) as f:
            good = f.read()
        assert before in good, what
        bad = tmp_path / os.path.basename(path)
        bad.write_text(good.replace(before, after, 1))
        out = mypy(str(bad))
        assert out.returncode != 0 and "error:" in out.stdout, what


def test_the_wheel_ships_the_stubs_and_imports_as_a_package(tmp_path):
    """Builds the wheel from this build's module and imports it from where it is unpacked."""
    build = os.path.abspath(os.path.join(os.path.dirname(m.__file__), "..", "..", ".."))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        pytest.skip("the module is not in a CMake build folder")
    if shutil.which("cmake") is None:
        pytest.skip("cmake is missing")
    env = dict(os.environ, CORVANE_BUILD_DIR=build, CORVANE_BUILD_JOBS="2", CORVANE_PREBUILT="1")
    env.pop("LD_PRELOAD", None)
    work = str(tmp_path)
    out = subprocess.run([sys.executable, os.path.join(source_dir(), "setup.py"), "-q", "egg_info", "-e", work,
                          "build", "-b", os.path.join(work, "build"), "bdist_wheel", "-b",
                          os.path.join(work, "bdist"), "-d", os.path.join(work, "dist")],
                         cwd=source_dir(), capture_output=True, text=True, env=env, timeout=900)
    assert out.returncode == 0, out.stdout + out.stderr
    wheels = os.listdir(os.path.join(work, "dist"))
    assert len(wheels) == 1 and wheels[0].endswith("-cp311-abi3-linux_x86_64.whl"), wheels
    import zipfile
    with zipfile.ZipFile(os.path.join(work, "dist", wheels[0])) as z:
        names = set(z.namelist())
        assert {"py_corvane_client/__init__.abi3.so", "py_corvane_client/__init__.pyi",
                "py_corvane_client/py.typed"} <= names, names
        z.extractall(os.path.join(work, "site"))
    code = "import py_corvane_client as m; print(m.__file__, m.version(), m.SecretInteger.__module__)"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=work, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.path.join(work, "site")))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split()[1:] == ["0.1.1", "py_corvane_client"]
    assert run.stdout.split()[0].endswith(os.path.join("site", "py_corvane_client", "__init__.abi3.so"))
    if have_mypy():  # the type information found where the wheel put it
        out = mypy(os.path.join(source_dir(), "examples", "quickstart.py"), stubs=os.path.join(work, "site"))
        assert out.returncode == 0, out.stdout + out.stderr
