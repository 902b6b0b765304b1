"""A GPR profile of a buried transmitter: the received E_z against time.

A vertical current element 0.5 m deep in a soil of eps_r 9 and 0.01 S/m, driven
by a 400 MHz Ricker pulse of current moment (1 A·m peak); receivers every 5 cm on
a 4 m line 5 cm above the ground. The image is E_z (V/m) against the receiver's
position and time, 0 to 40 ns. It prints the transform's sampling and its
causality check, and saves bscan.png in the current folder.

    PYTHONPATH=$PWD python3 -P examples/bscan.py
"""

import numpy as np

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import halfspace_kernels.fields as hf  # noqa: E402
from halfspace_kernels.time_domain import pulse_fields, ricker  # noqa: E402

air, soil = hf.Medium(), hf.Medium(eps_r=9.0, sigma=0.01)
transmitter = [0.0, 0.0, -0.5]
x = np.arange(-2.0, 2.0 + 1e-9, 0.05)
receivers = np.stack([x, np.zeros_like(x), np.full_like(x, 0.05)], -1)
times = np.linspace(0.0, 40e-9, 801)

fields, info = pulse_fields(hf.vertical_dipole_fields, times, air, soil, transmitter, receivers,
                            pulse=ricker(400e6), return_info=True)
print(f"{len(info.frequencies)} frequencies, df = {info.df / 1e6:.2f} MHz up to {info.f_max / 1e9:.2f} GHz; "
      f"before the first arrival |{info.quiet_component}| <= {info.quiet_level:.1e} of its peak")

E_z = fields.E_z                                   # (times, receivers)
limit = np.max(np.abs(E_z))
plt.figure(figsize=(7, 5))
plt.imshow(E_z, aspect="auto", cmap="seismic", vmin=-limit, vmax=limit,        # time downwards, as GPR draws it
           extent=[x[0], x[-1], times[-1] * 1e9, times[0] * 1e9])
plt.xlabel("receiver position x (m)")
plt.ylabel("time (ns)")
plt.colorbar(label="E_z (V/m)")
plt.title("E_z of a buried transmitter (0.5 m, Ricker 400 MHz), receivers 5 cm above")
plt.savefig("bscan.png", dpi=120, bbox_inches="tight")
print("saved bscan.png")
