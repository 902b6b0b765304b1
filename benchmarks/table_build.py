"""Speed of SixTable.build: CPU time, wall time at 1 and 8 threads, and the serial fraction.

Boxes (k_p = 2 pi, k_m = k_p sqrt(10 - 2j), the default R floor):

    readme  rho 1e-3 .. 14, z 0 .. 0.5, zp -0.5 .. 0 (the README's table)
    scene   rho 0 .. 2.8, z 0.1 .. 0.3, zp -0.55 .. -0.05

For each box and rtol, each build runs in its own process with OMP_NUM_THREADS
and n_threads set to the thread count (the validation's six_batch and the
table's evaluation take the same count), after a one-cell build that takes
the process's imports and the module's first load out of the figures. Prints the build's CPU time and wall
time on one thread, its wall time on --threads threads and the ratio, the
serial fraction at --threads threads, and the table's cells, bytes and claimed
error (max_error).

The serial fraction is the share of the build's wall time in which at most one
thread of the process was running: a separate process reads the state of every
thread of the build's process (/proc/PID/task/*/stat, R = running or runnable)
about every 5 ms, and counts the samples inside the build in which at
most one was.

    python3 -P benchmarks/table_build.py [--boxes readme,scene] [--rtol 1e-6,1e-8] [--threads 8]
                                         [--against DIR]

--against DIR also builds with the halfspace_kernels importable from DIR (for
example a checkout of an earlier version built in place), each figure from
that checkout's own processes beside this one's, and prints before / after.
"""

import argparse
import json
import os
import subprocess
import sys

WORKER = r"""
import json, os, subprocess, sys, time
import numpy as np
import halfspace_kernels as hk
box, rtol, threads, sampler = json.loads(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
k_p = 2 * np.pi
k_m = k_p * np.sqrt(10 - 2j)
# A one-cell table first: the imports and the first load of the module are the process's, not the build's.
hk.SixTable.build(k_p, k_m, rho=(1.0, 1.1), z=(0.1, 0.11), zp=(-0.11, -0.1), rtol=1e-2, n_threads=threads)
watch = subprocess.Popen([sys.executable, "-c", sampler, str(os.getpid())], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
watch.stdout.readline()  # sampling
c0, w0, m0 = time.process_time(), time.perf_counter(), time.monotonic()
table = hk.SixTable.build(k_p, k_m, **box, rtol=rtol, n_threads=threads)
cpu, wall, m1 = time.process_time() - c0, time.perf_counter() - w0, time.monotonic()
serial = json.loads(watch.communicate(f"{m0} {m1}\n")[0])
print(json.dumps({"cpu": cpu, "wall": wall, "serial": serial, "cells": table.cells,
                  "nbytes": table.nbytes, "claim": table.max_error}))
"""

SAMPLER = r"""
import json, os, select, sys, time
pid = sys.argv[1]
samples = []
print("sampling", flush=True)
while not select.select([sys.stdin], [], [], 0)[0]:
    running = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                running += f.read().rsplit(")", 1)[1].split()[0] == "R"
        except OSError:
            pass  # a thread that ended between the listing and the read
    samples.append((time.monotonic(), running))
    time.sleep(0.004)
t0, t1 = map(float, sys.stdin.readline().split())
inside = [n for t, n in samples if t0 <= t <= t1]
print(json.dumps(sum(n <= 1 for n in inside) / max(len(inside), 1)))
"""

BOXES = {"readme": dict(rho=(1e-3, 14.0), z=(0.0, 0.5), zp=(-0.5, 0.0)),
         "scene": dict(rho=(0.0, 2.8), z=(0.1, 0.3), zp=(-0.55, -0.05))}


def run(box, rtol, threads, path=None):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    if path is not None:
        env["PYTHONPATH"] = os.path.abspath(path)
    out = subprocess.run([sys.executable, "-P", "-c", WORKER, json.dumps(box), str(rtol), str(threads), SAMPLER], env=env,
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def figures(box, rtol, threads, path=None):
    one, many = run(box, rtol, 1, path), run(box, rtol, threads, path)
    return {"cpu": one["cpu"], "wall1": one["wall"], "wallN": many["wall"], "speedup": one["wall"] / many["wall"],
            "serial": many["serial"], "cells": one["cells"], "nbytes": one["nbytes"], "claim": one["claim"]}


def line(name, f):
    return (f"{name:7} {f['cpu']:8.2f} {f['wall1']:8.2f} {f['wallN']:8.2f} {f['speedup']:7.2f}x "
            f"{100 * f['serial']:7.1f}% {f['cells']:6d} {f['nbytes'] / 1e6:8.2f} {f['claim']:9.2e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boxes", default="readme,scene")
    parser.add_argument("--rtol", default="1e-6,1e-8")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--against", help="directory whose halfspace_kernels to compare with")
    a = parser.parse_args()
    n = a.threads
    print(f"k_p = 2 pi, k_m = k_p sqrt(10 - 2j); seconds; serial and speed-up at {n} threads")
    print(f"{'':7} {'cpu 1':>8} {'wall 1':>8} {'wall ' + str(n):>8} {'1->' + str(n):>8} {'serial':>8} "
          f"{'cells':>6} {'MB':>8} {'claim':>9}")
    for name in a.boxes.split(","):
        for rtol in map(float, a.rtol.split(",")):
            print(f"{name} box, rtol {rtol:g}")
            if a.against:
                before = figures(BOXES[name], rtol, n, a.against)
                print(line("before", before))
            after = figures(BOXES[name], rtol, n)
            print(line("after", after))
            if a.against:
                print(f"{'ratio':7} {before['cpu'] / after['cpu']:7.2f}x {before['wall1'] / after['wall1']:7.2f}x "
                      f"{before['wallN'] / after['wallN']:7.2f}x  (before / after)")


if __name__ == "__main__":
    main()
