"""Plans: the mesh handed to the library once, then reinitialize() step after step."""

import ctypes

import numpy as np

from . import _reinitialize as _r
from ._arrays import padded_points


def plan_mesh_arrays(coords, element_types, element_offsets, element_connectivity, dimension,
                     cell_types, usage):
    """A plan's mesh from a Mesh or the flat arrays: its own copies of the three
    element arrays (the library reads them for the plan's whole life), the
    coordinates as the library takes them, and the dimension given (None when
    not given and the mesh does not say). usage is the TypeError's text."""
    if element_types is None and hasattr(coords, "element_connectivity"):
        mesh = coords
        coords, element_types = mesh.coords, mesh.element_types
        element_offsets, element_connectivity = mesh.element_offsets, mesh.element_connectivity
        if dimension is None:
            dimension = mesh.dimension
    elif element_types is None or element_connectivity is None:
        raise TypeError(usage)
    types_c, offsets_c, connectivity_c = _r._cell_arrays(
        element_types, element_offsets, element_connectivity, cell_types)
    types = np.array(types_c, dtype=np.int32, copy=True)
    offsets = np.array(offsets_c, dtype=np.int32, copy=True)
    connectivity = np.array(connectivity_c, dtype=np.int32, copy=True)
    coords_c = padded_points(_r._coords_array(coords), "coords", types)
    return types, offsets, connectivity, coords_c, dimension


def plan_options(library, threads, message, extras=None, progress=None, keeping=(0, 0)):
    """The options record of a plan call."""
    call = _r.Call(None, None, None, None, None, 0.0, 0.0, threads, None, None, extras)
    return _r.options_for(library, call, message, progress, keeping)


def step_call(node_count, phi, iso, max_distance, threads, out, closest_points, fields,
              distributed):
    """A step's arguments, converted and checked as reinitialize() checks them;
    out may be phi itself."""
    phi_c = _r._real_array(phi, "phi", f"({node_count},)")
    if phi_c.shape != (node_count,):
        raise ValueError(f"phi must have shape ({node_count},) to match the plan's nodes, "
                         f"got shape {phi_c.shape}")
    phi_c = np.require(phi_c, dtype=np.float64, requirements="CA")
    iso = _r._c_double(iso, "iso")
    max_distance = _r._c_double(max_distance, "max_distance")
    threads = _r._c_int(threads, "threads")
    extras = _r.prepare_extras(node_count, closest_points, fields, distributed)
    if out is None:
        out = np.empty(node_count, dtype=np.float64)
    else:
        _r._check_out(out, node_count)
        if extras is not None and extras.fields is not None and \
                np.may_share_memory(out, extras.fields):
            raise ValueError("out must not overlap fields")
        if np.may_share_memory(out, phi_c) and out.ctypes.data != phi_c.ctypes.data:
            raise ValueError("out overlaps phi without being phi itself")
    return _r.Call(None, None, None, None, phi_c, iso, max_distance, threads, out, None, extras)


def moved_coords(coords, types, node_count):
    """New coordinates for a plan's nodes, as the library takes them."""
    coords_c = padded_points(_r._coords_array(coords), "coords", types)
    if coords_c.shape[0] != node_count:
        raise ValueError(f"coords must have {node_count} rows, one per node of the "
                         f"plan, got {coords_c.shape[0]}")
    return coords_c


class Plan:
    """A plan for a solver that reinitializes every time step on the same mesh.

    Plan(mesh) takes a Mesh (read_mesh(), from_meshio(), from_vtk()), or the
    flat arrays as reinitialize() takes them: Plan(coords, element_types,
    element_offsets, element_connectivity, dimension=None, threads=0,
    cell_types=None). The library checks the mesh once, here (the same
    errors as reinitialize()); each plan.reinitialize(phi, ...) then gives
    exactly what tharnwick.reinitialize() gives on the same mesh, bit for
    bit, at the cost of what changed since the step before.

    The plan keeps its own copies of the arrays, so the caller's may change
    or go. Use it as a context manager, or call close(), to free the
    library's plan at once; a closed plan refuses further calls with
    ValueError. One call at a time on a plan; plans are independent.
    """

    def __init__(self, coords, element_types=None, element_offsets=None,
                 element_connectivity=None, dimension=None, threads=0, cell_types=None):
        from . import _library
        self._library = _library
        self._handle = None
        (self._types, self._offsets, self._connectivity, coords_c,
         dimension) = plan_mesh_arrays(
            coords, element_types, element_offsets, element_connectivity, dimension, cell_types,
            "Plan takes a mesh, or coords, element_types, element_offsets and "
            "element_connectivity")
        self._node_count = coords_c.shape[0]
        self._dimension = (_r.infer_dimension(self._types) if dimension is None
                           else _r._c_int(dimension, "dimension"))
        threads = _r._c_int(threads, "threads")
        message = ctypes.create_string_buffer(_r._MESSAGE_SIZE)
        options = self._options(threads, message)
        handle = ctypes.c_void_p()
        code = _library.tharnwick_plan_create(
            self._dimension, self._node_count, coords_c.ctypes.data_as(_r._c_double_p),
            self._types.shape[0], self._types.ctypes.data_as(_r._c_int_p),
            self._offsets.ctypes.data_as(_r._c_int_p),
            self._connectivity.ctypes.data_as(_r._c_int_p), ctypes.byref(options),
            ctypes.byref(handle))
        _r.raise_for(code, message)
        self._handle = handle
        self._coords = coords_c  # for the fields' checks and nothing else

    def _options(self, threads, message, extras=None, progress=None, keeping=(0, 0)):
        return plan_options(self._library, threads, message, extras, progress, keeping)

    def _live_handle(self):
        if self._handle is None:
            raise ValueError("the plan is closed")
        return self._handle

    def reinitialize(self, phi, iso=0.0, max_distance=0.0, threads=0, out=None,
                     closest_points=False, fields=None, progress=None, keep_interface=False,
                     keep_volume=False):
        """One step: what tharnwick.reinitialize() returns for the plan's mesh and
        these arguments (the same keywords, the same results and errors, progress=
        told the same stages and able to cancel); out may be phi itself. A failed
        or cancelled step (a phi that is not finite, say) leaves the plan
        usable."""
        handle = self._live_handle()
        progress = _r.progress_of(self._library, progress)
        keeping = _r.keeping_of(self._library, keep_interface, keep_volume)
        call = step_call(self._node_count, phi, iso, max_distance, threads, out,
                         closest_points, fields, False)
        message = ctypes.create_string_buffer(_r._MESSAGE_SIZE)
        options = self._options(call.threads, message, call.extras, progress, keeping)
        code = self._library.tharnwick_plan_reinitialize(
            handle, call.phi.ctypes.data_as(_r._c_double_p), call.iso, call.max_distance,
            call.out.ctypes.data_as(_r._c_double_p), ctypes.byref(options))
        _r.raise_for(code, message, progress)
        return _r.results(call)

    def update_coords(self, coords, threads=0):
        """New coordinates for the same nodes and elements (a moving mesh), checked
        and copied by the library; on an error the plan keeps the former ones."""
        handle = self._live_handle()
        coords_c = moved_coords(coords, self._types, self._node_count)
        message = ctypes.create_string_buffer(_r._MESSAGE_SIZE)
        options = self._options(_r._c_int(threads, "threads"), message)
        code = self._library.tharnwick_plan_update_coords(
            handle, coords_c.ctypes.data_as(_r._c_double_p), ctypes.byref(options))
        _r.raise_for(code, message)
        self._coords = coords_c

    def close(self):
        """Frees the library's plan; closing again does nothing."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            self._library.tharnwick_plan_destroy(handle)

    def __enter__(self):
        self._live_handle()
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()
