"""Sphinx configuration: Markdown pages through myst-parser, API pages from the docstrings.

autodoc imports the package, so build against an installed or dev-built copy
(`bash tools/dev_build.sh`, then `PYTHONPATH=$PWD python3 -P -m sphinx -W -b html docs <out>`).
"""

import halfspace_kernels

project = "halfspace_kernels"
release = version = halfspace_kernels.__version__
extensions = ["myst_parser", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
# Headings down to ### get anchors, so pages link to sections as README links did.
myst_heading_anchors = 3
autodoc_member_order = "bysource"
# The docstrings say the types; annotations such as ArrayLike would print as long unions.
autodoc_typehints = "none"
exclude_patterns = ["_build"]
html_theme = "alabaster"


def _docstring_as_written(app, what, name, obj, options, lines):
    """Show a docstring as help() does: its plain text, laid out by its author.

    The docstrings are written for help() and the terminal, not as reStructuredText
    (|k_m| is not a substitution, an indented line is not a block quote), so each
    one becomes a block of plain text (no highlighting: it is prose, not code).
    """
    if any(line.strip() for line in lines):
        lines[:] = [".. code-block:: text", ""] + ["    " + line for line in lines] + [""]


def setup(app):
    app.connect("autodoc-process-docstring", _docstring_as_written)
