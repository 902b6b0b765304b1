"""Generators of committed source: the tables in src/special and the type stubs."""
