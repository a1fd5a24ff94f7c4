"""from_meshio(): meshio's cell blocks as the flat layout of a Mesh.

The way back, Mesh.to_meshio(), is the Mesh's own (in _mesh).
"""

import numpy as np

from . import _cells
from ._arrays import INT_MAX, padded_points, phi_array, points_array
from ._errors import UnusableElementTypeError
from ._mesh import Mesh, with_skipped_cells

# meshio's own table of topological dimensions, for the cell types this
# binding does not take; polyhedra have no entry there.
_FALLBACK_DIMENSIONS = {"vertex": 0, "line": 1, "triangle": 2, "quad": 2, "polygon": 2}


def _block_dimension(block):
    dimension = getattr(block, "dim", None)
    if dimension is not None:
        return int(dimension)
    if block.type.startswith("polyhedron"):
        return 3
    try:
        from meshio._mesh import topological_dimension
        return int(topological_dimension[block.type])
    except (ImportError, KeyError):
        pass
    for prefix, value in _FALLBACK_DIMENSIONS.items():
        if block.type.startswith(prefix):
            return value
    return None


def flat_mesh(dimension, coords, phi, blocks, skipped):
    """The Mesh of (code, (m, k) int array) blocks in the library's order, on
    points_array()'s coords."""
    coords = padded_points(coords, "points", [code for code, _ in blocks])
    for code, block in blocks:
        if block.size and (block.min() < 0 or block.max() >= coords.shape[0]):
            bad = block.min() if block.min() < 0 else block.max()
            raise ValueError(f"a {_cells.LIBRARY_TYPES[code][0]} cell uses point {int(bad)}, "
                             f"outside the mesh's {coords.shape[0]} points")
    counts = [block.shape[0] for _, block in blocks]
    sizes = [block.size for _, block in blocks]
    if sum(counts) > INT_MAX or sum(sizes) > INT_MAX:
        raise ValueError(f"the mesh has {sum(counts)} cells of {sum(sizes)} corners, more "
                         f"than the {INT_MAX} that the library's int counts allow")
    types = np.concatenate([np.full(m, code, dtype=np.int32)
                            for (code, _), m in zip(blocks, counts)])
    offsets = np.zeros(len(types) + 1, dtype=np.int32)
    offsets[1:] = np.cumsum(np.repeat([block.shape[1] for _, block in blocks], counts))
    connectivity = np.concatenate([block.reshape(-1) for _, block in blocks]).astype(np.int32)
    return with_skipped_cells(Mesh(dimension, coords, phi, types, offsets, connectivity), skipped)


def from_meshio(mesh, phi="phi"):
    if not (hasattr(mesh, "points") and hasattr(mesh, "cells")):
        raise TypeError(f"from_meshio takes a meshio.Mesh, got {type(mesh).__name__}")
    coords = points_array(mesh.points, "points")
    values = phi_array(phi, getattr(mesh, "point_data", None) or {}, coords.shape[0])

    dimensions = [_block_dimension(block) for block in mesh.cells]
    unknown = sorted({block.type for block, d in zip(mesh.cells, dimensions) if d is None})
    if unknown:
        raise UnusableElementTypeError(
            f"cell type {', '.join(map(repr, unknown))} of unknown dimension: from_meshio "
            f"takes {', '.join(_cells.MESHIO_TO_LIBRARY)} and skips vertices and lines")
    # Cells without any element (meshio keeps empty blocks) decide nothing.
    present = [d for block, d in zip(mesh.cells, dimensions) if len(block)]
    if not present or max(present) < 2:
        found = ", ".join(f"{len(b)} {b.type}" for b in mesh.cells if len(b)) or "none"
        raise ValueError(f"the mesh is empty: it has no 2-D or 3-D cells (cells: {found})")
    dimension = max(present)

    blocks, skipped, refused = [], {}, []
    for block, d in zip(mesh.cells, dimensions):
        if d < dimension:
            if len(block):
                skipped[block.type] = skipped.get(block.type, 0) + len(block)
            continue
        code = _cells.MESHIO_TO_LIBRARY.get(block.type)
        data = np.asarray(block.data) if code is not None else None
        nodes = _cells.LIBRARY_TYPES[code][1] if code is not None else None
        if code is None or data.ndim != 2 or data.shape[1] != nodes:
            refused.append(block.type)
            continue
        if data.dtype.kind not in "iu":
            raise ValueError(f"the {block.type} cells hold {data.dtype} point indices, "
                             f"not integers")
        if len(data):
            blocks.append((code, _cells.meshio_order(code, data)))
    if refused:
        names = ", ".join(repr(name) for name in dict.fromkeys(refused))
        raise UnusableElementTypeError(
            f"cell type {names} is not supported: from_meshio takes "
            f"{', '.join(_cells.MESHIO_TO_LIBRARY)} (linear cells), and skips cells of a "
            f"lower dimension than the mesh's")
    return flat_mesh(dimension, coords, values, blocks, skipped)
