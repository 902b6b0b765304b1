"""The demo's picture: |I_c| against rho from both entries, and their difference."""

from __future__ import annotations

import os

import numpy as np

PLOT_HEIGHTS = (0.02, 1.0)   # observer heights drawn, m
PLOT_DEPTH = -0.15           # source depth drawn, m
COLOURS = ("tab:blue", "tab:orange")
LABELS = ("I_0 = ∫ 2λE/(γ_p+γ_m) J0", "I_1 = ∫ b J0", "I_2 = ∫ (γ_p−γ_m) b J0",
          "I_3 = −∫ γ_p(γ_p−γ_m) b J0", "I_4 = −∫ γ_p γ_m b J0", "I_5 = ∫ γ_m(γ_p−γ_m) b J0")


def write_demo_plot(path: str, rho, heights, depths, batch, columns, title: str) -> str:
    """Draw the scene's rows (rho-major, then height, then depth) into a PNG; returns
    the line the demo prints about it."""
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
    fig = plt.figure(figsize=(13, 9.5), layout="constrained")
    grid = fig.add_gridspec(3, 3, height_ratios=(1, 1, 0.85))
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
    fig.suptitle(title)
    try:
        fig.savefig(path, dpi=90)
    except OSError as err:
        return f"not written: {err}"
    finally:
        plt.close(fig)
    return str(path)
