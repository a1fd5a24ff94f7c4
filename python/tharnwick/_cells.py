"""Cell types: the library's codes, VTK's codes and meshio's names, and how they map.

The library's corner order is VTK's for every type it takes. meshio keeps
VTK's order too, except for the linear wedge, whose first triangle it turns
the other way round (Gmsh's prism); _MESHIO_WEDGE_ORDER swaps it back, and
being its own inverse also serves the way out.
"""

import numpy as np

from ._errors import UnusableElementTypeError

# Library code -> (meshio name, node count, dimension).
LIBRARY_TYPES = {
    1: ("triangle", 3, 2),
    2: ("quad", 4, 2),
    3: ("tetra", 4, 3),
    4: ("wedge", 6, 3),
    5: ("hexahedron", 8, 3),
    6: ("pyramid", 5, 3),
}

MESHIO_TO_LIBRARY = {name: code for code, (name, _, _) in LIBRARY_TYPES.items()}

# Library code -> the name of several such cells, as messages give it.
PLURAL_NAMES = {1: "triangles", 2: "quadrilaterals", 3: "tetrahedra", 4: "wedges",
                5: "hexahedra", 6: "pyramids"}

SOLID_CODES = [code for code, (_, _, dimension) in LIBRARY_TYPES.items() if dimension == 3]

_MESHIO_WEDGE_ORDER = np.array([0, 2, 1, 3, 5, 4])

# VTK cell type code -> (name, topological dimension), for the codes of VTK
# 9's vtkCellType.h. Names follow meshio's where it has one.
VTK_CELL_TYPES = {
    0: ("empty_cell", 0), 1: ("vertex", 0), 2: ("poly_vertex", 0), 3: ("line", 1),
    4: ("poly_line", 1), 5: ("triangle", 2), 6: ("triangle_strip", 2), 7: ("polygon", 2),
    8: ("pixel", 2), 9: ("quad", 2), 10: ("tetra", 3), 11: ("voxel", 3),
    12: ("hexahedron", 3), 13: ("wedge", 3), 14: ("pyramid", 3),
    15: ("pentagonal_prism", 3), 16: ("hexagonal_prism", 3),
    21: ("quadratic_edge", 1), 22: ("quadratic_triangle", 2), 23: ("quadratic_quad", 2),
    24: ("quadratic_tetra", 3), 25: ("quadratic_hexahedron", 3),
    26: ("quadratic_wedge", 3), 27: ("quadratic_pyramid", 3), 28: ("biquadratic_quad", 2),
    29: ("triquadratic_hexahedron", 3), 30: ("quadratic_linear_quad", 2),
    31: ("quadratic_linear_wedge", 3), 32: ("biquadratic_quadratic_wedge", 3),
    33: ("biquadratic_quadratic_hexahedron", 3), 34: ("biquadratic_triangle", 2),
    35: ("cubic_line", 1), 36: ("quadratic_polygon", 2), 37: ("triquadratic_pyramid", 3),
    41: ("convex_point_set", 3), 42: ("polyhedron", 3),
    51: ("parametric_curve", 1), 52: ("parametric_surface", 2),
    53: ("parametric_tri_surface", 2), 54: ("parametric_quad_surface", 2),
    55: ("parametric_tetra_region", 3), 56: ("parametric_hex_region", 3),
    60: ("higher_order_edge", 1), 61: ("higher_order_triangle", 2),
    62: ("higher_order_quad", 2), 63: ("higher_order_polygon", 2),
    64: ("higher_order_tetrahedron", 3), 65: ("higher_order_wedge", 3),
    66: ("higher_order_pyramid", 3), 67: ("higher_order_hexahedron", 3),
    68: ("lagrange_curve", 1), 69: ("lagrange_triangle", 2),
    70: ("lagrange_quadrilateral", 2), 71: ("lagrange_tetrahedron", 3),
    72: ("lagrange_hexahedron", 3), 73: ("lagrange_wedge", 3), 74: ("lagrange_pyramid", 3),
    75: ("bezier_curve", 1), 76: ("bezier_triangle", 2), 77: ("bezier_quadrilateral", 2),
    78: ("bezier_tetrahedron", 3), 79: ("bezier_hexahedron", 3), 80: ("bezier_wedge", 3),
    81: ("bezier_pyramid", 3),
}

VTK_TO_LIBRARY = {5: 1, 9: 2, 10: 3, 13: 4, 12: 5, 14: 6}

# A lookup table over every unsigned char: 0 marks a code the library does not take.
_VTK_LOOKUP = np.zeros(256, dtype=np.int32)
for _vtk, _code in VTK_TO_LIBRARY.items():
    _VTK_LOOKUP[_vtk] = _code

CELL_TYPE_SYSTEMS = ("tharnwick", "vtk")


def vtk_type_name(code):
    """'11 (voxel)', or '99 (unknown)' for a code VTK does not define."""
    name = VTK_CELL_TYPES.get(int(code), ("unknown", None))[0]
    return f"{int(code)} ({name})"


def taken_vtk_types():
    return ", ".join(vtk_type_name(code) for code in sorted(VTK_TO_LIBRARY))


def vtk_to_library(vtk_types):
    """Library codes for an integer array of VTK cell type codes.

    Raises UnusableElementTypeError naming the first element whose VTK type
    the library does not take.
    """
    vtk_types = np.asarray(vtk_types)
    inside = (vtk_types >= 0) & (vtk_types < _VTK_LOOKUP.size)
    codes = np.zeros(vtk_types.shape, dtype=np.int32)
    codes[inside] = _VTK_LOOKUP[vtk_types[inside]]
    bad = np.flatnonzero(codes == 0)
    if bad.size:
        first = int(bad[0])
        raise UnusableElementTypeError(
            f"element {first}: VTK cell type {vtk_type_name(vtk_types[first])} is not "
            f"taken; the VTK types taken are {taken_vtk_types()}")
    return codes


def meshio_order(code, block):
    """The library's corner order for an (m, k) block of meshio cells of type code."""
    if code == MESHIO_TO_LIBRARY["wedge"]:
        return block[:, _MESHIO_WEDGE_ORDER]
    return block


def solid_names(codes):
    """'tetrahedra, wedges': the 3-D cell types among the library codes, in code
    order, or '' when there are none (or codes is no integer array)."""
    try:
        codes = np.asarray(codes)
    except (TypeError, ValueError):  # ragged: refused where the codes are read
        return ""
    if codes.dtype.kind not in "iu":
        return ""
    return ", ".join(PLURAL_NAMES[code] for code in SOLID_CODES if np.any(codes == code))


def planar_refusal(subject, n, codes):
    """The ValueError for (n, 2) coordinates of a mesh whose cells are 3-D, or
    None when codes holds no 3-D cell type: z = 0 is right for a 2-D mesh only,
    and would flatten a 3-D one without a word."""
    names = solid_names(codes)
    if not names:
        return None
    return ValueError(f"{subject} has shape ({n}, 2) but the mesh has 3-D cells ({names}): "
                      f"give ({n}, 3) coordinates; (n, 2) is for 2-D meshes, with z = 0")
