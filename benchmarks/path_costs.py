"""The constants of the column entry's choice of path (path_costs in
src/columns/resolution.cpp), measured on one fill: in units of one
member-node of a column rule, what building one rule node costs (its
cylinder function and factors) and what one node of the batch entry's
adaptive panels costs, and how many adaptive nodes a triple takes per node
of its column's p = 0 rule.

Fill: 60 columns of 25 members, rho = 10^U(-2, 2), z = 10^U(-2, 0),
zp = -10^U(-2, 0), k_p = 2 pi, k_m = k_p sqrt(10 - 2j), 16-point
Gauss-Legendre, the package's lam_mult and detour; rules at DEFAULT_P, the
batch entry at DEFAULT_RTOL and DEFAULT_DEPTH. One thread, processor time of
a child process per build, best of --repeats:

  member-node  (T(25 members) - T(1 member)) / (24 x rule nodes), on the
               same rules (the one member is the column's smallest gap)
  rule node    (T(1 member) - rule nodes x member-node) / rule nodes
  batch node   T(batch entry on the 1500 triples) / their adaptive nodes

    python3 -P benchmarks/path_costs.py [--builds sse2,avx2] [--repeats 5] [--tree PATH]

--tree runs the halfspace_kernels of a checkout built in place (with its
probes) instead of the installed one.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import importlib, json, sys
import numpy as np
from halfspace_kernels import _settings as s
build, repeats = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
from columns import best_of
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + build)
probe = importlib.import_module("halfspace_kernels._probe" + ("_avx2" if build == "avx2" else ""))
rng = np.random.default_rng(7)
columns, members = 60, 25
k_p = 2 * np.pi
k_m = k_p * np.sqrt(10 - 2j)
rho = 10 ** rng.uniform(-2, 2, columns)
z = 10 ** rng.uniform(-2, 0, columns * members)
zp = -(10 ** rng.uniform(-2, 0, columns * members))
gx, gw = np.polynomial.legendre.leggauss(16)
gap = (z - zp).reshape(columns, members)
nearest = np.argmin(gap, axis=1) + np.arange(columns) * members
rule_nodes = sum(probe.column_rule_size(rho[c], k_p, k_m, float(gap[c].min()), s.DEFAULT_LAM_MULT, s.DEFAULT_P, 16,
                                        1e15)["nodes"] for c in range(columns))
p0_nodes = np.array([probe.column_rule_size(rho[c], k_p, k_m, float(gap[c].min()), s.DEFAULT_LAM_MULT, 0, 16,
                                            1e15)["nodes"] for c in range(columns)])

def column_time(zz, zzp, count):
    off = np.arange(columns + 1, dtype=np.int64) * count
    return best_of(repeats, lambda: m.near_interface_six_columns(
        k_p, k_m, rho, off, zz, zzp, s.DEFAULT_LAM_MULT, s.DEFAULT_P, s.DEFAULT_DETOUR, 1, gx, gw))

t_all = column_time(z, zp, members)
t_one = column_time(z[nearest], zp[nearest], 1)
rho_each = np.repeat(rho, members)
t_batch = best_of(repeats, lambda: m.near_interface_six_batch(
    k_p, k_m, rho_each, z, zp, s.DEFAULT_RTOL, s.DEFAULT_LAM_MULT, s.DEFAULT_DEPTH, s.DEFAULT_DETOUR, gx, gw))
adaptive = probe.point_panels(k_p, k_m, rho_each, z, zp, s.DEFAULT_RTOL, s.DEFAULT_LAM_MULT, s.DEFAULT_DEPTH,
                              s.DEFAULT_DETOUR, gx, gw) * len(gx)
member_node = (t_all - t_one) / ((members - 1) * rule_nodes)
rule_node = (t_one - rule_nodes * member_node) / rule_nodes
per_rule_node = adaptive / np.repeat(p0_nodes, members)
print(json.dumps({"member_node_ns": member_node * 1e9, "rule_node": rule_node / member_node,
                  "batch_node": t_batch / adaptive.sum() / member_node,
                  "nodes_per_rule_node": [float(np.percentile(per_rule_node, q)) for q in (10, 50, 90)]}))
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--builds", default="sse2,avx2")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--tree", default=None)
    a = ap.parse_args()
    env = dict(os.environ, OMP_NUM_THREADS="1")
    if a.tree:
        env["PYTHONPATH"] = a.tree
    print("one thread, processor time; costs in member-nodes of a rule")
    for build in a.builds.split(","):
        done = subprocess.run([sys.executable, "-P", "-c", CHILD, build, str(a.repeats), str(HERE)], env=env,
                              capture_output=True, text=True, check=True, cwd="/")
        r = json.loads(done.stdout)
        lo, mid, hi = r["nodes_per_rule_node"]
        print(f"{build}: member-node {r['member_node_ns']:.2f} ns; rule node {r['rule_node']:.1f}; "
              f"batch node {r['batch_node']:.1f}; adaptive nodes per p = 0 rule node {mid:.2f} "
              f"(10th-90th percentile {lo:.2f} .. {hi:.2f})")


if __name__ == "__main__":
    main()
