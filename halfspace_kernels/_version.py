"""The package's version, in the one line that the build reads (pyproject.toml, CMakeLists.txt)."""

__version__ = "0.1.0"
