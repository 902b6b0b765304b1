"""Accuracy of the soil-soil and air-air blocks, values and rho-derivatives, for
the batch entry's plan.

Against the 30-digit rows of tests/data/block_reference.json, block by block, for
the NumPy twin and each compiled build that has the block entries (a build
without them is named and left out), at rtol 1e-6, 1e-8 and 1e-10 with the
default plan: the worst error of each set, the rows past rtol and how each set's
estimate compares with its true error (drho_accuracy's report); then, for each
such build, how far its rows and estimates are from the twin's.

    PYTHONPATH=$PWD python3 -P tools/accuracy/block_accuracy.py
"""

import functools
import json
import pathlib

from halfspace_kernels import reference
from tools.accuracy.drho_accuracy import against_references, against_twin, builds_with, complex_row

DATA = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "block_reference.json"
ENTRY = "near_interface_block_batch_drho_errors"
BLOCKS = ("soil-soil", "air-air")


def reference_rows(block):
    for r in json.loads(DATA.read_text())["rows"]:
        if r["block"] == block:
            yield (r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]), (complex_row(r["values"]),
                                                                              complex_row(r["drows"]))


def main():
    tables = {block: list(reference_rows(block)) for block in BLOCKS}
    twins = {block: against_references(f"twin {block}", functools.partial(reference.block_batch_drho_errors, block),
                                       table) for block, table in tables.items()}
    for build, entry in builds_with(ENTRY):
        for block, table in tables.items():
            name = f"{build} {block}"
            against_twin(name, against_references(name, functools.partial(entry, block), table), twins[block])

if __name__ == "__main__":
    main()
