"""The documentation builds: Sphinx over docs/ with warnings as errors, so a broken
link or reference, a page missing from the toctree or a docstring autodoc cannot
import fails here, and the API page carries the public functions' docstrings."""

import html
import inspect
import pathlib
import subprocess
import sys

import pytest

import halfspace_kernels as hk
from conftest import HANG_TIMEOUT

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"


@pytest.fixture(scope="module")
def built_docs(tmp_path_factory):
    out = tmp_path_factory.mktemp("html")
    # A child interpreter, as a user's build runs; it imports the same package as this
    # process (the installed copy, or the checkout's on PYTHONPATH with its modules).
    done = subprocess.run([sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html", str(DOCS), str(out)],
                          capture_output=True, text=True, timeout=HANG_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    return out


def test_docs_build_without_warnings(built_docs):
    pages = {p.stem for p in DOCS.glob("*.md")}
    assert pages <= {p.stem for p in built_docs.glob("*.html")}


@pytest.mark.parametrize("name", ["six_batch", "six_fill", "six_columns", "SixTable"])
def test_api_page_documents(built_docs, name):
    page = (built_docs / "api.html").read_text()
    assert f'id="halfspace_kernels.{name}"' in page
    first_line = inspect.getdoc(getattr(hk, name)).splitlines()[0]
    assert html.escape(first_line, quote=False) in page
