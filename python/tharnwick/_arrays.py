"""Array checks shared by the entry points: the library's int range and counts,
point coordinates and their z = 0 padding, and phi given by name or by value.

reinitialize() (in _reinitialize) checks its counts and pads its coordinates
with these; from_meshio() (in _meshio) and from_vtk() (in _vtk) take their
points and phi through them too, so that all refuse the same things in the
same words.
"""

import numpy as np

from . import _cells

# The range of the C int that the library counts and indexes with.
INT_MIN = -(2 ** 31)
INT_MAX = 2 ** 31 - 1


def check_count(count, subject, unit, limit):
    """Refuses a count above limit, naming it as "{subject} {count} {unit}"."""
    # Before any conversion, which would copy the whole oversized array first.
    if count > limit:
        raise ValueError(f"{subject} {count} {unit}, more than the {limit} that the "
                         f"library's int counts allow")


def points_array(points, what):
    """(n, 2) or (n, 3) real points, checked; padded_points() makes them (n, 3)."""
    points = np.asarray(points)
    if points.ndim != 2 or points.shape[1] not in (2, 3) or points.dtype.kind not in "iuf":
        raise ValueError(f"{what} must be real (n, 3) or (n, 2) coordinates, got "
                         f"shape {points.shape} of {points.dtype}")
    if points.shape[0] == 0:
        raise ValueError(f"the mesh is empty: {what} holds no points")
    check_count(points.shape[0], f"{what} holds", "points", INT_MAX)
    return points


def padded_points(points, what, codes):
    """(n, 3) float64 coordinates from real (n, 3) or (n, 2) points, (n, 2) ones
    padded with z = 0: refused when codes, the library codes of the cells kept,
    hold a 3-D type, whose mesh z = 0 would flatten."""
    if points.shape[1] == 2:
        refusal = _cells.planar_refusal(what, points.shape[0], codes)
        if refusal is not None:
            raise refusal
        padded = np.zeros((points.shape[0], 3), dtype=np.float64)
        padded[:, :2] = points
        return padded
    return np.require(points, dtype=np.float64, requirements="CA")


def phi_array(phi, available, n):
    """phi as an (n,) float64 array: None, a name among available (a mapping), or values."""
    if phi is None:
        return None
    if isinstance(phi, str):
        if phi not in available:
            names = ", ".join(repr(name) for name in available) or "none"
            raise ValueError(f"phi: the mesh has no point data named {phi!r} "
                             f"(its point data: {names})")
        values, source = np.asarray(available[phi]), f"point data {phi!r}"
    else:
        values, source = np.asarray(phi), "phi"
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1 or values.shape[0] != n:
        raise ValueError(f"phi: {source} has shape {values.shape}; one value per point "
                         f"needs ({n},)")
    if values.dtype.kind not in "iuf":
        raise ValueError(f"phi: {source} must hold real numbers, got dtype {values.dtype}")
    return np.require(values, dtype=np.float64, requirements="CA")
