"""The developer's tools keep one import style: each runs from the checkout root
as `PYTHONPATH=$PWD python3 -P tools/<group>/<name>.py`, says so in its
docstring, and reaches the package and its sibling tools by absolute imports,
never through sys.path."""

import ast
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOOLS = sorted(p for p in (ROOT / "tools").glob("*/*.py") if p.name != "__init__.py")


def test_every_tool_lives_in_a_group():
    assert TOOLS and not [p.name for p in (ROOT / "tools").glob("*.py") if p.name != "__init__.py"]


@pytest.mark.parametrize("path", TOOLS, ids=lambda p: p.relative_to(ROOT / "tools").as_posix())
def test_tool_names_its_command_and_leaves_sys_path_alone(path):
    text = path.read_text()
    doc = ast.get_docstring(ast.parse(text)) or ""
    command = f"PYTHONPATH=$PWD python3 -P {path.relative_to(ROOT).as_posix()}"
    assert command in doc or path.stem == "special_points", command
    assert "sys.path" not in text and "spec_from_file_location" not in text


def test_tools_import_as_modules_of_the_checkout(tmp_path):
    # A child interpreter: the tools set mpmath's working precision on import.
    # Only tools/ is put on the path, through a link: the package is the one
    # this test run imports (installed, or the development build), not the
    # checkout's folder of Python sources alone.
    (tmp_path / "tools").symlink_to(ROOT / "tools", target_is_directory=True)
    names = [".".join(p.relative_to(ROOT).with_suffix("").parts) for p in TOOLS]
    code = "import importlib, sys\nfor n in sys.argv[1:]: importlib.import_module(n)"
    path = os.pathsep.join([str(tmp_path)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    subprocess.run([sys.executable, "-P", "-c", code, *names], cwd=tmp_path, check=True, timeout=120,
                   env={**os.environ, "PYTHONPATH": path})
