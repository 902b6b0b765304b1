"""The rooms of halfspace_kernels/ and which may import which.

ROOMS is the rule, lowest room first: a module may import modules of the
rooms below its own (and, inside a package room, its own room's modules),
never one above. Imports are read from the sources with ast, at module and
function level alike, so a deferred import is held to the rule too; the
graph must have no circle. docs/python_rooms.md shows the same table.
"""

import ast
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
PACKAGE = "halfspace_kernels"

#: (room, its one job), lowest first. A room is a module, or a package of modules.
ROOMS = (
    ("_version", "the version number, which the build reads too"),
    ("_messages", "every message of a refused argument or a failed triple"),
    ("_blocks", "the three blocks: names, heights, effective heights"),
    ("_checks", "the entries' value checks, in their order"),
    ("_args", "the public arguments' types and shapes"),
    ("_media", "media from physics: SI constants, Medium, wavenumber"),
    ("_potentials", "a dipole's Hertz potentials in each block and the fields they give, as sums of integrals"),
    ("_reference", "the NumPy twins: kernel, point plan, columns, argument conversion"),
    ("reference", "the twins' public face"),
    ("_builds", "which build runs, and its raw entries (the twins' without one)"),
    ("_gauss", "the default Gauss rule and the gx, gw arguments"),
    ("_settings", "a call's options as records, and their defaults"),
    ("_errors", "where a refused value lies, named as the caller knows it"),
    ("_progress", "long calls in chunks behind a progress bar"),
    ("_fill", "a fill grouped into columns of one rho, and parts of whole columns"),
    ("_paths", "the rows of each path: batch, fixed p, by plan, a whole fill"),
    ("_table_grid", "a table's tree, cells and Chebyshev coefficients"),
    ("_table_build", "a table's build loop and evaluation, given its integrators"),
    ("_fill_auto", "six_fill's choice of path, and its table and batch paths"),
    ("api", "the public functions six_batch, six_columns, six_fill"),
    ("_dask_graphs", "six_batch and six_fill as Dask graphs, and SixTable.build's calls on a cluster"),
    ("table", "SixTable: build, evaluate, save, load"),
    ("fields", "dipoles' field components in SI units either side of the interface, from six_fill"),
    ("_sweep", "a field function over many frequencies, rows stacked"),
    ("time_domain", "pulses and the transient fields they drive"),
    ("dask", "the Dask face: the graphs and table_fill"),
    ("__init__", "the package's face"),
    ("_demo_plot", "the demo's picture"),
    ("_cli", "the demo scene and the info report"),
    ("__main__", "the command line"),
)
RANK = {room: i for i, (room, _) in enumerate(ROOMS)}
#: The only room that imports by name at run time: the compiled builds, which are not Python sources.
DYNAMIC_IMPORTS = {"_builds"}


def modules(folder: pathlib.Path) -> dict[str, pathlib.Path]:
    """Dotted name -> source file of every module of the package in `folder`."""
    found = {}
    for path in sorted(folder.rglob("*.py")):
        parts = (folder.name,) + path.relative_to(folder).with_suffix("").parts
        if parts[-1] == "__init__":
            parts = parts[:-1]
        found[".".join(parts)] = path
    return found


def room(module: str) -> str:
    parts = module.split(".")
    return parts[1] if len(parts) > 1 else "__init__"


def imports(module: str, path: pathlib.Path, known) -> list[str]:
    """The package's modules that `module` imports, anywhere in its source."""
    tree = ast.parse(path.read_text(), str(path))
    package = module if path.name == "__init__.py" else module.rsplit(".", 1)[0]
    targets = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            targets += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = ".".join(package.split(".")[:len(package.split(".")) - node.level + 1])
                base = f"{base}.{node.module}" if node.module else base
            else:
                base = node.module
            for alias in node.names:
                name = f"{base}.{alias.name}"
                targets.append(name if name in known else base)
    return [t for t in targets if t == PACKAGE or t.startswith(PACKAGE + ".")]


def dynamic_imports(path: pathlib.Path) -> list[int]:
    """Lines that call importlib.import_module or __import__."""
    return [node.lineno for node in ast.walk(ast.parse(path.read_text())) if isinstance(node, ast.Call) and
            (getattr(node.func, "attr", None) == "import_module" or getattr(node.func, "id", None) == "__import__")]


def faults(folder: pathlib.Path) -> list[str]:
    """Everything in the package in `folder` that breaks the rule."""
    known = modules(folder)
    found, graph = [], {}
    for module, path in known.items():
        here = room(module)
        if here not in RANK:
            found.append(f"{module} is in no room: add it to ROOMS and docs/python_rooms.md")
            continue
        if here not in DYNAMIC_IMPORTS:
            found += [f"{module}:{line} imports by name at run time" for line in dynamic_imports(path)]
        graph[module] = set()
        for target in imports(module, path, known):
            if target not in known:
                found.append(f"{module} imports {target}, which is no module of the package")
                continue
            graph[module].add(target)
            there = room(target)
            if there in RANK and not (RANK[there] < RANK[here] or (there == here and target != module)):
                found.append(f"{module} (room {here}) imports {target} (room {there}), a room above its own")
    return found + [f"circle: {' -> '.join(c)}" for c in circles(graph)]


def circles(graph: dict[str, set]) -> list[list[str]]:
    """One circle through each module that lies on one, found by depth-first search."""
    state, stack, found = {}, [], []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def test_every_import_follows_the_rooms():
    assert faults(ROOT / PACKAGE) == []


def test_every_room_holds_a_module():
    assert sorted(RANK) == sorted({room(m) for m in modules(ROOT / PACKAGE)})


def test_the_docs_show_the_same_rooms_in_the_same_order():
    text = (ROOT / "docs" / "python_rooms.md").read_text()
    shown = re.findall(r"^\| *\d+ *\| *`([^`]+)` *\|", text, re.MULTILINE)
    assert shown == [name for name, _ in ROOMS]


def _write(folder: pathlib.Path, files: dict[str, str]) -> pathlib.Path:
    package = folder / PACKAGE
    for name, source in files.items():
        (package / name).parent.mkdir(parents=True, exist_ok=True)
        (package / name).write_text(source)
    return package


@pytest.mark.parametrize("files, fault", [
    # A back-arrow hidden in a function: _checks may not reach up into api.
    ({"_checks.py": "def f():\n    from .api import six_batch\n", "api.py": "from . import _checks\n"},
     "halfspace_kernels._checks (room _checks) imports halfspace_kernels.api (room api), a room above its own"),
    # A circle inside a package room.
    ({"_reference/__init__.py": "", "_reference/kernel.py": "from .point import integrate_point\n",
      "_reference/point.py": "from . import kernel\n"},
     "circle: halfspace_kernels._reference.kernel -> halfspace_kernels._reference.point -> "
     "halfspace_kernels._reference.kernel"),
    # A new module must be given a room.
    ({"_fields.py": ""}, "halfspace_kernels._fields is in no room: add it to ROOMS and docs/python_rooms.md"),
    # An import of the package face from below it.
    ({"table.py": "from . import __version__\n"},
     "halfspace_kernels.table (room table) imports halfspace_kernels (room __init__), a room above its own"),
    ({"api.py": "import importlib\nimportlib.import_module('halfspace_kernels.table')\n"},
     "halfspace_kernels.api:2 imports by name at run time"),
])
def test_the_rule_finds_each_kind_of_fault(tmp_path, files, fault):
    assert fault in faults(_write(tmp_path, {"__init__.py": "", **files}))
