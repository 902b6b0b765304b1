"""A user's script, as mypy and pyright see it: every return is the type it is."""

import numpy as np

import halfspace_kernels as hk
from halfspace_kernels.api import DEFAULT_RTOL, FillInfo

k_p, k_m = 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j)
rho = np.linspace(0.1, 2.0, 5)

rows = hk.six_batch(k_p, k_m, rho, 0.1, -0.2, rtol=DEFAULT_RTOL)
print(rows.shape)
rows, errors = hk.six_batch(k_p, k_m, rho, 0.1, -0.2, return_error=True)
print(rows.shape, errors.max())
rows, drows = hk.six_batch(k_p, k_m, rho, 0.1, -0.2, rho_derivative=True)
print(rows.shape, drows.shape)
rows, drows, errors, derrors = hk.six_batch(k_p, k_m, rho, 0.1, -0.2, rho_derivative=True, return_error=True)
print(errors.max(), derrors.max())

fill = hk.six_fill(k_p, k_m, rho, 0.1, -0.2)
fill = hk.six_fill(k_p, k_m, rho, 0.1, -0.2, path="columns")
print(fill.shape)
fill, info = hk.six_fill(k_p, k_m, rho, 0.1, -0.2, return_info=True)
print(info.unique, fill.shape)
fill, dfill, info = hk.six_fill(k_p, k_m, rho, 0.1, -0.2, rho_derivative=True, return_info=True)
print(dfill.shape)
same: FillInfo = info

columns = hk.six_columns(k_p, k_m, [0.5], [0, 2], [0.1, 0.2], [-0.1, -0.2], p=3)
print(columns.shape)
columns, dcolumns = hk.six_columns(k_p, k_m, [0.5], [0, 2], [0.1, 0.2], [-0.1, -0.2], p=3, rho_derivative=True)
print(dcolumns.shape)

table = hk.SixTable.build(k_p, k_m, rho=(0.01, 1.0), z=(0.0, 0.2), zp=(-0.2, 0.0), rtol=1e-4,
                          validation_points=50, rho_derivative=True)
values = table(rho[:3], 0.1, -0.2)
print(values.shape, table.max_error)
values, dvalues = table(rho[:3], 0.1, -0.2, rho_derivative=True)
print(dvalues.shape)

fill, errors = hk.six_fill(k_p, k_m, rho, 0.1, -0.2, return_error=True)
print(fill.shape, errors.max())
fill, dfill, errors, derrors, info = hk.six_fill(k_p, k_m, rho, 0.1, -0.2, rho_derivative=True, return_error=True,
                                                 return_info=True)
print(derrors.max(), info.columns)
image = hk.six_batch(k_p, k_m, rho, -0.1, -0.2, block="soil-soil")
print(image.shape)

import halfspace_kernels.dask as hkd  # noqa: E402

lazy = hkd.six_batch(k_p, k_m, rho, 0.1, -0.2)
print(lazy.shape)
lazy_rows, lazy_drows = hkd.six_fill(k_p, k_m, rho, 0.1, -0.2, rho_derivative=True)
print(lazy_drows.shape)
lazy_table = hkd.table_fill(table, rho[:3], 0.1, -0.2)
print(lazy_table.shape)
