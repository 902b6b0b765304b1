"""The demo's picture: |I_c| against rho from both entries, their difference, and
the received E_z of a buried dipole with its error against the closed form."""

from __future__ import annotations

import os
from typing import NamedTuple

import numpy as np

PLOT_HEIGHTS = (0.02, 1.0)   # observer heights drawn, m
PLOT_DEPTH = -0.15           # source depth drawn, m
COLOURS = ("tab:blue", "tab:orange")
LABELS = ("I_0 = ∫ 2λE/(γ_p+γ_m) J0", "I_1 = ∫ b J0", "I_2 = ∫ (γ_p−γ_m) b J0",
          "I_3 = −∫ γ_p(γ_p−γ_m) b J0", "I_4 = −∫ γ_p γ_m b J0", "I_5 = ∫ γ_m(γ_p−γ_m) b J0")


class FieldCurves(NamedTuple):
    """E_z (V/m) of a buried vertical dipole along a line of receivers at x (m): over
    the soil, in one medium, and in one medium the relative error against the
    closed form and its estimate."""

    x: np.ndarray
    soil: np.ndarray
    one_medium: np.ndarray
    error: np.ndarray
    estimate: np.ndarray
    title: str


def _field_panels(fig, grid, field: FieldCurves) -> None:
    ax = fig.add_subplot(grid[3, :2])
    ax.loglog(field.x, np.abs(field.soil), color="tab:brown", lw=1.6, label="over the soil")
    ax.loglog(field.x, np.abs(field.one_medium), color="tab:grey", ls="--", lw=1.2, label="in air alone")
    ax.set_xlabel("horizontal distance x [m]")
    ax.set_ylabel("|E_z| [V/m]")
    ax.set_title(field.title, fontsize=10)
    ax.grid(True, which="both", alpha=0.25)
    ax.legend(fontsize=8)
    ax = fig.add_subplot(grid[3, 2])
    ax.loglog(field.x, np.maximum(field.error, 1e-17), color="tab:grey", marker=".", lw=1, label="|E_z − closed form|")
    ax.loglog(field.x, field.estimate, color="tab:red", lw=1, ls=":", label="its estimate")
    ax.set_xlabel("horizontal distance x [m]")
    ax.set_ylabel("relative error")
    ax.set_title("In air alone against the closed-form dipole", fontsize=10)
    ax.grid(True, which="both", alpha=0.25)
    ax.legend(fontsize=8)


def write_demo_plot(path: str, rho, heights, depths, batch, columns, title: str, field: FieldCurves) -> str:
    """Draw the scene's rows (rho-major, then height, then depth) and the field into a
    PNG; returns the line the demo prints about it."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "skipped: matplotlib is not installed (python3 -m pip install matplotlib)"
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        return f"not written: no folder {folder}"
    shape = (len(rho), len(heights), len(depths), 6)
    batch, columns = batch.reshape(shape), columns.reshape(shape)
    d = list(depths).index(PLOT_DEPTH)
    fig = plt.figure(figsize=(13, 12.5), layout="constrained")
    grid = fig.add_gridspec(4, 3, height_ratios=(1, 1, 0.85, 1))
    every = max(1, len(rho) // 30)
    for c in range(6):
        ax = fig.add_subplot(grid[c // 3, c % 3])
        for height, colour in zip(PLOT_HEIGHTS, COLOURS):
            h = list(heights).index(height)
            ax.loglog(rho, np.abs(batch[:, h, d, c]), color=colour, lw=1.6, label=f"batch, z = {height} m")
            ax.loglog(rho, np.abs(columns[:, h, d, c]), ls="none", marker="o", ms=4, mfc="none", color=colour,
                      markevery=every, label=f"columns, z = {height} m")
        ax.set_title(f"|{LABELS[c]}|", fontsize=10)
        ax.grid(True, which="both", alpha=0.25)
        if c >= 3:
            ax.set_xlabel("rho [m]")
    fig.axes[0].legend(fontsize=8, loc="lower left")

    ax = fig.add_subplot(grid[2, :])
    for height, colour in zip(PLOT_HEIGHTS, COLOURS):
        h = list(heights).index(height)
        difference = np.max(np.abs(columns[:, h, d] - batch[:, h, d]), axis=-1)
        scale = np.max(np.abs(batch[:, h, d]), axis=-1)
        ax.loglog(rho, difference / scale, color=colour, marker=".", lw=1, label=f"z = {height} m")
    ax.set_xlabel("rho [m]")
    ax.set_ylabel("max_c |columns − batch|\n/ max_c |batch|")
    ax.set_title("Difference of the two entries (batch adaptive to its rtol, columns on a fixed rule)", fontsize=10)
    ax.grid(True, which="both", alpha=0.25)
    ax.legend(fontsize=8)
    _field_panels(fig, grid, field)
    fig.suptitle(title)
    try:
        fig.savefig(path, dpi=90)
    except OSError as err:
        return f"not written: {err}"
    finally:
        plt.close(fig)
    return str(path)
