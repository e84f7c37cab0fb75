"""Runs pytest in a process of its own and passes on its output and exit status.

Under AddressSanitizer the leak check at the interpreter's exit stops every thread of the process
to scan it; now and then that scan itself crashes ("Tracer caught signal 11", "LeakSanitizer has
encountered a fatal error") after every test has passed. That is a failure of the sanitizer's
runtime, not a finding: no leak was reported and no test failed. Such a run is made once more, and
its outcome stands. Any other failure, a reported leak among them, is final."""
import subprocess
import sys

LEAK_CHECK_CRASHED = "LeakSanitizer has encountered a fatal error"
LEAKS_FOUND = "ERROR: LeakSanitizer: detected memory leaks"


def run(argv):
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    sys.stdout.write(proc.stdout)
    sys.stdout.flush()
    return proc.returncode, proc.stdout


def all_passed(out):
    """Whether pytest's closing line ("232 passed, 15 skipped in 242.95s") names no failure."""
    for line in reversed(out.splitlines()):
        if " in " in line and any(w in line for w in ("passed", "failed", "error")):
            return "failed" not in line and "error" not in line
    return False


def main():
    argv = [sys.executable, "-m", "pytest", *sys.argv[1:]]
    code, out = run(argv)
    if code != 0 and LEAK_CHECK_CRASHED in out and LEAKS_FOUND not in out and all_passed(out):
        print("\n[run_pytest] the exit leak check crashed after the tests passed; running them once more\n", flush=True)
        code, _ = run(argv)
    return code


if __name__ == "__main__":
    sys.exit(main())
