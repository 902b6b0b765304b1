"""The developer's tools, by purpose: reference/ writes the stored reference
data, codegen/ the committed generated sources, accuracy/ prints the accuracy
reports. tools/dev_build.sh and tools/sanitize.sh build and test.

Every Python tool runs from the checkout root after tools/dev_build.sh as

    PYTHONPATH=$PWD python3 -P tools/<group>/<name>.py ...

and imports halfspace_kernels and the other tools absolutely
(`from tools.reference import special_points`), never through sys.path.
"""
