"""The Mesh record and its methods, and read_mesh(): the library's reader
through its C handle, copied into numpy arrays.

Mesh.to_meshio() is here with the record; from_meshio() and from_vtk() (in
_meshio and _vtk) build on it. Mesh.reinitialize() and Mesh.reinitialize_mpi()
call the package's functions of those names, which the package hands over
with bind() once it has loaded the library.
"""

import ctypes
import os
from typing import NamedTuple, Optional

import numpy as np

from . import _cells
from ._errors import MeshFileError, UnusableElementTypeError

_MESSAGE_SIZE = 1024

# The package's reinitialize() and reinitialize_mpi(), set by bind().
_package_functions = {}


def bind(reinitialize, reinitialize_mpi):
    """Gives Mesh.reinitialize() and Mesh.reinitialize_mpi() the package's
    functions, which hold the loaded library."""
    _package_functions.update(reinitialize=reinitialize, reinitialize_mpi=reinitialize_mpi)


class _MeshFields(NamedTuple):
    dimension: int
    coords: np.ndarray
    phi: Optional[np.ndarray]
    element_types: np.ndarray
    element_offsets: np.ndarray
    element_connectivity: np.ndarray


class Mesh(_MeshFields):
    """A mesh in the layout that reinitialize() takes.

    dimension             2 or 3.
    coords                (n, 3) float64: x, y, z per node (z also in 2-D).
                          A record made by hand may hold (n, 2) coordinates
                          for z = 0 when its cells are 2-D; with any 3-D
                          cell they are refused with ValueError.
    phi                   (n,) float64 level-set values, or None when there
                          are none.
    element_types         (m,) int32 type codes (TRIANGLE ... PYRAMID).
    element_offsets       (m + 1,) int32 starting at 0: element e owns
                          element_connectivity[offsets[e]:offsets[e + 1]].
    element_connectivity  (offsets[-1],) int32 zero-based node indices.

    A named tuple, so it also unpacks:
    ``dimension, coords, phi, types, offsets, connectivity = read_mesh(path)``.
    From read_mesh() and from_meshio() every array is a fresh, writeable,
    C-contiguous copy owned by Python; from_vtk() gives views of the VTK
    arrays where their layout allows.

    ``skipped_cells`` (not a field) counts the cells that from_meshio() and
    from_vtk() left out for being of a lower dimension, by cell type name,
    for instance ``{"triangle": 96, "line": 12, "vertex": 8}``; empty
    otherwise.
    """

    def __new__(cls, dimension, coords, phi, element_types, element_offsets,
                element_connectivity):
        try:
            shape = np.shape(coords)
        except ValueError:  # ragged: reinitialize() names what is wrong
            shape = ()
        if len(shape) == 2 and shape[1] == 2:
            refusal = _cells.planar_refusal("coords", shape[0], element_types)
            if refusal is not None:
                raise refusal
        return super().__new__(cls, dimension, coords, phi, element_types, element_offsets,
                               element_connectivity)

    @property
    def skipped_cells(self):
        # A tuple subclass without __slots__ has an instance dictionary, which
        # holds the counts of the meshes that from_meshio() and from_vtk() make.
        return dict(self.__dict__.get("_skipped_cells", {}))

    @property
    def node_count(self):
        return self.coords.shape[0]

    @property
    def element_count(self):
        return self.element_types.shape[0]

    def _phi_or(self, phi):
        if phi is None:
            if self.phi is None:
                raise ValueError("this mesh has no phi values: pass phi")
            return self.phi
        return phi

    def reinitialize(self, phi=None, **options):
        """reinitialize() on this mesh, with its own phi unless another is given.

        The dimension is the mesh's unless ``dimension=`` is passed; the other
        keywords (iso, max_distance, threads, out, reference, closest_points,
        fields) are reinitialize()'s.
        """
        reinitialize = _package_functions["reinitialize"]
        options.setdefault("dimension", self.dimension)
        return reinitialize(self.coords, self.element_types, self.element_offsets,
                            self.element_connectivity, self._phi_or(phi), **options)

    def reinitialize_mpi(self, comm, phi=None, **options):
        """reinitialize_mpi() on this rank's part of a mesh, as reinitialize() does."""
        reinitialize_mpi = _package_functions["reinitialize_mpi"]
        options.setdefault("dimension", self.dimension)
        return reinitialize_mpi(comm, self.coords, self.element_types, self.element_offsets,
                                self.element_connectivity, self._phi_or(phi), **options)

    def to_meshio(self, point_data=None):
        """A meshio.Mesh of the same nodes and elements.

        Consecutive elements of one type make one cell block, named as meshio
        names them (wedges in meshio's corner order); phi, when the mesh has
        it, becomes the point data "phi", and point_data (a dict of arrays of
        one value per node) adds more, for instance a result to write out.
        Needs meshio.
        """
        import meshio

        types = np.asarray(self.element_types)
        offsets = np.asarray(self.element_offsets)
        connectivity = np.asarray(self.element_connectivity)
        cells = []
        # One block per run of equal types, so that the element order is kept.
        starts = np.flatnonzero(np.diff(types)) + 1
        for begin, end in zip(np.concatenate([[0], starts]),
                              np.concatenate([starts, [types.size]])):
            if end == begin:
                continue
            code = int(types[begin])
            if code not in _cells.LIBRARY_TYPES:
                raise UnusableElementTypeError(f"element {begin}: type code {code} has no "
                                               f"meshio cell type")
            name, nodes, _ = _cells.LIBRARY_TYPES[code]
            block = connectivity[offsets[begin]:offsets[end]].reshape(end - begin, nodes)
            cells.append((name, _cells.meshio_order(code, block).astype(np.int64)))
        data = {} if self.phi is None else {"phi": np.array(self.phi)}
        data.update({name: np.asarray(values) for name, values in (point_data or {}).items()})
        return meshio.Mesh(np.array(self.coords), cells, point_data=data)


def with_skipped_cells(mesh, counts):
    """mesh, now telling how many cells of each type were left out."""
    mesh.__dict__["_skipped_cells"] = dict(counts)
    return mesh


def _copy(pointer, count, dtype):
    if count <= 0:
        return np.zeros(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer, shape=(count,)).astype(dtype, copy=True)


def read_mesh(library, path):
    name = os.fspath(path)
    encoded = os.fsencode(name)
    if b"\0" in encoded:
        # ctypes would silently pass only the part before the NUL.
        raise ValueError(f"the mesh file path contains a NUL character: {name!r}")

    handle = ctypes.c_void_p()
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    if not library.tharnwick_mesh_read(encoded, ctypes.byref(handle), message, _MESSAGE_SIZE):
        text = message.value.decode("utf-8", errors="backslashreplace")
        raise MeshFileError(text, path)
    try:
        n = library.tharnwick_mesh_node_count(handle)
        m = library.tharnwick_mesh_element_count(handle)
        k = library.tharnwick_mesh_connectivity_size(handle)
        phi_pointer = library.tharnwick_mesh_node_phi(handle)
        return Mesh(
            dimension=int(library.tharnwick_mesh_dimension(handle)),
            coords=_copy(library.tharnwick_mesh_node_coords(handle), 3 * n,
                         np.float64).reshape(n, 3),
            phi=_copy(phi_pointer, n, np.float64) if phi_pointer else None,
            element_types=_copy(library.tharnwick_mesh_element_types(handle), m, np.int32),
            element_offsets=_copy(library.tharnwick_mesh_element_offsets(handle), m + 1,
                                  np.int32),
            element_connectivity=_copy(library.tharnwick_mesh_element_connectivity(handle),
                                       k, np.int32),
        )
    finally:
        library.tharnwick_mesh_free(handle)
