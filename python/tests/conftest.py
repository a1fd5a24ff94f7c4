"""Shared fixtures: the package on sys.path, the example meshes, structured meshes."""

import os
import sys

import numpy as np
import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES_DIR = os.path.join(os.path.dirname(PYTHON_DIR), "examples")

# The tests run against the package in this tree, not an installed copy.
sys.path.insert(0, PYTHON_DIR)

NODES_PER_TYPE = {1: 3, 2: 4, 3: 4, 4: 6, 5: 8, 6: 5}

# The faces of a cube by corner bits (bit 0 = +x, bit 1 = +y, bit 2 = +z),
# each along its boundary with its normal by the right-hand rule pointing
# into the cube: the base of a pyramid whose apex is the cube's centre.
INWARD_CUBE_FACES = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 2, 6, 4), (1, 5, 7, 3), (0, 4, 5, 1),
                     (2, 3, 7, 6)]


def example_path(name):
    return os.path.join(EXAMPLES_DIR, name)


@pytest.fixture
def example():
    """example(name) -> the Mesh read from examples/name."""
    import tharnwick

    return lambda name: tharnwick.read_mesh(example_path(name))


def _structured(kind, cells):
    """A mesh of [0, 1]^d with `cells` cells per axis, in the library's layout.

    kind: "triangles", "quads" (2-D), "tets", "wedges", "hexes", "pyramids"
    (3-D; each cube split into 6 pyramids around its centre, the centres
    numbered after the grid's nodes).
    Returns (coords (n, 3), types, offsets, connectivity) with int32 indices.
    """
    points = cells + 1
    axis = np.linspace(0.0, 1.0, points)
    if kind in ("triangles", "quads"):
        x, y = np.meshgrid(axis, axis, indexing="xy")
        coords = np.column_stack([x.ravel(), y.ravel(), np.zeros(points * points)])
        i, j = np.meshgrid(np.arange(cells), np.arange(cells), indexing="xy")
        a = (i + points * j).ravel()
        b, c, d = a + 1, a + 1 + points, a + points
        if kind == "quads":
            cells_nodes, code = [np.column_stack([a, b, c, d])], 2
        else:
            cells_nodes, code = [np.column_stack([a, b, c]), np.column_stack([a, c, d])], 1
    else:
        z, y, x = np.meshgrid(axis, axis, axis, indexing="ij")
        coords = np.column_stack([x.ravel(), y.ravel(), z.ravel()])
        k, j, i = np.meshgrid(*(np.arange(cells),) * 3, indexing="ij")
        base = (i + points * j + points * points * k).ravel()
        # corner[bits] with bit 0 = +x, bit 1 = +y, bit 2 = +z
        corner = {bits: base + (bits & 1) + points * ((bits >> 1) & 1)
                  + points * points * (bits >> 2) for bits in range(8)}
        if kind == "hexes":
            order = [0, 1, 3, 2, 4, 5, 7, 6]
            cells_nodes, code = [np.column_stack([corner[b] for b in order])], 5
        elif kind == "pyramids":
            centre = points ** 3 + np.arange(cells ** 3)
            step = 1.0 / cells
            coords = np.vstack([coords, np.column_stack(
                [(i.ravel() + 0.5) * step, (j.ravel() + 0.5) * step, (k.ravel() + 0.5) * step])])
            cells_nodes = [np.column_stack([corner[b] for b in face] + [centre])
                           for face in INWARD_CUBE_FACES]
            code = 6
        elif kind == "wedges":
            cells_nodes = [np.column_stack([corner[b] for b in (0, 1, 3, 4, 5, 7)]),
                           np.column_stack([corner[b] for b in (0, 3, 2, 4, 7, 6)])]
            code = 4
        else:
            # Six tetrahedra around the diagonal 0-7, one per order of the axes.
            cells_nodes = []
            for first, second in ((1, 2), (1, 4), (2, 1), (2, 4), (4, 1), (4, 2)):
                path = [0, first, first | second, 7]
                cells_nodes.append(np.column_stack([corner[b] for b in path]))
            code = 3
    connectivity = np.concatenate([c.ravel() for c in cells_nodes]).astype(np.int32)
    per = NODES_PER_TYPE[code]
    m = connectivity.size // per
    types = np.full(m, code, dtype=np.int32)
    offsets = (np.arange(m + 1) * per).astype(np.int32)
    return coords, types, offsets, connectivity


@pytest.fixture
def structured():
    """structured(kind, cells) -> (coords, types, offsets, connectivity) of [0, 1]^d."""
    return _structured


def _has_reference():
    import tharnwick

    return tharnwick.has_reference


# For the tests that need the reference function to compute: a library built
# without VTK has none (tharnwick.has_reference False).
needs_reference = pytest.mark.skipif(
    "not __import__('tharnwick').has_reference",
    reason="the library was built without VTK: no reference function")

# reference=False and True, the latter only where the reference function computes.
FAST_AND_REFERENCE = [False, pytest.param(True, marks=needs_reference)]


def reference_code(code):
    """What the reference function answers where the fast one answers code: the
    same, or in a library without it 5 (StageFailureError) for every call that
    passes the checks, the checks' own codes 1 and 2 staying theirs."""
    if _has_reference() or code in (1, 2):
        return code
    return 5
