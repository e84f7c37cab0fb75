"""Builds and installs the py_corvane_client extension module (stable ABI, CPython >= 3.11).

    pip install --no-build-isolation .

The module is built by CMake (Release) in $CORVANE_BUILD_DIR, by default build-release/ at the
repository root; only its target and what it needs are compiled. Needs what scripts/setup.sh
installs; no package index is used.

Installed, `py_corvane_client` is a package whose initialiser is the extension module itself
(py_corvane_client/__init__.abi3.so), so that its type information ships beside it: the stubs
(__init__.pyi) and the py.typed marker, from client/bindings/python/stubs.
"""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join("client", "bindings", "python", "stubs", "py_corvane_client")


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[], py_limited_api=True)
        self.target = target


def terminal():
    """The terminal to show the build's progress on, when this script's own output is not one.

    pip runs this script with its output captured (shown with -v, or when the build fails) and only
    spins a cursor meanwhile; a first build compiles for minutes, so its progress goes to the
    terminal as well. None without a terminal (CI, a log)."""
    if sys.stdout.isatty():
        return None
    try:
        return open("/dev/tty", "w", buffering=1)
    except OSError:
        return None


def run(command, tty):
    """Runs the command; its output goes to this script's output and, as it comes, to tty."""
    print("+ " + " ".join(command), flush=True)
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          bufsize=1) as process:
        for line in process.stdout:
            sys.stdout.write(line)
            sys.stdout.flush()
            if tty:
                tty.write(line)
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("CORVANE_BUILD_DIR") or os.path.join(ROOT, "build-release")
        jobs = os.environ.get("CORVANE_BUILD_JOBS") or str(os.cpu_count() or 2)
        tty = terminal()
        try:
            if tty:
                tty.write(f"\npy_corvane_client: building {ext.target} with CMake in {build_dir} ({jobs} jobs)\n")
            if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
                run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DCORVANE_BENCHMARKS=OFF"], tty)
            # CORVANE_PREBUILT=1: package the module as the build folder holds it, without asking the
            # build again (a test of the packaging runs beside other tests of the same build).
            if os.environ.get("CORVANE_PREBUILT") != "1":
                run(["cmake", "--build", build_dir, "--target", ext.target, "--parallel", jobs], tty)
        finally:
            if tty:
                tty.close()
        built = os.path.join(build_dir, "client", "bindings", "python", "py_corvane_client.abi3.so")
        destination = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(built, destination)


setup(
    name="py_corvane_client",
    version="0.1.1",
    description="Client of the Corvane network: secrets stored and computed on by multi-party computation",
    python_requires=">=3.11",
    packages=["py_corvane_client"],
    package_dir={"py_corvane_client": STUBS},
    package_data={"py_corvane_client": ["__init__.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("py_corvane_client.__init__", "py_corvane_client")],
    cmdclass={"build_ext": CMakeBuild},
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
    zip_safe=False,
)
