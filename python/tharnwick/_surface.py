"""distance_to_surface() and wall_faces(): the library's tharnwick_surface.h for numpy.

distance_to_surface measures any points against a surface of vertices and
faces (segments in 2-D, triangles and quadrilaterals in 3-D); wall_faces
gives the boundary faces of a volume mesh (of all of it, or of the region of
some element tags) in that form, and takes meshio meshes by their cell sets
and Gmsh physical names.
"""

import ctypes
from typing import NamedTuple, Optional

import numpy as np

from . import _cells
from ._arrays import INT_MAX, check_count
from ._errors import ReinitializationError

_MESSAGE_SIZE = 512

_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_int_p = ctypes.POINTER(ctypes.c_int)


class _SurfaceOptions(ctypes.Structure):
    """tharnwick_surface_options, field for field as the header lays it out."""

    _fields_ = [("struct_size", ctypes.c_size_t), ("thread_count", ctypes.c_int),
                ("sign", ctypes.c_int),
                ("message", ctypes.POINTER(ctypes.c_char)), ("message_size", ctypes.c_size_t),
                ("closest_points", _c_double_p), ("nearest_faces", _c_int_p),
                ("face_normals", _c_double_p), ("field_count", ctypes.c_int),
                ("vertex_fields", _c_double_p), ("extended_fields", _c_double_p)]


_PROTOTYPES = {
    "tharnwick_surface_options_init_size": (
        None, [ctypes.POINTER(_SurfaceOptions), ctypes.c_size_t]),
    "tharnwick_distance_to_surface": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.c_int, _c_double_p, ctypes.c_int, _c_double_p, ctypes.c_int,
         _c_int_p, _c_int_p, ctypes.c_double, _c_double_p, ctypes.POINTER(_SurfaceOptions)]),
    "tharnwick_wall_faces": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.c_int, _c_double_p, ctypes.c_int, _c_int_p, _c_int_p, _c_int_p,
         _c_int_p, ctypes.c_int, _c_int_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p,
         ctypes.c_char_p, ctypes.c_size_t]),
}

# signed= -> the library's sign code.
SIGNS = {None: 0, False: 0, "none": 0, "pseudonormal": 1, "winding": 2, "winding_number": 2}


def bind(library):
    """Declares the surface functions on the loaded library; False when it lacks them
    (an older library), and the functions then raise NotImplementedError."""
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(library, name, None)
        if function is None:
            return False
        function.restype = restype
        function.argtypes = argtypes
    return True


class SurfaceDistance(NamedTuple):
    """distance_to_surface()'s results when more than the distance is asked for."""

    distance: np.ndarray
    closest_points: Optional[np.ndarray]
    nearest_faces: Optional[np.ndarray]
    face_normals: Optional[np.ndarray]
    extended: Optional[np.ndarray]


class Surface(NamedTuple):
    """Faces in distance_to_surface()'s form: points (n, 3), offsets (m + 1,), connectivity,
    and the element (or meshio cell, in meshio's order) each face came from."""

    points: np.ndarray
    offsets: np.ndarray
    connectivity: np.ndarray
    elements: np.ndarray

    @property
    def faces(self):
        return (self.offsets, self.connectivity)


def _coords(value, name, dimension=None):
    array = np.asarray(value, dtype=np.float64)
    if array.ndim != 2 or array.shape[1] not in (2, 3):
        raise ValueError(f"{name} must be (n, 3) or (n, 2) coordinates, got shape {array.shape}")
    check_count(array.shape[0], f"{name} holds", "points", INT_MAX)
    if array.shape[1] == 2:
        if dimension == 3:
            raise ValueError(f"{name} has two coordinates a point, but the faces are 3-D")
        padded = np.zeros((array.shape[0], 3))
        padded[:, :2] = array
        return padded
    return np.require(array, dtype=np.float64, requirements="CA")


def _int32(value, name):
    array = np.asarray(value)
    if array.size == 0:
        return np.zeros(array.shape, dtype=np.int32)
    if array.dtype.kind not in "iu":
        raise ValueError(f"{name} must hold integers, got dtype {array.dtype}")
    if array.min() < -2 ** 31 or array.max() > INT_MAX:
        raise ValueError(f"{name} holds values outside the 32-bit range the library takes")
    return np.require(array, dtype=np.int32, requirements="CA")


def _faces(faces):
    """(offsets, connectivity) from an (m, k) array, a list of index sequences or a pair."""
    if (isinstance(faces, tuple) and len(faces) == 2 and
            all(isinstance(part, np.ndarray) and part.ndim == 1 for part in faces)):
        # (offsets, connectivity): two 1-D arrays (a tuple of two faces is a list of faces).
        offsets, connectivity = (_int32(part, name).reshape(-1)
                                 for part, name in zip(faces, ("face offsets", "face connectivity")))
        return offsets, connectivity
    if isinstance(faces, np.ndarray) or (isinstance(faces, list) and faces and
                                         len({len(f) for f in faces}) == 1):
        block = _int32(faces, "faces")
        if block.ndim != 2:
            raise ValueError(f"faces must be an (m, k) array, got shape {block.shape}")
        offsets = np.arange(block.shape[0] + 1, dtype=np.int32) * block.shape[1]
        return offsets, np.ascontiguousarray(block.reshape(-1))
    sizes = [len(face) for face in faces]
    offsets = np.zeros(len(sizes) + 1, dtype=np.int32)
    offsets[1:] = np.cumsum(sizes)
    connectivity = _int32([v for face in faces for v in face], "faces").reshape(-1)
    return offsets, connectivity


def _raise_for(code, message):
    if code != 0:
        text = message.value.decode("utf-8", errors="backslashreplace")
        raise ReinitializationError.from_code(code, text or None)


class _SurfaceCall:
    """One call's converted arrays, its outputs and its options record: what the C
    function reads and writes, kept alive until it returns."""

    def __init__(self, library, points, vertices, offsets, connectivity, signed, max_distance,
                 threads, closest_points, nearest_faces, face_normals, fields):
        self.points, self.vertices = points, vertices
        self.offsets, self.connectivity = offsets, connectivity
        self.max_distance = float(max_distance)
        n = points.shape[0]
        self.distance = np.empty(n)
        self.message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        options = _SurfaceOptions()
        library.tharnwick_surface_options_init_size(ctypes.byref(options), ctypes.sizeof(options))
        options.thread_count = threads
        options.sign = SIGNS[signed]
        options.message = ctypes.cast(self.message, ctypes.POINTER(ctypes.c_char))
        options.message_size = _MESSAGE_SIZE

        def buffer(shape, dtype, wanted):
            return np.empty(shape, dtype=dtype) if wanted else None

        self.closest = buffer((n, 3), np.float64, closest_points)
        self.nearest = buffer(n, np.int32, nearest_faces)
        self.normals = buffer((n, 3), np.float64, face_normals)
        if self.closest is not None:
            options.closest_points = self.closest.ctypes.data_as(_c_double_p)
        if self.nearest is not None:
            options.nearest_faces = self.nearest.ctypes.data_as(_c_int_p)
        if self.normals is not None:
            options.face_normals = self.normals.ctypes.data_as(_c_double_p)
        self.extended = self.values = None
        self.single_field = False
        if fields is not None:
            values = np.asarray(fields, dtype=np.float64)
            self.single_field = values.ndim == 1
            values = np.ascontiguousarray(np.atleast_2d(values))
            if values.ndim != 2 or values.shape[1] != vertices.shape[0]:
                raise ValueError(f"fields must be (k, {vertices.shape[0]}) values, one row per "
                                 f"field of the surface's vertices, got shape {values.shape}")
            self.values = values
            self.extended = np.empty((values.shape[0], n))
            options.field_count = values.shape[0]
            options.vertex_fields = values.ctypes.data_as(_c_double_p)
            options.extended_fields = self.extended.ctypes.data_as(_c_double_p)
        self.options = options

    def c_arguments(self, dimension):
        """The C function's arguments after the communicator, up to the options."""
        return (dimension, self.points.shape[0], self.points.ctypes.data_as(_c_double_p),
                self.vertices.shape[0], self.vertices.ctypes.data_as(_c_double_p),
                self.offsets.shape[0] - 1, self.offsets.ctypes.data_as(_c_int_p),
                self.connectivity.ctypes.data_as(_c_int_p), self.max_distance,
                self.distance.ctypes.data_as(_c_double_p), ctypes.byref(self.options))

    def results(self):
        if (self.closest is None and self.nearest is None and self.normals is None and
                self.extended is None):
            return self.distance
        extended = self.extended
        if extended is not None and self.single_field:
            extended = extended[0]
        return SurfaceDistance(self.distance, self.closest, self.nearest, self.normals, extended)


def _check_signed(signed):
    if signed not in SIGNS:
        raise ValueError(f"signed must be None, 'pseudonormal' or 'winding', got {signed!r}")


def _face_dimension(offsets):
    """2 when the faces are all segments, 3 when they are not, None without faces."""
    sizes = np.diff(offsets)
    if sizes.size == 0:
        return None
    return 2 if np.all(sizes == 2) else 3


def distance_to_surface(library, points, surface_points, faces, signed=None, max_distance=0.0,
                        threads=0, closest_points=False, nearest_faces=False,
                        face_normals=False, fields=None, dimension=None):
    _check_signed(signed)
    offsets, connectivity = _faces(faces)
    if dimension is None:
        dimension = _face_dimension(offsets) or 3
    call = _SurfaceCall(library, _coords(points, "points", dimension),
                        _coords(surface_points, "surface_points", dimension), offsets,
                        connectivity, signed, max_distance, threads, closest_points,
                        nearest_faces, face_normals, fields)
    code = library.tharnwick_distance_to_surface(*call.c_arguments(dimension))
    _raise_for(code, call.message)
    return call.results()


# The companion library's tharnwick_distance_to_surface_mpi with its
# prototype, once loaded.
_mpi_function = None


def _load_mpi_function(MPI, core_path):
    global _mpi_function
    if _mpi_function is None:
        from . import _loader, _mpi
        companion, path = _loader.load_mpi(core_path)
        name = "tharnwick_distance_to_surface_mpi"
        function = getattr(companion, name, None)
        if function is None:
            raise ImportError(f"{path} does not export {name}: it predates the distance to a "
                              f"surface over MPI")
        function.restype = ctypes.c_int
        function.argtypes = [_mpi._comm_type(MPI)] + _PROTOTYPES[
            "tharnwick_distance_to_surface"][1]
        _mpi_function = function
    return _mpi_function


def distance_to_surface_mpi(library, core_path, comm, points, surface_points, faces,
                            signed=None, max_distance=0.0, threads=0, closest_points=False,
                            nearest_faces=False, face_normals=False, fields=None,
                            dimension=None):
    from . import _mpi
    try:
        from mpi4py import MPI
    except ImportError as error:
        raise ImportError(
            f"distance_to_surface_mpi needs mpi4py (Debian's python3-mpi4py), built against the "
            f"MPI that libtharnwick_mpi uses: {error}") from None
    if not isinstance(comm, MPI.Comm):
        raise TypeError(f"comm must be an mpi4py communicator (mpi4py.MPI.Comm), "
                        f"got {type(comm).__name__}")
    function = _load_mpi_function(MPI, core_path)
    # The C function refuses an unusable communicator on each rank without
    # communicating, and so does the binding: there is no collective
    # operation to agree by.
    usable = _mpi._communicator_usable(MPI, comm)

    def agree(error):
        """Raises on every rank what any rank raised, the lowest rank's first."""
        if not usable:
            if error is not None:
                raise error
            return
        for rank, report in enumerate(comm.allgather(_mpi._report(error))):
            if report is not None:
                raise _mpi._rank_error(rank, report) from error

    # First the faces, whose sizes give the dimension (a rank without faces
    # takes the others'); then the arrays of that dimension. Each step's
    # refusal is told to every rank before any of them raises.
    error, offsets, connectivity, hint = None, None, None, dimension
    try:
        _check_signed(signed)
        offsets, connectivity = _faces(faces)
        if hint is None:
            hint = _face_dimension(offsets)
    except Exception as caught:
        error = caught
    if usable:
        reports = comm.allgather((_mpi._report(error), hint))
        for rank, (report, _) in enumerate(reports):
            if report is not None:
                raise _mpi._rank_error(rank, report) from error
        if dimension is None:
            dimension = _mpi._agreed_dimension([h for _, h in reports])
    else:
        if error is not None:
            raise error
        if dimension is None:
            dimension = hint or 3
    call = None
    try:
        call = _SurfaceCall(library, _coords(points, "points", dimension),
                            _coords(surface_points, "surface_points", dimension), offsets,
                            connectivity, signed, max_distance, threads, closest_points,
                            nearest_faces, face_normals, fields)
    except Exception as caught:
        error = caught
    agree(error)
    code = function(MPI._handleof(comm), *call.c_arguments(dimension))
    _raise_for(code, call.message)
    return call.results()


def wall_faces_of_arrays(library, coords, element_types, element_offsets, element_connectivity,
                         element_tags=None, wall_tags=None, dimension=None):
    """The C function on the library's flat arrays: a Surface."""
    coords = _coords(coords, "coords")
    types = _int32(element_types, "element_types").reshape(-1)
    offsets = _int32(element_offsets, "element_offsets").reshape(-1)
    connectivity = _int32(element_connectivity, "element_connectivity").reshape(-1)
    if dimension is None:
        dimension = 2 if types.size and np.all(np.isin(types, (1, 2))) else 3
    tags = wanted = None
    if element_tags is not None:
        tags = _int32(element_tags, "element_tags").reshape(-1)
        if tags.shape[0] != types.shape[0]:
            raise ValueError(f"element_tags holds {tags.shape[0]} tags for {types.shape[0]} elements")
        wanted = _int32(list(wall_tags or []), "wall_tags").reshape(-1)
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    face_count, size = ctypes.c_int(), ctypes.c_int()

    def pointer(array):
        return None if array is None else array.ctypes.data_as(_c_int_p)

    def call(face_offsets, face_connectivity, face_elements):
        code = library.tharnwick_wall_faces(
            dimension, coords.shape[0], coords.ctypes.data_as(_c_double_p), types.shape[0],
            pointer(types), pointer(offsets), pointer(connectivity), pointer(tags),
            0 if wanted is None else wanted.shape[0], pointer(wanted), ctypes.byref(face_count),
            ctypes.byref(size), pointer(face_offsets), pointer(face_connectivity),
            pointer(face_elements), message, _MESSAGE_SIZE)
        _raise_for(code, message)

    call(None, None, None)
    face_offsets = np.empty(face_count.value + 1, dtype=np.int32)
    face_connectivity = np.empty(max(size.value, 1), dtype=np.int32)
    face_elements = np.empty(max(face_count.value, 1), dtype=np.int32)
    call(face_offsets, face_connectivity, face_elements)
    return Surface(coords, face_offsets, face_connectivity[:size.value],
                   face_elements[:face_count.value])


def _physical_tags(mesh, block_index):
    data = getattr(mesh, "cell_data", None) or {}
    for key in ("gmsh:physical", "CellEntityIds"):
        if key in data:
            return np.asarray(data[key][block_index]).reshape(-1)
    return None


def wall_faces(library, mesh, names=None):
    """Wall faces of a meshio mesh: every boundary face without names; with names
    (a str or a list of them), for each name the faces of its cell set or Gmsh
    physical group: faces as they are when the group holds faces (cells one
    dimension below the mesh's), and the boundary of the region when it holds
    volume cells."""
    from ._meshio import from_meshio

    flat = from_meshio(mesh, phi=None)
    if names is None:
        return wall_faces_of_arrays(library, flat.coords, flat.element_types,
                                    flat.element_offsets, flat.element_connectivity,
                                    dimension=flat.dimension)
    if isinstance(names, str):
        names = [names]
    field_data = getattr(mesh, "field_data", None) or {}
    cell_sets = getattr(mesh, "cell_sets", None) or {}
    face_blocks, volume_selected = [], None
    # The volume cells in from_meshio's order, block by block.
    volume_blocks = [k for k, block in enumerate(mesh.cells)
                     if block.type in _cells.MESHIO_TO_LIBRARY and
                     _cells.LIBRARY_TYPES[_cells.MESHIO_TO_LIBRARY[block.type]][2] == flat.dimension]
    starts = np.cumsum([0] + [len(mesh.cells[k].data) for k in volume_blocks])
    for name in names:
        per_block = []
        if name in cell_sets:
            per_block = [np.asarray(ids, dtype=np.int64).reshape(-1) for ids in cell_sets[name]]
        elif name in field_data:
            tag = int(np.asarray(field_data[name]).reshape(-1)[0])
            for k in range(len(mesh.cells)):
                tags = _physical_tags(mesh, k)
                per_block.append(np.nonzero(tags == tag)[0] if tags is not None else
                                 np.zeros(0, dtype=np.int64))
        else:
            known = ", ".join(sorted(set(cell_sets) | set(field_data))) or "none"
            raise ValueError(f"the mesh has no cell set or physical group named {name!r} "
                             f"(it has: {known})")
        for k, ids in enumerate(per_block):
            if ids.size == 0:
                continue
            block = mesh.cells[k]
            if k in volume_blocks:
                if volume_selected is None:
                    volume_selected = np.zeros(flat.element_types.shape[0], dtype=np.int32)
                volume_selected[starts[volume_blocks.index(k)] + ids] = 1
            else:
                face_blocks.append(np.asarray(block.data)[ids])
    pieces = []
    if volume_selected is not None:
        region = wall_faces_of_arrays(library, flat.coords, flat.element_types,
                                      flat.element_offsets, flat.element_connectivity,
                                      element_tags=volume_selected, wall_tags=[1],
                                      dimension=flat.dimension)
        pieces.append([region.connectivity[region.offsets[f]:region.offsets[f + 1]]
                       for f in range(region.offsets.shape[0] - 1)])
    for block in face_blocks:
        pieces.append(list(block))
    faces = [np.asarray(face) for piece in pieces for face in piece]
    offsets = np.zeros(len(faces) + 1, dtype=np.int32)
    offsets[1:] = np.cumsum([face.size for face in faces])
    connectivity = (np.concatenate(faces).astype(np.int32) if faces
                    else np.zeros(0, dtype=np.int32))
    return Surface(flat.coords, offsets, connectivity, np.full(len(faces), -1, dtype=np.int32))
