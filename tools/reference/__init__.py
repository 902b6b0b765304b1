"""Generators of the stored reference data (tests/data, benchmarks/data)."""
