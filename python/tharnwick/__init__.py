"""Signed-distance reinitialization of level sets on unstructured meshes, for numpy.

A pure-Python binding (ctypes, no compiled extension) of the tharnwick shared
library. Given a 2-D or 3-D mesh of linear elements and one level-set value per
node, reinitialize() returns every node's signed Euclidean distance to the
iso-line or iso-surface of that level set::

    import numpy as np, tharnwick
    mesh = tharnwick.read_mesh("examples/sphere_tetrahedra.mesh")
    distance = tharnwick.reinitialize(mesh.coords, mesh.element_types, mesh.element_offsets,
                                      mesh.element_connectivity, mesh.phi)

Finding the library, in this order:

1. the file that the environment variable THARNWICK_LIBRARY names, when it
   is set and not empty (no other place is tried then);
2. libtharnwick.so (tharnwick.dll, libtharnwick.dylib) in this package's
   directory or its parent;
3. the system's search path (ctypes.util.find_library, then the bare
   library name, which honours LD_LIBRARY_PATH).

Importing fails with an ImportError saying what to set when none is found.
``tharnwick.library_path`` tells which one was loaded, ``tharnwick.__version__``
its version (the library's tharnwick_version()).

Nothing here prints or logs; errors are exceptions:

- MeshFileError (a ValueError) from read_mesh(), with the reader's message;
- ReinitializationError from reinitialize(), carrying ``code``, ``sentence``
  (the library's tharnwick_result_string) and ``message`` (the library's line
  naming the failed check, such as "node 7: phi is not finite (nan)"), as one
  subclass per result code: InvalidInputError (1),
  UnusableElementTypeError (2), EmptyLevelSetError (3) -- these three are
  also ValueErrors --, GeometryError (4), StageFailureError (5);
- ValueError / TypeError for arguments that cannot be passed to the library
  at all (wrong shapes, dtypes, an ``out`` that cannot be written in place).
"""

from ._errors import (
    EMPTY_LEVEL_SET,
    GEOMETRY_FAILURE,
    INVALID_INPUT,
    STAGE_FAILURE,
    SUCCESS,
    UNUSABLE_ELEMENT_TYPE,
    EmptyLevelSetError,
    GeometryError,
    InvalidInputError,
    MeshFileError,
    ReinitializationError,
    StageFailureError,
    UnusableElementTypeError,
)
from . import _errors, _loader, _mesh, _reinitialize
from ._mesh import Mesh
from ._reinitialize import infer_dimension

__all__ = [
    "read_mesh", "reinitialize", "infer_dimension", "Mesh", "library_path",
    "MeshFileError", "ReinitializationError", "InvalidInputError",
    "UnusableElementTypeError", "EmptyLevelSetError", "GeometryError", "StageFailureError",
    "SUCCESS", "INVALID_INPUT", "UNUSABLE_ELEMENT_TYPE", "EMPTY_LEVEL_SET",
    "GEOMETRY_FAILURE", "STAGE_FAILURE",
    "TRIANGLE", "QUADRILATERAL", "TETRAHEDRON", "WEDGE", "HEXAHEDRON", "PYRAMID",
]

# Element type codes; the node count and the accepted dimension follow from the
# code. Corners in VTK's order for the cell type.
TRIANGLE = 1       # 3 nodes, 2-D
QUADRILATERAL = 2  # 4 nodes along the boundary, 2-D
TETRAHEDRON = 3    # 4 nodes, 3-D
WEDGE = 4          # 6 nodes: triangle 0-1-2, then 3-4-5 with i+3 above i, 3-D
HEXAHEDRON = 5     # 8 nodes: face 0-3, then 4-7 with i+4 above i, 3-D
PYRAMID = 6        # 5 nodes: base 0-1-2-3 along its boundary, then the apex, 3-D
                   # (not with reference=True, whose function takes 1 to 5)

# Raises ImportError when no library can be loaded: there is then no module,
# and so no __version__ either.
_library, library_path = _loader.load()
_errors.bind(_library)

# The loaded library's version, which may differ from the one this package
# was written with.
__version__ = _library.tharnwick_version().decode("ascii")


def read_mesh(path):
    """Reads a plain-text tharnwick mesh file with the library's own reader.

    path: a str, bytes or os.PathLike file name.

    Returns a Mesh named tuple (dimension, coords, phi, element_types,
    element_offsets, element_connectivity): coords an (n, 3) float64 array,
    phi an (n,) float64 array or None when the file has no phi column, the
    three index arrays int32. The arrays are copies; the library's mesh is
    freed before this returns, also when copying fails.

    Raises MeshFileError (a ValueError) with the reader's message when the file
    cannot be opened ("failed to open mesh file: ...") or is malformed
    ("expected tag 'END', got 'end'", ...), and ValueError for a path with a
    NUL character.
    """
    return _mesh.read_mesh(_library, path)


def reinitialize(coords, element_types, element_offsets, element_connectivity, phi,
                 iso=0.0, max_distance=0.0, threads=0, out=None, dimension=None,
                 reference=None, exact_serial=None):
    """Returns the signed distance of every node to the level set's iso-line or iso-surface.

    coords                (n, 3) node coordinates x, y, z (z also in 2-D), or
                          (n, 2) for a 2-D mesh, then padded with z = 0.
    element_types         (m,) type codes: TRIANGLE, QUADRILATERAL (2-D);
                          TETRAHEDRON, WEDGE, HEXAHEDRON, PYRAMID (3-D), so
                          that hybrid meshes pass as they are. PYRAMID is
                          refused with UnusableElementTypeError when
                          reference is True.
    element_offsets       (m + 1,) starting at 0: element e owns
                          element_connectivity[offsets[e]:offsets[e + 1]].
    element_connectivity  1-D zero-based node indices.
    phi                   (n,) level-set values.
    iso                   the level to extract (finite).
    max_distance          when > 0 every result is clamped to
                          [-max_distance, max_distance]; 0 or less clamps nothing.
    threads               threads for the node loop, the caller's included:
                          0 = one per hardware thread, 1 = the calling thread.
                          The results are bit for bit the same for every count.
    out                   None for a new array, or a writeable, C-contiguous
                          float64 array of shape (n,) to write into and return;
                          it may be phi itself (in place), but must not overlap
                          any other argument or only part of phi.
    dimension             2 or 3; None infers it from element_types: 2 when every
                          code is TRIANGLE or QUADRILATERAL, else 3 (so a mix of
                          2-D and 3-D elements is refused by the library with
                          UnusableElementTypeError).
    reference             True runs the library's reference function on the
                          calling thread (threads is then unused); its results
                          equal the fast function's (the default: None or
                          False) to about 1e-12 of the mesh size. It takes the
                          type codes 1 to 5 only, and its errors carry no line
                          of their own (``message`` is then the sentence).
    exact_serial          the old name of reference, still taken; giving both
                          with different truth values is a TypeError.

    Result: a float64 array of shape (n,), positive where phi >= iso (a zero
    distance is +0.0 there) and negative below (-0.0).

    Inputs of other dtypes or layouts (float32 or integer coordinates, int64
    indices, Fortran order, strided views, lists) are converted once to
    C-contiguous float64 / int32; integer indices outside the 32-bit range are
    refused with ValueError rather than wrapped. Python checks only what the
    library cannot: shapes, dtypes, ``out``, and that every offset lies within
    element_connectivity. Everything else (finite values, offsets matching the
    element types, node indices in range, the dimension, a negative thread
    count) is the library's to judge, which answers with these exceptions,
    each with the library's line saying which check failed where:

    InvalidInputError (code 1), UnusableElementTypeError (2) and
    EmptyLevelSetError (3) leave ``out`` untouched. GeometryError (4, for
    instance a node so far away that its squared distance overflows) and
    StageFailureError (5) may have written any part of ``out``: an in-place
    call has then lost part of phi.

    The call releases the GIL; calls on different threads are independent as
    long as they do not share ``out``.
    """
    use_reference = _reinitialize.use_reference(reference, exact_serial)
    return _reinitialize.reinitialize(
        _library, coords, element_types, element_offsets, element_connectivity, phi,
        iso, max_distance, threads, out, dimension, use_reference)
