"""from_vtk(): a vtkUnstructuredGrid or vtkPolyData as the flat layout, viewing its arrays."""

import numpy as np

from . import _cells
from ._arrays import INT_MAX, check_count, padded_points, phi_array, points_array
from ._errors import UnusableElementTypeError
from ._mesh import Mesh, with_skipped_cells

# VTK code -> topological dimension, -1 for a code VTK does not define.
_DIMENSIONS = np.full(256, -1, dtype=np.int8)
for _code, (_name, _dimension) in _cells.VTK_CELL_TYPES.items():
    _DIMENSIONS[_code] = _dimension


def _numpy():
    try:
        from vtkmodules.util.numpy_support import vtk_to_numpy
    except ImportError:  # VTK before its modules were split
        from vtk.util.numpy_support import vtk_to_numpy
    return vtk_to_numpy


def _index_array(array, what):
    """array as int32, the same memory when it is int32 already (VTK's 32-bit storage)."""
    if array.dtype == np.int32:
        return array
    if array.size and (array.min() < 0 or array.max() > INT_MAX):
        bad = int(array.min()) if array.min() < 0 else int(array.max())
        raise ValueError(f"the {what} hold {bad}, outside [0, {INT_MAX}] that the "
                         f"library takes")
    return array.astype(np.int32)


def _point_data(dataset, vtk_to_numpy):
    """{name: (n, c) or (n,) view} of the dataset's named numeric point arrays."""
    data = dataset.GetPointData()
    arrays = {}
    for i in range(data.GetNumberOfArrays() if data is not None else 0):
        array = data.GetArray(i)  # None for arrays that are not numeric
        if array is not None and array.GetName():
            arrays[array.GetName()] = vtk_to_numpy(array)
    return arrays


def _skipped_counts(names, counts):
    return {name: int(count) for name, count in zip(names, counts) if count}


def _unstructured_cells(grid, vtk_to_numpy):
    if grid.GetNumberOfCells() == 0:
        raise ValueError("the mesh is empty: the grid has no cells")
    vtk_types = vtk_to_numpy(grid.GetCellTypesArray())
    cells = grid.GetCells()
    offsets = vtk_to_numpy(cells.GetOffsetsArray())
    connectivity = vtk_to_numpy(cells.GetConnectivityArray())

    dimensions = _DIMENSIONS[vtk_types]
    if (dimensions < 0).any():
        unknown = np.unique(vtk_types[dimensions < 0])
        raise UnusableElementTypeError(
            f"VTK cell type {', '.join(map(_cells.vtk_type_name, unknown))}: not a VTK 9 "
            f"cell type; from_vtk takes {_cells.taken_vtk_types()}")
    dimension = int(dimensions.max())
    present, counts = np.unique(vtk_types, return_counts=True)
    if dimension < 2:
        found = ", ".join(f"{c} {_cells.VTK_CELL_TYPES[t][0]}" for t, c in zip(present, counts))
        raise ValueError(f"the mesh is empty: it has no 2-D or 3-D cells (cells: {found})")
    kept = dimensions == dimension
    refused = [t for t in present if _DIMENSIONS[t] == dimension and t not in _cells.VTK_TO_LIBRARY]
    if refused:
        raise UnusableElementTypeError(
            f"VTK cell type {', '.join(map(_cells.vtk_type_name, refused))} is not supported: "
            f"from_vtk takes {_cells.taken_vtk_types()}, and skips cells of a lower "
            f"dimension than the mesh's")
    skipped = _skipped_counts([_cells.VTK_CELL_TYPES[t][0] for t in present],
                              [c if _DIMENSIONS[t] < dimension else 0
                               for t, c in zip(present, counts)])
    if not skipped:
        types = _cells.vtk_to_library(vtk_types)
        return dimension, types, offsets, connectivity, skipped
    # Lower-dimensional cells are left out: the kept ones' corners are copied.
    sizes = np.diff(offsets)
    kept_offsets = np.zeros(int(kept.sum()) + 1, dtype=np.int64)
    np.cumsum(sizes[kept], out=kept_offsets[1:])
    kept_connectivity = connectivity[np.repeat(kept, sizes)]
    return (dimension, _cells.vtk_to_library(vtk_types[kept]), kept_offsets,
            kept_connectivity, skipped)


def _poly_cells(poly, vtk_to_numpy):
    skipped = _skipped_counts(["vertex", "line"], [poly.GetVerts().GetNumberOfCells(),
                                                   poly.GetLines().GetNumberOfCells()])
    if poly.GetStrips().GetNumberOfCells():
        raise UnusableElementTypeError(
            "VTK cell type 6 (triangle_strip) is not supported: from_vtk takes a poly-data's "
            "triangles and quads, and skips its vertices and lines")
    polys = poly.GetPolys()
    if polys.GetNumberOfCells() == 0:
        found = ", ".join(f"{c} {name}" for name, c in skipped.items()) or "none"
        raise ValueError(f"the mesh is empty: the poly-data has no polygons (cells: {found})")
    offsets = vtk_to_numpy(polys.GetOffsetsArray())
    connectivity = vtk_to_numpy(polys.GetConnectivityArray())
    sizes = np.diff(offsets)
    types = np.zeros(sizes.shape, dtype=np.int32)
    types[sizes == 3] = _cells.MESHIO_TO_LIBRARY["triangle"]
    types[sizes == 4] = _cells.MESHIO_TO_LIBRARY["quad"]
    if not types.all():
        first = int(np.flatnonzero(types == 0)[0])
        raise UnusableElementTypeError(
            f"polygon {first} has {int(sizes[first])} points: from_vtk takes a poly-data's "
            f"triangles and quads only")
    return 2, types, offsets, connectivity, skipped


def from_vtk(dataset, phi="phi"):
    is_a = getattr(dataset, "IsA", None)
    if is_a is None or not (is_a("vtkUnstructuredGrid") or is_a("vtkPolyData")):
        name = dataset.GetClassName() if is_a is not None else type(dataset).__name__
        raise TypeError(f"from_vtk takes a vtkUnstructuredGrid or a vtkPolyData, got {name}")
    vtk_to_numpy = _numpy()
    points = dataset.GetPoints()
    if points is None or points.GetNumberOfPoints() == 0:
        raise ValueError("the mesh is empty: it has no points")
    # vtkPoints hold three components; two would meet the check that pads them.
    coords = points_array(vtk_to_numpy(points.GetData()), "the points")
    values = phi_array(phi, _point_data(dataset, vtk_to_numpy), coords.shape[0])
    if is_a("vtkUnstructuredGrid"):
        dimension, types, offsets, connectivity, skipped = _unstructured_cells(dataset,
                                                                               vtk_to_numpy)
    else:
        dimension, types, offsets, connectivity, skipped = _poly_cells(dataset, vtk_to_numpy)
    check_count(types.size, "the mesh has", "cells", INT_MAX)
    coords = padded_points(coords, "the points", types)
    mesh = Mesh(dimension, coords, values, types, _index_array(offsets, "offsets"),
                _index_array(connectivity, "connectivity"))
    return with_skipped_cells(mesh, skipped)
