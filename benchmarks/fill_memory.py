"""Peak memory of a six_fill over its result, in a fresh process per case.

The scene is fill_profile.py's general one (sources and observers at random
positions, every triple its own: the layout is as large as the fill), given
as a mesh: rho (observers, sources), z (observers, 1), zp (1, sources). Each
case runs in a child interpreter that builds the scene, notes its resident
set (the baseline: Python, NumPy, the package, the inputs), runs six_fill
and reads its peak resident set (VmHWM of /proc/self/status). The figure is
(peak - baseline) / (sets x n x 6 x 16 bytes): 1 would be the result alone;
sets is 2 with rho_derivative (rows and drows).

The fill takes its own path (a table, for these triples), and with --path
columns the fill without tables.

    python3 -P benchmarks/fill_memory.py [--triples 3000000] [--threads 8] [--path auto,columns]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import json, sys
sys.path.append(sys.argv[1])  # after the standard library: benchmarks/profile.py is no stdlib profile
import numpy as np
import halfspace_kernels as hk
from fill_profile import K_M, K_P, general

def rss(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024

triples, threads, derivative, path = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5]
rho, z, zp = general(triples)
hk.six_fill(K_P, K_M, rho[:2, :50], z[:2], zp[:, :50], n_threads=threads)  # imports, thread start
with open("/proc/self/clear_refs", "w") as f:  # the peak from here on
    f.write("5")
base = rss("VmRSS:")
rows = hk.six_fill(K_P, K_M, rho, z, zp, n_threads=threads, rho_derivative=derivative, path=path)
print(json.dumps({"n": int(rho.size), "base": base, "peak": rss("VmHWM:")}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--triples", type=int, default=3_000_000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--path", default="auto,columns")
    args = parser.parse_args()
    env = dict(os.environ, OMP_NUM_THREADS=str(args.threads))
    for path, derivative in ((p, d) for p in args.path.split(",") for d in (False, True)):
        out = subprocess.run([sys.executable, "-P", "-c", CHILD, str(ROOT), str(args.triples), str(args.threads),
                              "1" if derivative else "0", path], env=env, capture_output=True, text=True)
        if out.returncode:
            sys.exit(out.stderr)
        found = json.loads(out.stdout.strip().splitlines()[-1])
        result = (2 if derivative else 1) * found["n"] * 6 * 16
        print(f"path {path}, {found['n']:,} triples{', rho_derivative' if derivative else ''}: peak over baseline "
              f"{(found['peak'] - found['base']) / 2**20:.0f} MiB, result {result / 2**20:.0f} MiB: "
              f"{(found['peak'] - found['base']) / result:.2f} x the result")


if __name__ == "__main__":
    main()
