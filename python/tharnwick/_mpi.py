"""reinitialize_mpi(): the companion library's function, called with an mpi4py communicator.

Neither mpi4py nor the companion library is touched before the first call, so
that the package imports without them.
"""

import ctypes
import pickle

from . import _loader
from ._errors import ReinitializationError
from ._reinitialize import (
    _MESSAGE_SIZE, infer_dimension, keeping_of, options_for, prepare, progress_of, raise_for,
    results)

_FUNCTION_NAME = "tharnwick_reinitialize_signed_distance_mpi"

# The companion's function with its prototype, once loaded.
_function = None


def _mpi4py():
    try:
        from mpi4py import MPI
    except ImportError as error:
        raise ImportError(
            f"reinitialize_mpi needs mpi4py (Debian's python3-mpi4py), built against the "
            f"MPI that libtharnwick_mpi uses: {error}") from None
    return MPI


def _comm_type(MPI):
    """The C type of MPI_Comm: a pointer in Open MPI, an int in MPICH and its kin."""
    size = MPI._sizeof(MPI.Comm)
    if size == ctypes.sizeof(ctypes.c_int):
        return ctypes.c_int
    if size == ctypes.sizeof(ctypes.c_void_p):
        return ctypes.c_void_p
    raise ImportError(f"MPI_Comm is {size} bytes here, neither an int nor a pointer")


def _load(MPI, core_path):
    global _function
    if _function is None:
        library, path = _loader.load_mpi(core_path)
        try:
            function = getattr(library, _FUNCTION_NAME)
        except AttributeError:
            raise ImportError(f"{path} does not export {_FUNCTION_NAME}: it is not "
                              f"tharnwick's MPI companion library") from None
        double_p, int_p = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)
        function.restype = ctypes.c_int
        function.argtypes = [
            _comm_type(MPI), ctypes.c_int, ctypes.c_int, double_p, ctypes.c_int, int_p, int_p,
            int_p, double_p, ctypes.c_double, ctypes.c_double, double_p,
            ctypes.POINTER(_loader._Options)]
        _function = function
    return _function


def _communicator_usable(MPI, comm):
    """What the C functions check on each rank before communicating."""
    return (MPI.Is_initialized() and not MPI.Is_finalized() and comm != MPI.COMM_NULL
            and not comm.Is_inter())


def _agreed_hints(MPI, comm, error, hint):
    """Every rank's dimension hint, after raising on every rank what any rank
    raised (the lowest rank's first); on an unusable communicator, this
    rank's error or hint alone."""
    if not _communicator_usable(MPI, comm):
        if error is not None:
            raise error
        return [hint]
    reports = comm.allgather((_report(error), hint))
    for rank, (report, _) in enumerate(reports):
        if report is not None:
            raise _rank_error(rank, report) from error
    return [h for _, h in reports]


def _report(error):
    """What a rank tells the others about its refusal: plain, always picklable parts."""
    if error is None:
        return None
    cls = type(error)
    try:
        pickle.dumps(cls)
    except Exception:
        cls = RuntimeError
    if isinstance(error, ReinitializationError):
        return cls, error.message, error.code
    return cls, str(error), None


def _rank_error(rank, report):
    cls, text, code = report
    message = f"rank {rank}: {text}"
    if issubclass(cls, ReinitializationError):
        return ReinitializationError.from_code(code, message)
    try:
        return cls(message)
    except Exception:
        return RuntimeError(message)


def _agreed_dimension(hints):
    known = [hint for hint in hints if hint is not None]
    return 2 if known and all(hint == 2 for hint in known) else 3


def reinitialize_mpi(library, core_path, comm, coords, element_types, element_offsets,
                     element_connectivity, phi, iso, max_distance, threads, out, dimension,
                     cell_types, closest_points=False, fields=None, progress=None,
                     keep_interface=False, keep_volume=False):
    MPI = _mpi4py()
    if not isinstance(comm, MPI.Comm):
        raise TypeError(f"comm must be an mpi4py communicator (mpi4py.MPI.Comm), "
                        f"got {type(comm).__name__}")
    function = _load(MPI, core_path)

    error, call, progress_call, keeping = None, None, None, (0, 0)
    try:
        progress_call = progress_of(library, progress)
        keeping = keeping_of(library, keep_interface, keep_volume)
        call = prepare(coords, element_types, element_offsets, element_connectivity, phi,
                       iso, max_distance, threads, out, dimension, cell_types,
                       closest_points, fields, distributed=True)
    except Exception as caught:  # told to every rank before any of them raises
        error = caught

    hint = None
    if call is not None:
        hint = call.dimension
        if hint is None and call.element_types.size:
            hint = infer_dimension(call.element_types)
    # The C function refuses these on each rank without communicating, and so
    # does the binding: there is no collective operation to agree by.
    hints = _agreed_hints(MPI, comm, error, hint)

    dimension = call.dimension if call.dimension is not None else _agreed_dimension(hints)
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    options = options_for(library, call, message, progress_call, keeping)
    code = function(MPI._handleof(comm), *call.c_arguments(dimension), ctypes.byref(options))
    # call holds the converted arrays and the outputs, message the buffer and
    # progress_call the callback, up to here.
    raise_for(code, message, progress_call)
    return results(call, distributed=True)
