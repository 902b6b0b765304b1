"""Command line: ``python -m halfspace_kernels demo`` and ``... info``."""

from __future__ import annotations

import argparse
import sys

from . import _cli
from ._version import __version__


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m halfspace_kernels",
                                     description="Spectral integrals of two half-spaces.")
    parser.add_argument("--version", action="version", version=f"halfspace_kernels {__version__}")
    sub = parser.add_subparsers(dest="command", required=True)
    demo = sub.add_parser("demo", help="fill the integrals of a buried-source scene and report",
                          description="Fill the integrals of a line of observation points above lossy "
                                      "soil with sources buried below it, print a table and plot |I_c| and the "
                                      "received E_z of a buried dipole in V/m.")
    demo.add_argument("--points", type=int, default=120, help="observation points along the line (default 120)")
    demo.add_argument("--plot", default="halfspace_demo.png", help="PNG file to write (default halfspace_demo.png)")
    demo.add_argument("--no-plot", action="store_true", help="skip the plot")
    demo.add_argument("--reference-triples", type=int, default=24,
                      help="triples timed on the NumPy reference for the speed-up (default 24)")
    sub.add_parser("info", help="print the build, processor features, thread count and versions",
                   description="Print which build runs, the processor features that decide it, "
                               "OpenMP's thread count and the versions in use.")
    args = parser.parse_args(argv)
    if args.command == "info":
        return _cli.info()
    return _cli.demo(points=args.points, plot=None if args.no_plot else args.plot,
                     reference_triples=args.reference_triples)


if __name__ == "__main__":
    sys.exit(main())
