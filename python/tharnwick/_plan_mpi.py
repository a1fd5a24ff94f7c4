"""PlanMPI: a plan of each rank's part of a mesh partitioned over an mpi4py communicator.

Neither mpi4py nor the companion library is touched before the first plan is
made, so that the package imports without them.
"""

import ctypes


from . import _loader
from . import _mpi
from . import _reinitialize as _r
from ._plan import moved_coords, plan_mesh_arrays, plan_options, step_call

_NAMES = ("tharnwick_plan_create_mpi", "tharnwick_plan_reinitialize_mpi",
          "tharnwick_plan_update_coords_mpi", "tharnwick_plan_destroy_mpi")

# The companion's plan functions with their prototypes, once loaded.
_functions = None


def _load(MPI, core_path):
    global _functions
    if _functions is None:
        library, path = _loader.load_mpi(core_path)
        try:
            create, step, update, destroy = (getattr(library, name) for name in _NAMES)
        except AttributeError:
            raise ImportError(f"{path} does not export the plan functions {', '.join(_NAMES)}: "
                              f"it is not this version's MPI companion library") from None
        double_p, int_p = _r._c_double_p, _r._c_int_p
        options_p = ctypes.POINTER(_loader._Options)
        create.restype = step.restype = update.restype = ctypes.c_int
        create.argtypes = [_mpi._comm_type(MPI), ctypes.c_int, ctypes.c_int, double_p,
                           ctypes.c_int, int_p, int_p, int_p, options_p,
                           ctypes.POINTER(ctypes.c_void_p)]
        step.argtypes = [ctypes.c_void_p, double_p, ctypes.c_double, ctypes.c_double, double_p,
                         options_p]
        update.argtypes = [ctypes.c_void_p, double_p, options_p]
        destroy.restype = None
        destroy.argtypes = [ctypes.c_void_p]
        _functions = (create, step, update, destroy)
    return _functions


def _agree(comm, error):
    """Raises on every rank when any rank's arguments were refused here: the
    lowest refusing rank's error, with its rank, before any collective call of
    the library that the others would wait in."""
    reports = comm.allgather(_mpi._report(error))
    for rank, report in enumerate(reports):
        if report is not None:
            raise _mpi._rank_error(rank, report) from error


class PlanMPI:
    """Plan for a mesh partitioned over the ranks of an mpi4py communicator.

    PlanMPI(comm, mesh) or PlanMPI(comm, coords, element_types, element_offsets,
    element_connectivity, dimension=None, threads=0, cell_types=None), each
    rank with its own part as reinitialize_mpi() takes it (an empty part
    allowed, dimension None agreed over the ranks). Every method but close()
    is collective: every rank calls it, in the same order; a refusal on any
    rank raises on all of them, with the lowest refusing rank's message.
    plan.reinitialize(phi, ...) gives exactly what reinitialize_mpi() gives
    for the same parts and arguments, bit for bit, at the cost of what
    changed since the step before; plan.update_coords(coords) moves the
    rank's nodes (every rank calls it, moved or not). The plan keeps copies of
    the arrays and borrows comm, which must outlive it. A context manager, or
    close(), frees the rank's plan (without communicating).
    """

    def __init__(self, comm, coords, element_types=None, element_offsets=None,
                 element_connectivity=None, dimension=None, threads=0, cell_types=None):
        from . import _library, library_path
        self._handle = None
        MPI = _mpi._mpi4py()
        if not isinstance(comm, MPI.Comm):
            raise TypeError(f"comm must be an mpi4py communicator (mpi4py.MPI.Comm), "
                            f"got {type(comm).__name__}")
        self._library = _library
        self._create, self._step, self._update, self._destroy = _load(MPI, library_path)
        self._MPI = MPI
        error, hint = None, None
        try:
            (self._types, self._offsets, self._connectivity, coords_c,
             dimension) = plan_mesh_arrays(
                coords, element_types, element_offsets, element_connectivity, dimension,
                cell_types, "PlanMPI takes comm and a mesh, or comm, coords, element_types, "
                "element_offsets and element_connectivity")
            self._node_count = coords_c.shape[0]
            threads = _r._c_int(threads, "threads")
            if dimension is not None:
                dimension = hint = _r._c_int(dimension, "dimension")
            elif self._types.size:
                hint = _r.infer_dimension(self._types)
        except Exception as caught:  # told to every rank before any of them raises
            error = caught
        hints = _mpi._agreed_hints(MPI, comm, error, hint)
        self._dimension = dimension if dimension is not None else _mpi._agreed_dimension(hints)
        self._comm = comm
        message = ctypes.create_string_buffer(_r._MESSAGE_SIZE)
        options = self._options(threads, message)
        handle = ctypes.c_void_p()
        code = self._create(
            MPI._handleof(comm), self._dimension, self._node_count,
            coords_c.ctypes.data_as(_r._c_double_p), self._types.shape[0],
            self._types.ctypes.data_as(_r._c_int_p), self._offsets.ctypes.data_as(_r._c_int_p),
            self._connectivity.ctypes.data_as(_r._c_int_p), ctypes.byref(options),
            ctypes.byref(handle))
        _r.raise_for(code, message)
        self._handle = handle

    def _options(self, threads, message, extras=None, progress=None, keeping=(0, 0)):
        return plan_options(self._library, threads, message, extras, progress, keeping)

    def _live_handle(self):
        if self._handle is None:
            raise ValueError("the plan is closed")
        return self._handle

    def reinitialize(self, phi, iso=0.0, max_distance=0.0, threads=0, out=None,
                     closest_points=False, fields=None, progress=None, keep_interface=False,
                     keep_volume=False):
        """One step, collective: what reinitialize_mpi() returns for the plan's
        parts and these arguments (the same keywords, results and errors). A
        failed or cancelled step leaves every rank's plan usable."""
        error, call, progress_call, keeping = None, None, None, (0, 0)
        try:
            handle = self._live_handle()  # a rank's closed plan is told to every rank
            progress_call = _r.progress_of(self._library, progress)
            keeping = _r.keeping_of(self._library, keep_interface, keep_volume)
            call = step_call(self._node_count, phi, iso, max_distance, threads, out,
                             closest_points, fields, True)
        except Exception as caught:
            error = caught
        _agree(self._comm, error)
        message = ctypes.create_string_buffer(_r._MESSAGE_SIZE)
        options = self._options(call.threads, message, call.extras, progress_call, keeping)
        code = self._step(handle, call.phi.ctypes.data_as(_r._c_double_p), call.iso,
                          call.max_distance, call.out.ctypes.data_as(_r._c_double_p),
                          ctypes.byref(options))
        _r.raise_for(code, message, progress_call)
        return _r.results(call, distributed=True)

    def update_coords(self, coords, threads=0):
        """New coordinates for this rank's nodes (a moving mesh), collective;
        on an error on any rank every rank keeps its former ones."""
        error = None
        try:
            handle = self._live_handle()
            coords_c = moved_coords(coords, self._types, self._node_count)
            threads = _r._c_int(threads, "threads")
        except Exception as caught:
            error = caught
        _agree(self._comm, error)
        message = ctypes.create_string_buffer(_r._MESSAGE_SIZE)
        options = self._options(threads, message)
        code = self._update(handle, coords_c.ctypes.data_as(_r._c_double_p),
                            ctypes.byref(options))
        _r.raise_for(code, message)

    def close(self):
        """Frees this rank's plan, without communicating; closing again does nothing."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            self._destroy(handle)

    def __enter__(self):
        self._live_handle()
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()
