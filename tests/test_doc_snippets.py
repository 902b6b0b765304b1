"""Every Python block of the README and of docs/ runs, in order, as a user would paste
them one after another into one session: a page's blocks share one namespace, and
each page starts afresh in an empty folder."""

import pathlib
import re
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
# A fence may be indented (a block inside a list item); its code is dedented.
BLOCK = re.compile(r"^( *)```python\n(.*?)^\1```", re.S | re.M)


def blocks(page: pathlib.Path) -> list[str]:
    return [textwrap.dedent(code) for _, code in BLOCK.findall(page.read_text())]


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p)], ids=lambda p: p.relative_to(ROOT).as_posix())
def test_page_runs_in_order(page, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    namespace: dict = {"__name__": "__doc_snippet__"}
    try:
        for k, code in enumerate(blocks(page)):
            try:
                exec(compile(code, f"{page.name}, block {k + 1}", "exec"), namespace)
            except Exception as err:
                pytest.fail(f"{page.name}, block {k + 1} of {len(blocks(page))} fails: {type(err).__name__}: {err}")
    finally:
        # A page that starts a Dask cluster leaves its client behind, as a session would.
        for value in namespace.values():
            if type(value).__name__ == "Client" and hasattr(value, "shutdown"):
                value.shutdown()
