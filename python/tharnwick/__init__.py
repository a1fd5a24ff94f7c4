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
its version (the library's tharnwick_version()), and ``tharnwick.has_reference``
whether it has the reference function (reference=True): False for a library
built without VTK, which has every other function and answers reference=True
with StageFailureError, its sentence saying so.

Nothing here prints or logs; errors are exceptions:

- MeshFileError (a ValueError) from read_mesh(), with the reader's message;
- ReinitializationError from reinitialize(), carrying ``code``, ``sentence``
  (the library's tharnwick_result_string) and ``message`` (the library's line
  naming the failed check, such as "node 7: phi is not finite (nan)"), as one
  subclass per result code: InvalidInputError (1),
  UnusableElementTypeError (2), EmptyLevelSetError (3) -- these three are
  also ValueErrors --, GeometryError (4), StageFailureError (5),
  CancelledError (6, the progress= callable cancelled);
- ValueError / TypeError for arguments that cannot be passed to the library
  at all (wrong shapes, dtypes, an ``out`` that cannot be written in place).
"""

from ._errors import (
    CANCELLED,
    EMPTY_LEVEL_SET,
    GEOMETRY_FAILURE,
    INVALID_INPUT,
    STAGE_FAILURE,
    SUCCESS,
    UNUSABLE_ELEMENT_TYPE,
    CancelledError,
    EmptyLevelSetError,
    GeometryError,
    InvalidInputError,
    MeshFileError,
    ReinitializationError,
    StageFailureError,
    UnusableElementTypeError,
)
from . import _errors, _loader, _mesh, _meshio, _mpi, _reinitialize, _surface, _vtk
from ._mesh import Mesh
from ._plan import Plan
from ._plan_mpi import PlanMPI
from ._reinitialize import Reinitialized, ReinitializedMPI, infer_dimension

__all__ = [
    "read_mesh", "reinitialize", "reinitialize_mpi", "from_meshio", "from_vtk",
    "infer_dimension", "Mesh", "Plan", "PlanMPI", "Reinitialized", "ReinitializedMPI", "library_path",
    "has_reference",
    "MeshFileError", "ReinitializationError", "InvalidInputError",
    "UnusableElementTypeError", "EmptyLevelSetError", "GeometryError", "StageFailureError",
    "CancelledError",
    "SUCCESS", "INVALID_INPUT", "UNUSABLE_ELEMENT_TYPE", "EMPTY_LEVEL_SET",
    "GEOMETRY_FAILURE", "STAGE_FAILURE", "CANCELLED",
    "TRIANGLE", "QUADRILATERAL", "TETRAHEDRON", "WEDGE", "HEXAHEDRON", "PYRAMID",
    "distance_to_surface", "wall_faces", "SurfaceDistance", "Surface",
    "distance_to_surface_mpi",
]
from ._surface import Surface, SurfaceDistance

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
_has_surface = _surface.bind(_library)

# The loaded library's version, which may differ from the one this package
# was written with.
__version__ = _library.tharnwick_version().decode("ascii")

# Whether the loaded library has the reference function (a library built
# without VTK has not): found by one call on a single triangle.
has_reference = _reinitialize.reference_function_computes(_library)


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
                 reference=None, exact_serial=None, cell_types=None, closest_points=False,
                 fields=None, progress=None, keep_interface=False, keep_volume=False):
    """Returns the signed distance of every node to the level set's iso-line or iso-surface,
    and with closest_points=True or fields= what the interface holds nearest to each node.

    coords                (n, 3) node coordinates x, y, z (z also in 2-D), or
                          (n, 2) for a mesh of 2-D cells, then padded with
                          z = 0; with any 3-D cell (whatever dimension says)
                          (n, 2) is refused with ValueError, as z = 0 would
                          flatten the mesh.
    element_types         (m,) type codes: TRIANGLE, QUADRILATERAL (2-D);
                          TETRAHEDRON, WEDGE, HEXAHEDRON, PYRAMID (3-D), so
                          that hybrid meshes pass as they are, or VTK's codes
                          with cell_types="vtk"; one code alone stands for
                          every element. PYRAMID is refused with
                          UnusableElementTypeError when reference is True.
    element_offsets       (m + 1,) starting at 0: element e owns
                          element_connectivity[offsets[e]:offsets[e + 1]];
                          None with (m, k) connectivity.
    element_connectivity  1-D zero-based node indices, or an (m, k) array of
                          one row per element for a mesh of one cell type
                          (meshio's blocks), whose offsets are then implied.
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
                          of their own (``message`` is then the sentence). A
                          library built without VTK (has_reference False)
                          checks the arguments all the same, then raises
                          StageFailureError, whose sentence says that it has
                          no reference function; ``out`` is left untouched.
    exact_serial          the old name of reference, still taken; giving both
                          with different truth values is a TypeError.
    cell_types            "tharnwick" (or None): element_types holds the codes
                          above; "vtk": VTK's cell type codes (5 triangle,
                          9 quad, 10 tetra, 12 hexahedron, 13 wedge,
                          14 pyramid; the corner orders are the same), any
                          other VTK code being refused with
                          UnusableElementTypeError naming the element.
    closest_points        True: also each node's nearest point of the
                          iso-line or iso-surface, and the element whose
                          piece of it holds that point.
    fields                nodal fields to carry off the interface: one (n,)
                          array, a (k, n) array of one row per field, or a
                          list, tuple or dict of (n,) arrays. Each is read
                          at every node's closest point, interpolated as the
                          interface point was (along the crossed edge, then
                          within the segment or triangle): a field linear
                          over the mesh comes back as its value there, and
                          a field constant on the interface as that constant
                          -- an extension velocity, constant along the
                          normals. The fields are not written.
    progress              None, or a callable taking the fraction of the call
                          done (a float within [0, 1], never decreasing, 0
                          first and 1 last on success), called on the calling
                          thread from inside the call, often enough to update
                          a display every tenth of a second and at most about
                          a thousand times. A true return value, or any
                          exception it raises, cancels the call: it raises
                          CancelledError (from that exception, which is its
                          ``__cause__``; a KeyboardInterrupt or SystemExit is
                          raised again as it is). Not with reference=True
                          (TypeError).
    keep_interface        True: the nodes of the elements that the iso value
                          crosses keep phi - iso, so that the result's
                          contour at 0 is phi's at iso (bit for bit where
                          phi - iso is exact, as with iso 0); the other
                          nodes get their distances. Near the interface the
                          result is then not a distance.
    keep_volume           True: one constant shifts every value inside the
                          clamp so that the volume (area in 2-D) below 0
                          equals phi's below iso to a relative 1e-12. With
                          keep_interface too, keep_interface decides and
                          nothing is shifted. Neither with reference=True
                          (TypeError); tharnwick.h says what both cost.

    Result: without closest_points and fields, a float64 array of shape (n,),
    positive where phi >= iso (a zero distance is +0.0 there) and negative
    below (-0.0). With either, a Reinitialized named tuple
    (distance, closest_points, nearest_elements, extended):

    distance              that array;
    closest_points        (n, 3) float64, or None when not asked for;
    nearest_elements      (n,) int32 element indices, or None when not asked for;
    extended              the extended fields in the form given (an (n,) or
                          (k, n) array, a list, a tuple, a dict with the same
                          keys), always new float64 arrays, or None without
                          fields.

    With max_distance > 0 a node at max_distance or farther has no closest
    point: NaN coordinates, element -1 and its own field values. Asking for
    the extras changes no distance, and they too are the same bits for every
    thread count. reference=True cannot give them (TypeError).

    Inputs of other dtypes or layouts (float32 or integer coordinates, int64
    indices, Fortran order, strided views, lists) are converted once to
    C-contiguous float64 / int32; integer indices outside the 32-bit range are
    refused with ValueError rather than wrapped. Python checks only what the
    library cannot: shapes, dtypes, ``out`` (which must not overlap fields
    either), the fields' shapes, and that every offset lies within
    element_connectivity. Everything else (finite values, offsets matching the
    element types, node indices in range, the dimension, a negative thread
    count) is the library's to judge, which answers with these exceptions,
    each with the library's line saying which check failed where:

    InvalidInputError (code 1), UnusableElementTypeError (2) and
    EmptyLevelSetError (3) leave ``out`` untouched. GeometryError (4, for
    instance a node so far away that its squared distance overflows) and
    StageFailureError (5) and CancelledError (6) may have written any part of
    ``out``: an in-place call has then lost part of phi.

    The call releases the GIL; calls on different threads are independent as
    long as they do not share ``out``.
    """
    use_reference = _reinitialize.use_reference(reference, exact_serial)
    return _reinitialize.reinitialize(
        _library, coords, element_types, element_offsets, element_connectivity, phi,
        iso, max_distance, threads, out, dimension, use_reference, cell_types,
        closest_points, fields, progress, keep_interface, keep_volume)


def from_meshio(mesh, phi="phi"):
    """The Mesh of a meshio.Mesh, ready for reinitialize().

    mesh: a meshio.Mesh, for instance from meshio.read("part.msh").
    phi:  the name of a point-data array (the default "phi"), an array of one
          value per point ((n,) or (n, 1)), or None for a Mesh without phi.

    The cells of the mesh's highest dimension are kept, in their blocks'
    order: "triangle" and "quad" (2-D), "tetra", "wedge", "hexahedron" and
    "pyramid" (3-D), wedges turned into the library's corner order. Cells of
    a lower dimension (the boundary triangles, lines and vertices that Gmsh
    files carry) are skipped and counted in the result's ``skipped_cells``.
    Every array is a copy; points of two columns get z = 0 in a mesh of 2-D
    cells and are refused with ValueError in one of 3-D cells.

    Raises UnusableElementTypeError (a ValueError) naming every cell type of
    the highest dimension that is not taken ("tetra10", "polygon", ...);
    ValueError for a missing point-data name, a phi of the wrong length, a
    mesh without points or without 2-D or 3-D cells, points of two columns
    with 3-D cells, or a cell using a point that does not exist; TypeError
    when mesh is no meshio mesh.
    """
    return _meshio.from_meshio(mesh, phi)


def from_vtk(dataset, phi="phi"):
    """The Mesh of a vtkUnstructuredGrid or vtkPolyData, ready for reinitialize().

    phi: the name of a one-component point-data array (the default "phi"),
    an array of one value per point, or None.

    An unstructured grid keeps its cells of the highest dimension among VTK's
    types 5 (triangle), 9 (quad), 10 (tetra), 12 (hexahedron), 13 (wedge)
    and 14 (pyramid); a poly-data keeps its polygons of 3 and 4 points. Cells
    of a lower dimension (vertices, lines, the boundary faces of a volume
    mesh) are skipped and counted in the result's ``skipped_cells``.

    No copy where the arrays allow: double-precision points and phi are
    views of the VTK arrays, and so are the offsets and the connectivity of
    a cell array in 32-bit storage (vtkCellArray.Use32BitStorage) when no
    cell is skipped. The views keep the VTK arrays alive; changing the
    dataset afterwards changes the Mesh.

    Raises UnusableElementTypeError naming the VTK types that are not taken
    (a voxel, a quadratic tetra, a polygon of 5 points, a triangle strip);
    ValueError for a missing array name, a phi of the wrong length or with
    several components, or an empty mesh; TypeError for any other object.
    """
    return _vtk.from_vtk(dataset, phi)


def reinitialize_mpi(comm, coords, element_types, element_offsets, element_connectivity, phi,
                     iso=0.0, max_distance=0.0, threads=0, out=None, dimension=None,
                     cell_types=None, closest_points=False, fields=None, progress=None,
                     keep_interface=False, keep_volume=False):
    """reinitialize() for a mesh partitioned over the ranks of an mpi4py communicator.

    Collective: every rank of comm calls it with its own part (its elements
    and the nodes they use, numbered from 0, in any of reinitialize()'s
    forms) and the same iso and max_distance, and gets for each of its nodes
    the signed distance to the level set of the whole mesh: what
    reinitialize() gives on the whole mesh, to 1e-12 of the mesh size. A
    rank may pass an empty part (no nodes, no elements). threads counts this
    rank's threads (0 = every hardware thread: set it with several ranks per
    machine). dimension None is agreed over the ranks from their types.

    The arguments of every rank are checked first and the ranks agree on the
    outcome, so a refusal on one rank raises on all of them, never leaving
    the others waiting: the same exception class on every rank, its message
    that of the lowest failing rank, as "rank 2: node 7: phi is not finite
    (nan)". The exceptions are reinitialize()'s; reference= has no
    distributed counterpart.

    closest_points and fields are reinitialize()'s, found on the whole
    mesh's interface, and every rank passes the same number of fields. With
    either, the result is a ReinitializedMPI named tuple (distance,
    closest_points, nearest_elements, extended, nearest_ranks): a nearest
    element is the index among the elements of the rank that owns it, and
    nearest_ranks ((n,) int32, with closest_points=True, else None) names
    that rank; -1 in both beyond the clamp.

    progress is reinitialize()'s, each rank's own callable (or None) told
    that rank's fraction; a cancel on any rank raises CancelledError on
    every rank, with the cancelling rank's line.

    keep_interface and keep_volume are reinitialize()'s, on the whole mesh:
    the volume is summed over the ranks, so with keep_volume every element
    must be passed by one rank only (a repeated element counts once per rank
    that passes it).

    Needs mpi4py and the companion library libtharnwick_mpi (found beside
    the core library, or where THARNWICK_MPI_LIBRARY points); without them
    this raises ImportError saying which is missing, while the rest of the
    package works.
    """
    return _mpi.reinitialize_mpi(
        _library, library_path, comm, coords, element_types, element_offsets,
        element_connectivity, phi, iso, max_distance, threads, out, dimension, cell_types,
        closest_points, fields, progress, keep_interface, keep_volume)


# Mesh.reinitialize() and Mesh.reinitialize_mpi() call these two, which hold
# the loaded library.
_mesh.bind(reinitialize, reinitialize_mpi)


def _surface_functions():
    if not _has_surface:
        raise NotImplementedError(f"{library_path} has no surface functions "
                                  f"(tharnwick_distance_to_surface): it predates them")
    return _library


def distance_to_surface(points, surface_points, faces, signed=None, max_distance=0.0, threads=0,
                        closest_points=False, nearest_faces=False, face_normals=False,
                        fields=None, dimension=None):
    """Returns the distance of every point to a surface of vertices and faces.

    points          (n, 3) or (n, 2) coordinates (the latter for 2-D, z = 0).
    surface_points  (v, 3) or (v, 2) vertex coordinates.
    faces           an (m, k) index array (k = 2: segments, 2-D; 3: triangles;
                    4: quadrilaterals), a list of index sequences (triangles
                    and quadrilaterals mixed), or a tuple (offsets, connectivity)
                    of two 1-D numpy arrays.
    signed          None (unsigned, the default); "pseudonormal" (closed,
                    consistently oriented surfaces, sharp edges included); or
                    "winding" (the generalized winding number: open surfaces,
                    duplicated and flipped faces, soups). Negative inside,
                    outside being where the faces' normals point.
    max_distance    > 0: results clamped to [-max_distance, max_distance].
    threads         0 = one per hardware thread; results are the same bits
                    for every count.
    closest_points, nearest_faces, face_normals: True to have them too;
    fields          (v,) or (k, v) vertex values to read at the closest points.
    dimension       2 or 3; None: 2 when every face is a segment.

    Result: the (n,) float64 distances, or with any output asked for a
    SurfaceDistance (distance, closest_points, nearest_faces, face_normals,
    extended), None for what was not asked. Points at the clamp or beyond
    have NaN closest points, normals and fields and face -1.
    Raises the library's errors as reinitialize() does (InvalidInputError
    with its line, such as "face 3: vertex index 9 is out of range (8 vertices)").
    """
    return _surface.distance_to_surface(_surface_functions(), points, surface_points, faces,
                                        signed, max_distance, threads, closest_points,
                                        nearest_faces, face_normals, fields, dimension)


def distance_to_surface_mpi(comm, points, surface_points, faces, signed=None, max_distance=0.0,
                            threads=0, closest_points=False, nearest_faces=False,
                            face_normals=False, fields=None, dimension=None):
    """distance_to_surface() for points and faces spread over the ranks of an mpi4py
    communicator.

    Collective: every rank of comm calls it with its own points and its own
    faces (over its own surface_points, numbered from 0), in any
    distribution, and the same max_distance and signed; the surface is the union of
    every rank's faces. A rank may pass no points ((0, 3)) and no faces, but
    some rank must pass a face. Each rank gets, for each of its points,
    distance_to_surface()'s results on every rank's points and faces
    together, bit for bit: the distance, and on request the closest point,
    the nearest face and its normal. Faces are numbered in rank order: a
    nearest face is its index on its rank plus the face counts of the ranks
    below. threads counts this rank's threads. dimension None is agreed over
    the ranks from their faces.

    signed= is None or "pseudonormal", the same on every rank: the
    pseudonormals are summed over every rank's faces, so the signs are
    distance_to_surface()'s too. "winding" and fields= are refused with
    InvalidInputError on every rank (the winding number's side near 1/2 is
    the one-process tree's approximation, which the ranks' own trees would
    not sum to; fields need the vertex values of the faces that travel).

    A refusal on one rank raises on all of them, as reinitialize_mpi()
    does: the same exception class on every rank, its message that of the
    lowest failing rank ("rank 1: point 3: coordinate y is not finite
    (nan)"). Needs mpi4py and the companion library libtharnwick_mpi, as
    reinitialize_mpi() does.
    """
    return _surface.distance_to_surface_mpi(
        _surface_functions(), library_path, comm, points, surface_points, faces, signed,
        max_distance, threads, closest_points, nearest_faces, face_normals, fields, dimension)


def wall_faces(mesh, names=None, element_types=None, element_offsets=None,
               element_connectivity=None, element_tags=None, wall_tags=None):
    """The wall faces of a volume mesh, as a Surface (points, offsets, connectivity,
    elements) to pass to distance_to_surface(points, s.points, s.faces).

    A meshio mesh: every boundary face (faces of one cell only) without names;
    with names (a str or a list), each name's cell set or Gmsh physical group:
    its faces as they are when it holds boundary cells (triangles, quads,
    lines), the boundary of its region when it holds volume cells.

    Or the library's flat arrays: wall_faces(coords, element_types=...,
    element_offsets=..., element_connectivity=..., element_tags=None,
    wall_tags=None), the faces belonging to one element only, or with tags
    to exactly one element whose tag is among wall_tags. Faces point out of
    their elements.
    """
    library = _surface_functions()
    if element_types is not None:
        return _surface.wall_faces_of_arrays(library, mesh, element_types, element_offsets,
                                             element_connectivity, element_tags, wall_tags)
    return _surface.wall_faces(library, mesh, names)
