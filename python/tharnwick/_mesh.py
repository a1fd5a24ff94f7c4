"""read_mesh(): the library's reader through its C handle, copied into numpy arrays."""

import ctypes
import os
from typing import NamedTuple, Optional

import numpy as np

from ._errors import MeshFileError

_MESSAGE_SIZE = 1024


class Mesh(NamedTuple):
    """A mesh file's contents in the layout that reinitialize() takes.

    dimension             2 or 3, as the file declares.
    coords                (n, 3) float64: x, y, z per node (z also in 2-D).
    phi                   (n,) float64 level-set values, or None when the file
                          has none.
    element_types         (m,) int32 type codes (TRIANGLE ... PYRAMID).
    element_offsets       (m + 1,) int32 starting at 0: element e owns
                          element_connectivity[offsets[e]:offsets[e + 1]].
    element_connectivity  (offsets[-1],) int32 zero-based node indices.

    A named tuple, so it also unpacks:
    ``dimension, coords, phi, types, offsets, connectivity = read_mesh(path)``.
    Every array is a fresh, writeable, C-contiguous copy owned by Python.
    """

    dimension: int
    coords: np.ndarray
    phi: Optional[np.ndarray]
    element_types: np.ndarray
    element_offsets: np.ndarray
    element_connectivity: np.ndarray

    @property
    def node_count(self):
        return self.coords.shape[0]

    @property
    def element_count(self):
        return self.element_types.shape[0]

    def reinitialize(self, phi=None, **options):
        """reinitialize() on this mesh, with its own phi unless another is given.

        The dimension is the file's unless ``dimension=`` is passed; the other
        keywords (iso, max_distance, threads, out, reference) are
        reinitialize()'s.
        """
        from . import reinitialize

        if phi is None:
            if self.phi is None:
                raise ValueError("this mesh has no phi values: pass phi")
            phi = self.phi
        options.setdefault("dimension", self.dimension)
        return reinitialize(self.coords, self.element_types, self.element_offsets,
                            self.element_connectivity, phi, **options)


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
