"""Instructions per node, split by part, from callgrind: where the time of the
batch and the column fills goes, in counts that do not move with the load of
a shared machine.

Runs each build's entry under `valgrind --tool=callgrind` on one thread and
reads the inclusive instruction counts of the routines that make up a node:

  batch (the fill of benchmarks/batch.py, its first --triples triples),
  per kernel node:
    H0 tail            hankel_h_block (tail rays; the memo serves the mirror ray)
    kernel block       six_kernel_block
    J0 block           bessel_j0_block (detour and real axis)
    panel bookkeeping  the rest of integrate_point: nodes, sums, tests, plan
  columns (the `long` fill of benchmarks/columns.py: 12 columns x 300
  members, p = 3, lam_mult 4), per column node, and per member-node:
    column rule        build_column_nodes (J0 and H0 folded into the weights)
    column factors     column_factors
    member loop        evaluate_members, per member-node

    python3 -P benchmarks/profile.py [--builds sse2,avx2] [--triples 100] [--tree PATH]

--tree takes the halfspace_kernels of another checkout built in place (its
probe module gives the node counts); the default is this checkout.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

BATCH = r"""
import importlib, sys
import numpy as np
build, n, which = sys.argv[1], int(sys.argv[2]), sys.argv[3]
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + build)
gx, gw = np.polynomial.legendre.leggauss(16)
if which == "batch":
    rng = np.random.default_rng(1)
    rho = 10 ** rng.uniform(-3, 1.7, 400)
    z = 10 ** rng.uniform(-3, 0.5, 400)
    zp = -10 ** rng.uniform(-3, 0.5, 400)
    m.near_interface_six_batch(1.0, 3.1 - 0.45j, rho[:n], z[:n], zp[:n], 1e-8, 4.0, 30, 0.5, gx, gw)
else:
    rng = np.random.default_rng(1)
    columns, members = 12, 300
    rho = np.linspace(0.05, 20.0, columns)
    z = 10.0 ** rng.uniform(-2, 0.3, columns * members)
    zp = -(10.0 ** rng.uniform(-2, 0.3, columns * members))
    offsets = np.arange(columns + 1, dtype=np.int64) * members
    m.near_interface_six_columns(1.0, 3.1 - 0.45j, rho, offsets, z, zp, 4.0, 3, 0.5, 1, gx, gw)
"""

COUNTS = r"""
import importlib, json, sys
import numpy as np
build, n = sys.argv[1], int(sys.argv[2])
probe = importlib.import_module("halfspace_kernels._probe" + ("_avx2" if build == "avx2" else ""))
gx, gw = np.polynomial.legendre.leggauss(16)
rng = np.random.default_rng(1)
rho = 10 ** rng.uniform(-3, 1.7, 400)
z = 10 ** rng.uniform(-3, 0.5, 400)
zp = -10 ** rng.uniform(-3, 0.5, 400)
panels = probe.point_panels(1.0, 3.1 - 0.45j, rho[:n], z[:n], zp[:n], 1e-8, 4.0, 30, 0.5, gx, gw)
rng = np.random.default_rng(1)
columns, members = 12, 300
crho = np.linspace(0.05, 20.0, columns)
cz = 10.0 ** rng.uniform(-2, 0.3, columns * members)
czp = -(10.0 ** rng.uniform(-2, 0.3, columns * members))
column_nodes = member_nodes = 0
for c in range(columns):
    a, b = c * members, (c + 1) * members
    g = float(np.min(cz[a:b] - czp[a:b]))
    k = probe.column_rule_size(crho[c], 1.0, 3.1 - 0.45j, g, 4.0, 3, 16, 1e15)["nodes"]
    column_nodes += k
    member_nodes += k * members
print(json.dumps({"batch_nodes": int(panels.sum()) * len(gx),
                  "column_nodes": column_nodes, "member_nodes": member_nodes}))
"""

# Routines whose inclusive counts are read, by a pattern on the demangled name.
ROUTINES = {
    "integrate_point": r"hk::integrate_point\(",
    "hankel_h_block": r"hk::hankel_h_block\(",
    "six_kernel_block": r"hk::six_kernel_block\(",
    "bessel_j0_block": r"hk::bessel_j0_block\(",
    "build_column_nodes": r"hk::build_column_nodes\(",
    "column_factors": r"hk::column_factors\(",
    "evaluate_members": r"hk::evaluate_members\(",
}


def python_binary():
    # The interpreter itself, not a launcher script (pyenv's shims are shell).
    return os.path.realpath(sys.executable)


def callgrind(tree, build, n, which, tmp):
    out = os.path.join(tmp, f"{build}-{which}-{n}.out")
    env = dict(os.environ, PYTHONPATH=str(tree), OMP_NUM_THREADS="1")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", python_binary(), "-P", "-c",
                    BATCH, build, str(n), which], env=env, check=True, capture_output=True, cwd="/")
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], check=True,
                          capture_output=True, text=True).stdout
    counts = dict.fromkeys(ROUTINES, 0)
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+\S*?:(.*)", line)
        if not m:
            continue
        value, name = int(m.group(1).replace(",", "")), m.group(2)
        for key, pattern in ROUTINES.items():
            # the first (largest) line of a routine: clones and callers come later
            if counts[key] == 0 and re.search(pattern, name):
                counts[key] = value
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--builds", default="sse2,avx2")
    ap.add_argument("--triples", type=int, default=100)
    ap.add_argument("--tree", default=str(ROOT))
    a = ap.parse_args()
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is not installed")
    env = dict(os.environ, PYTHONPATH=a.tree)
    print(f"tree {a.tree}; batch: first {a.triples} triples of benchmarks/batch.py's fill; columns: 12 x 300, p = 3")
    with tempfile.TemporaryDirectory() as tmp:
        for build in a.builds.split(","):
            sizes = json.loads(subprocess.run([sys.executable, "-P", "-c", COUNTS, build, str(a.triples)], env=env,
                                              check=True, capture_output=True, text=True, cwd="/").stdout)
            b = callgrind(a.tree, build, a.triples, "batch", tmp)
            nodes = sizes["batch_nodes"]
            parts = {
                "H0 tail": b["hankel_h_block"],
                "kernel block": b["six_kernel_block"],
                "J0 block": b["bessel_j0_block"],
            }
            parts["panel bookkeeping"] = b["integrate_point"] - sum(parts.values())
            total = b["integrate_point"]
            print(f"\n{build}: batch, {nodes / a.triples:.0f} kernel nodes per triple, "
                  f"{total / nodes:.1f} instructions per node")
            for name, v in parts.items():
                print(f"  {name:20s} {v / nodes:8.1f} per node  {100 * v / total:5.1f} %")
            c = callgrind(a.tree, build, 0, "columns", tmp)
            cn, mn = sizes["column_nodes"], sizes["member_nodes"]
            print(f"{build}: columns, {cn} column nodes, {mn} member-nodes")
            print(f"  {'column rule':20s} {c['build_column_nodes'] / cn:8.1f} per column node")
            print(f"  {'column factors':20s} {c['column_factors'] / cn:8.1f} per column node")
            print(f"  {'member loop':20s} {c['evaluate_members'] / mn:8.2f} per member-node")


if __name__ == "__main__":
    main()
