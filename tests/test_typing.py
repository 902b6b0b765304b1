"""A typed user script passes mypy and pyright: every return the public functions
give is the type the call's flags say, and the defaults import from where the
README points (halfspace_kernels.api)."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import HANG_TIMEOUT

SCRIPT = pathlib.Path(__file__).resolve().parent / "typing" / "user_script.py"


def checked(command: list[str]) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, timeout=HANG_TIMEOUT, cwd=SCRIPT.parent)


def test_the_user_script_runs():
    done = checked([sys.executable, str(SCRIPT)])
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("checker", [
    # Only the script's own lines are judged: the package's internals are followed, not reported;
    # no cache is written into the checkout.
    [sys.executable, "-m", "mypy", "--follow-imports=silent", "--no-incremental", f"--cache-dir={os.devnull}", str(SCRIPT)],
    [sys.executable, "-m", "pyright", str(SCRIPT)],
], ids=["mypy", "pyright"])
def test_the_user_script_type_checks(checker):
    done = checked(checker)
    assert done.returncode == 0, done.stdout + done.stderr
