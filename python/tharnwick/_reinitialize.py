"""reinitialize(): argument checks and conversions, then one call into the library.

The checked call (prepare(), options_for(), raise_for(), results()) and its
result records are reinitialize_mpi()'s too (in _mpi).
"""

import collections.abc
import ctypes
import numbers
import operator

from typing import NamedTuple, Optional

import numpy as np

from . import _cells
from ._arrays import INT_MAX, INT_MIN, check_count, padded_points
from ._errors import ReinitializationError
from ._loader import PROGRESS_CALLBACK, _Options

# Room for the fast function's line on a failure; a longer one is cut.
_MESSAGE_SIZE = 512

_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_int_p = ctypes.POINTER(ctypes.c_int)


def _as_array(value, name, expected):
    try:
        return np.asarray(value)
    except (TypeError, ValueError) as error:  # ragged lists and the like
        raise ValueError(f"{name} cannot be made an array of shape {expected}: {error}") from None


def _real_array(value, name, expected):
    array = _as_array(value, name, expected)
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold real numbers (expected shape {expected}), "
                         f"got dtype {array.dtype}")
    return array


def _int32_array(value, name, expected, limit=None):
    """A C-contiguous, aligned int32 copy of value, or value itself when it is one already."""
    array = _as_array(value, name, expected)
    if array.ndim != 1:
        raise ValueError(f"{name} must have shape {expected}, got shape {array.shape}")
    if limit is not None:
        check_count(array.shape[0], f"{name} has", "entries", limit)
    if array.size == 0:
        # np.asarray([]) is float64; an empty list is still a valid empty index array.
        return np.zeros(0, dtype=np.int32)
    if array.dtype.kind not in "iu":
        raise ValueError(f"{name} must hold integers (expected shape {expected}), "
                         f"got dtype {array.dtype}")
    if array.dtype != np.int32:
        # Checked before converting: astype would wrap 2**31 around to a negative index.
        low, high = int(array.min()), int(array.max())
        if low < INT_MIN or high > INT_MAX:
            bad = high if high > INT_MAX else low
            raise ValueError(f"{name} holds {bad}, outside the 32-bit range "
                             f"[{INT_MIN}, {INT_MAX}] that the library takes")
    return np.require(array, dtype=np.int32, requirements="CA")


def _c_int(value, name):
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None
    if not INT_MIN <= value <= INT_MAX:
        raise ValueError(f"{name} is {value}, outside the range of a C int")
    return value


def _c_double(value, name):
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__}")
    return float(value)


def _coords_array(coords):
    """coords as given, once its shape is known to be (n, 3) or (n, 2);
    padded_points() converts it when the cells have said whether (n, 2) may
    stand for z = 0."""
    array = _real_array(coords, "coords", "(n, 3)")
    if array.ndim != 2 or array.shape[1] not in (2, 3):
        raise ValueError(f"coords must have shape (n, 3), or (n, 2) for z = 0, "
                         f"got shape {array.shape}")
    check_count(array.shape[0], "coords has", "rows", INT_MAX)
    return array


def _check_out(out, n):
    if not isinstance(out, np.ndarray):
        raise ValueError(f"out must be a numpy array of shape ({n},), "
                         f"got {type(out).__name__}")
    # Never converted: the result written into a copy would be lost.
    if out.dtype != np.float64:
        raise ValueError(f"out must have dtype float64 (native byte order), got {out.dtype}")
    if out.shape != (n,):
        raise ValueError(f"out must have shape ({n},), got shape {out.shape}")
    if not (out.flags.c_contiguous and out.flags.aligned):
        raise ValueError("out must be C-contiguous and aligned (it is written in place)")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")


def infer_dimension(element_types):
    """2 when every type code is 1 or 2 (triangles, quadrilaterals), else 3.

    A mixed or otherwise unusable set of codes thus goes to the library as 3-D,
    which refuses the 2-D or unknown codes with UnusableElementTypeError.
    """
    types = np.asarray(element_types)
    if types.size and np.all((types == 1) | (types == 2)):
        return 2
    return 3


def use_reference(reference, exact_serial):
    """reference= or its old name exact_serial=; None means not given."""
    if exact_serial is None:
        return bool(reference)
    if reference is not None and bool(reference) != bool(exact_serial):
        raise TypeError(f"reference={reference!r} and exact_serial={exact_serial!r} disagree: "
                        f"exact_serial is the old name of reference; pass reference alone")
    return bool(exact_serial)


def _cell_arrays(element_types, element_offsets, element_connectivity, cell_types):
    """(types, offsets, connectivity) as int32 arrays in the library's codes.

    element_connectivity is either flat, with its offsets, or an (m, k) array
    of one cell type per row, whose offsets are then implied (element_offsets
    None). element_types may be one code for every element.
    """
    if cell_types is None:
        cell_types = "tharnwick"
    if cell_types not in _cells.CELL_TYPE_SYSTEMS:
        raise ValueError(f"cell_types must be one of {', '.join(map(repr, _cells.CELL_TYPE_SYSTEMS))}"
                         f" (the library's codes or VTK's), got {cell_types!r}")

    connectivity = _as_array(element_connectivity, "element_connectivity", "(k,) or (m, k)")
    if connectivity.ndim == 2:
        if element_offsets is not None:
            raise ValueError(f"element_offsets must be None when element_connectivity is an "
                             f"(m, k) array (here {connectivity.shape}): each row is one element")
        m, k = connectivity.shape
        check_count(m, "element_connectivity has", "rows", INT_MAX)
        if k == 0:
            raise ValueError("element_connectivity has shape (m, 0): an element needs nodes")
        flat = connectivity.reshape(-1)
        check_count(flat.size, "element_connectivity has", "entries", INT_MAX)
        offsets_c = np.arange(0, (m + 1) * k, k, dtype=np.int32)
        connectivity_c = _int32_array(flat, "element_connectivity", "(m, k)")
    elif connectivity.ndim == 1:
        if element_offsets is None:
            raise ValueError("element_offsets is None: it is needed with a flat "
                             "element_connectivity (or pass one (m, k) array of one cell type)")
        offsets_c = _int32_array(element_offsets, "element_offsets", "(m + 1,)")
        m = offsets_c.shape[0] - 1 if offsets_c.shape[0] else 0
        connectivity_c = _int32_array(connectivity, "element_connectivity", "(k,)")
    else:
        raise ValueError(f"element_connectivity must have shape (k,) with element_offsets, or "
                         f"(m, k), got shape {connectivity.shape}")

    types = _as_array(element_types, "element_types", "(m,)")
    if types.ndim == 0:
        # One cell type for every element.
        if types.dtype.kind not in "iu":
            raise ValueError(f"element_types must hold integers, got {types.dtype}")
        types = np.full(m, types)
    if cell_types == "vtk":
        types = _as_array(types, "element_types", "(m,)")
        if types.ndim != 1:
            raise ValueError(f"element_types must have shape (m,), got shape {types.shape}")
        if types.size and types.dtype.kind not in "iu":
            raise ValueError(f"element_types must hold integers (expected shape (m,)), "
                             f"got dtype {types.dtype}")
        types = _cells.vtk_to_library(types)
    types_c = _int32_array(types, "element_types", "(m,)", limit=INT_MAX)
    m = types_c.shape[0]
    if m == 0 and offsets_c.shape[0] == 0:
        # An empty part of a distributed mesh may leave its offsets empty too.
        offsets_c = np.zeros(1, dtype=np.int32)
    if offsets_c.shape != (m + 1,):
        raise ValueError(f"element_offsets must have shape (m + 1,) = ({m + 1},) for "
                         f"{m} element types, got shape {offsets_c.shape}")

    # The library reads the connectivity entries that the offsets point at and
    # cannot know the array's length; everything else it checks itself.
    k = connectivity_c.shape[0]
    low, high = int(offsets_c.min()), int(offsets_c.max())
    if low < 0 or high > k:
        bad = low if low < 0 else high
        raise ValueError(f"element_offsets holds {bad}, outside [0, {k}]: every offset must "
                         f"lie within element_connectivity (length {k})")
    return types_c, offsets_c, connectivity_c


class Call(NamedTuple):
    """The arguments of one call, converted and checked for the C functions."""

    coords: np.ndarray
    element_types: np.ndarray
    element_offsets: np.ndarray
    element_connectivity: np.ndarray
    phi: np.ndarray
    iso: float
    max_distance: float
    threads: int
    out: np.ndarray
    dimension: Optional[int]
    extras: Optional["Extras"] = None

    def c_arguments(self, dimension):
        """The eleven arguments the single-process functions and the MPI one share."""
        return [
            dimension, self.coords.shape[0], self.coords.ctypes.data_as(_c_double_p),
            self.element_types.shape[0], self.element_types.ctypes.data_as(_c_int_p),
            self.element_offsets.ctypes.data_as(_c_int_p),
            self.element_connectivity.ctypes.data_as(_c_int_p),
            self.phi.ctypes.data_as(_c_double_p),
            self.iso, self.max_distance, self.out.ctypes.data_as(_c_double_p),
        ]


class Reinitialized(NamedTuple):
    """What reinitialize() returns when closest points or fields are asked for.

    distance          (n,) float64, the signed distances (the plain call's result).
    closest_points    (n, 3) float64, each node's nearest point of the interface,
                      or None when closest_points=False.
    nearest_elements  (n,) int32, the element whose piece of the interface holds
                      that point, or None when closest_points=False.
    extended          the fields at the closest points, in the form they were
                      given (an (n,) array, a (k, n) array, a list, a tuple or
                      a dict of (n,) arrays), or None without fields=.

    With max_distance > 0 a node at the clamp or beyond has no closest point:
    NaN coordinates, element -1 and its own field values.
    """

    distance: np.ndarray
    closest_points: Optional[np.ndarray]
    nearest_elements: Optional[np.ndarray]
    extended: object


class ReinitializedMPI(NamedTuple):
    """reinitialize_mpi()'s result with closest points or fields: Reinitialized's
    four fields, where nearest_elements is the owner's own element index, and
    nearest_ranks ((n,) int32, the rank owning that element; -1 beyond the
    clamp; None when closest_points=False)."""

    distance: np.ndarray
    closest_points: Optional[np.ndarray]
    nearest_elements: Optional[np.ndarray]
    extended: object
    nearest_ranks: Optional[np.ndarray]


class Extras(NamedTuple):
    """The optional outputs of one call: new arrays for the library to fill."""

    closest_points: Optional[np.ndarray]    # (n, 3)
    nearest_elements: Optional[np.ndarray]  # (n,) int32
    nearest_ranks: Optional[np.ndarray]     # (n,) int32, the distributed call only
    fields: Optional[np.ndarray]            # (k, n) float64, C-contiguous
    extended: Optional[np.ndarray]          # (k, n) float64, a new array
    regroup: object                         # (k, n) array -> the caller's form


def _wants_closest_points(value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"closest_points must be True or False, got {type(value).__name__}")
    return bool(value)


def _one_field(value, name, n):
    array = _real_array(value, name, f"({n},)")
    if array.shape != (n,):
        raise ValueError(f"{name} must have shape ({n},), one value per node, "
                         f"got shape {array.shape}")
    return array


def _is_scalar(value):
    return np.ndim(value) == 0


def _field_block(fields, n):
    """(the fields as one C-contiguous (k, n) float64 array, the function that
    turns the (k, n) result back into the form they were given in)."""
    if isinstance(fields, collections.abc.Mapping):
        names = list(fields)
        rows = [_one_field(fields[name], f"fields[{name!r}]", n) for name in names]
        return _stacked(rows, n), lambda block: dict(zip(names, block))
    # A sequence of fields, unless it is one field given as a list of numbers.
    if isinstance(fields, (list, tuple)) and (not fields or not _is_scalar(fields[0])):
        rows = [_one_field(item, f"fields[{i}]", n) for i, item in enumerate(fields)]
        container = tuple if isinstance(fields, tuple) else list
        return _stacked(rows, n), lambda block: container(block)
    array = _real_array(fields, "fields", f"({n},) or (k, {n})")
    if array.ndim == 1:
        _one_field(array, "fields", n)
        return np.require(array[np.newaxis], dtype=np.float64, requirements="CA"), \
            lambda block: block[0]
    if array.ndim == 2 and array.shape[1] == n:
        check_count(array.shape[0], "fields has", "rows", INT_MAX)
        return np.require(array, dtype=np.float64, requirements="CA"), lambda block: block
    raise ValueError(f"fields must have shape ({n},) for one field or (k, {n}) for k fields, "
                     f"one row per field, got shape {array.shape}")


def _stacked(rows, n):
    check_count(len(rows), "fields has", "fields", INT_MAX)
    block = np.empty((len(rows), n), dtype=np.float64)
    for row, values in zip(block, rows):
        row[...] = values
    return block


def prepare_extras(n, closest_points, fields, distributed):
    """New output arrays for what was asked, or None when nothing was."""
    closest_points = _wants_closest_points(closest_points)
    if not closest_points and fields is None:
        return None
    block = regroup = extended = None
    if fields is not None:
        block, regroup = _field_block(fields, n)
        extended = np.empty_like(block)
    closest = elements = ranks = None
    if closest_points:
        closest = np.empty((n, 3), dtype=np.float64)
        elements = np.empty(n, dtype=np.int32)
        if distributed:
            ranks = np.empty(n, dtype=np.int32)
    return Extras(closest, elements, ranks, block, extended, regroup)


def results(call, distributed=False):
    """The distances alone when nothing more was asked for, else the named tuple."""
    extras = call.extras
    if extras is None:
        return call.out
    extended = None if extras.extended is None else extras.regroup(extras.extended)
    found = (call.out, extras.closest_points, extras.nearest_elements, extended)
    if distributed:
        return ReinitializedMPI(*found, extras.nearest_ranks)
    return Reinitialized(*found)


def prepare(coords, element_types, element_offsets, element_connectivity, phi,
            iso, max_distance, threads, out, dimension, cell_types,
            closest_points=False, fields=None, distributed=False):
    """Converts and checks every argument; dimension stays None when not given."""
    coords_c = _coords_array(coords)
    n = coords_c.shape[0]

    phi_c = _real_array(phi, "phi", f"({n},)")
    if phi_c.shape != (n,):
        raise ValueError(f"phi must have shape ({n},) to match coords, got shape {phi_c.shape}")
    phi_c = np.require(phi_c, dtype=np.float64, requirements="CA")

    types_c, offsets_c, connectivity_c = _cell_arrays(
        element_types, element_offsets, element_connectivity, cell_types)
    # Whatever the dimension given or inferred: (n, 2) coordinates with 3-D
    # cells would flatten the mesh onto z = 0.
    coords_c = padded_points(coords_c, "coords", types_c)

    iso = _c_double(iso, "iso")
    max_distance = _c_double(max_distance, "max_distance")
    threads = _c_int(threads, "threads")
    if dimension is not None:
        dimension = _c_int(dimension, "dimension")

    extras = prepare_extras(n, closest_points, fields, distributed)

    if out is None:
        out = np.empty(n, dtype=np.float64)
    else:
        _check_out(out, n)
        inputs = [("coords", coords_c), ("element_types", types_c),
                  ("element_offsets", offsets_c), ("element_connectivity", connectivity_c)]
        if extras is not None and extras.fields is not None:
            inputs.append(("fields", extras.fields))
        for name, array in inputs:
            if np.may_share_memory(out, array):
                raise ValueError(f"out must not overlap {name}")
        # Both are contiguous float64 of length n: the same start is the same array.
        if np.may_share_memory(out, phi_c) and out.ctypes.data != phi_c.ctypes.data:
            raise ValueError("out overlaps phi without being phi itself")
    return Call(coords_c, types_c, offsets_c, connectivity_c, phi_c, iso, max_distance,
                threads, out, dimension, extras)


def _pointer(array, c_type):
    return None if array is None else array.ctypes.data_as(ctypes.POINTER(c_type))


class Progress:
    """A progress= callable as the library calls it: ``callback`` the C function
    for the options record (kept alive by this object for the call), ``raised``
    what the callable raised, if it did. A true return or an exception cancels
    the call; the exception is not let through the C caller, and raise_for
    raises it again (or the cancel's error from it)."""

    def __init__(self, progress):
        if not callable(progress):
            raise TypeError(f"progress must be a callable that takes the fraction done, "
                            f"got {type(progress).__name__}")
        self.raised = None

        def tell(fraction, _user_data):
            try:
                return 1 if progress(fraction) else 0
            except BaseException as error:  # KeyboardInterrupt too: it cancels
                self.raised = error
                return 1

        self.callback = PROGRESS_CALLBACK(tell)


def progress_of(library, progress):
    """The Progress of a progress= argument, or None for None; RuntimeError when
    the loaded library is older than the progress callback."""
    if progress is None:
        return None
    options = _Options()
    library.tharnwick_options_init_size(ctypes.byref(options), ctypes.sizeof(_Options))
    # A library with a shorter record caps struct_size at its own.
    if options.struct_size < _Options.progress_user_data.offset + ctypes.sizeof(ctypes.c_void_p):
        version = library.tharnwick_version().decode("utf-8", errors="backslashreplace")
        raise RuntimeError(f"the loaded library (version {version}) takes no progress "
                           f"callback: its options record ends before it")
    return Progress(progress)


def keeping_of(library, keep_interface, keep_volume):
    """The (keep_interface, keep_volume) flags of a call as ints; RuntimeError
    when one is asked for and the loaded library is older than them (it would
    ignore them silently)."""
    keeping = (1 if keep_interface else 0, 1 if keep_volume else 0)
    if keeping == (0, 0):
        return keeping
    options = _Options()
    library.tharnwick_options_init_size(ctypes.byref(options), ctypes.sizeof(_Options))
    if options.struct_size < ctypes.sizeof(_Options):
        version = library.tharnwick_version().decode("utf-8", errors="backslashreplace")
        raise RuntimeError(f"the loaded library (version {version}) takes neither "
                           f"keep_interface nor keep_volume: its options record ends before them")
    return keeping


def options_for(library, call, message, progress=None, keeping=(0, 0)):
    """The options record of one call, pointing at its message, output arrays and
    progress callback (a Progress, or None), with the keep_interface and
    keep_volume flags of keeping."""
    # tharnwick_options_init_size with the size this binding knows: a newer
    # library with a longer record never writes past ours and takes its
    # defaults for the fields we lack. (The exported tharnwick_options_init
    # fills only the record as it was before the interface outputs.)
    options = _Options()
    library.tharnwick_options_init_size(ctypes.byref(options), ctypes.sizeof(_Options))
    options.thread_count = call.threads
    options.message = ctypes.cast(message, ctypes.POINTER(ctypes.c_char))
    options.message_size = len(message)
    extras = call.extras
    if extras is not None:
        options.closest_points = _pointer(extras.closest_points, ctypes.c_double)
        options.nearest_elements = _pointer(extras.nearest_elements, ctypes.c_int)
        options.nearest_ranks = _pointer(extras.nearest_ranks, ctypes.c_int)
        if extras.fields is not None:
            options.field_count = extras.fields.shape[0]
            options.fields = _pointer(extras.fields, ctypes.c_double)
            options.extended_fields = _pointer(extras.extended, ctypes.c_double)
    if progress is not None:
        options.progress = progress.callback
    options.keep_interface, options.keep_volume = keeping
    return options


def reference_function_computes(library):
    """Whether the library's reference function computes: one call on a single
    triangle that its iso-line cuts, which a library built without VTK answers
    with code 5 (its reference function is then a stand-in)."""
    coords = (ctypes.c_double * 9)(0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0)
    types = (ctypes.c_int * 1)(1)  # a triangle
    offsets = (ctypes.c_int * 2)(0, 3)
    connectivity = (ctypes.c_int * 3)(0, 1, 2)
    phi = (ctypes.c_double * 3)(-1.0, 1.0, 1.0)
    out = (ctypes.c_double * 3)()
    code = library.tharnwick_reinitialize_signed_distance(
        2, 3, coords, 1, types, offsets, connectivity, phi, 0.0, 0.0, out)
    return code == 0


def raise_for(code, message, progress=None):
    """The error of a nonzero code, with the library's line; raised from what the
    progress callable raised, or that itself when it is no Exception
    (KeyboardInterrupt, SystemExit)."""
    if code != 0:
        text = message.value.decode("utf-8", errors="backslashreplace")
        error = ReinitializationError.from_code(code, text or None)
        raised = None if progress is None else progress.raised
        if raised is not None and not isinstance(raised, Exception):
            raise raised
        raise error from raised


def reinitialize(library, coords, element_types, element_offsets, element_connectivity, phi,
                 iso, max_distance, threads, out, dimension, reference, cell_types=None,
                 closest_points=False, fields=None, progress=None, keep_interface=False,
                 keep_volume=False):
    if reference and (keep_interface or keep_volume):
        raise TypeError("keep_interface and keep_volume come from the fast function; the "
                        "reference function (reference=True) takes no options: leave "
                        "reference out")
    if reference and (fields is not None or _wants_closest_points(closest_points)):
        raise TypeError("closest_points and fields come from the fast function; the reference "
                        "function (reference=True) takes no options: leave reference out")
    if reference and progress is not None:
        raise TypeError("progress comes from the fast function; the reference function "
                        "(reference=True) takes no options: leave reference out")
    progress = progress_of(library, progress)
    keeping = keeping_of(library, keep_interface, keep_volume)
    call = prepare(coords, element_types, element_offsets, element_connectivity, phi,
                   iso, max_distance, threads, out, dimension, cell_types,
                   closest_points, fields)
    if call.dimension is None:
        dimension = infer_dimension(call.element_types)
    else:
        dimension = call.dimension
    arguments = call.c_arguments(dimension)
    # Stays empty on the reference function, which writes no message.
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    if reference:
        code = library.tharnwick_reinitialize_signed_distance(*arguments)
    else:
        options = options_for(library, call, message, progress, keeping)
        code = library.tharnwick_reinitialize_signed_distance_ex(*arguments, ctypes.byref(options))
    # The converted arrays, the outputs, the message buffer and the progress
    # callback live in call and here up to this point, so they outlive the call.
    raise_for(code, message, progress)
    return results(call)
