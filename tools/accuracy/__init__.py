"""Accuracy reports of the compiled builds and the NumPy twin against stored references."""
