"""Finding and loading the shared library, and declaring its C prototypes."""

import ctypes
import ctypes.util
import os
import sys

ENVIRONMENT_VARIABLE = "THARNWICK_LIBRARY"
MPI_ENVIRONMENT_VARIABLE = "THARNWICK_MPI_LIBRARY"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _installed_library_dir():
    """The library directory that cmake --install recorded, or None.

    cmake --install writes _installed_paths.py beside the package with the
    library directory relative to the package's, so that a prefix moved as a
    whole (DESTDIR staging, a relocated tree) still finds its library.
    """
    try:
        from . import _installed_paths
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed_paths.LIBRARY_DIR))


def _search_dirs():
    """Beside the package (a wheel carries the library there), its parent, and
    the installed library directory."""
    directories = [_PACKAGE_DIR, os.path.dirname(_PACKAGE_DIR)]
    installed = _installed_library_dir()
    if installed is not None:
        directories.append(installed)
    return list(dict.fromkeys(directories))


def _file_names(base="tharnwick"):
    if sys.platform == "win32":
        return [f"{base}.dll"]
    if sys.platform == "darwin":
        return [f"lib{base}.dylib", f"lib{base}.0.dylib"]
    return [f"lib{base}.so", f"lib{base}.so.0"]


def _system_names(base="tharnwick"):
    # find_library knows the ldconfig cache and the linker's paths; the bare
    # names leave the rest (LD_LIBRARY_PATH, rpath, DYLD_*) to the loader.
    names = []
    found = ctypes.util.find_library(base)
    if found:
        names.append(found)
    if sys.platform == "win32":
        names.append(f"{base}.dll")
    elif sys.platform == "darwin":
        names += [f"lib{base}.0.dylib", f"lib{base}.dylib"]
    else:
        names += [f"lib{base}.so.0", f"lib{base}.so"]
    return list(dict.fromkeys(names))


# int (*progress)(double fraction, void* user_data)
PROGRESS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_void_p)


class _Options(ctypes.Structure):
    """tharnwick_options, field for field as the header lays it out.

    The whole record, interface outputs included: the binding sets
    struct_size to ctypes.sizeof(_Options) itself, so the library reads every
    field here (and a newer library with a longer record takes its defaults
    for the rest).
    """

    _fields_ = [("struct_size", ctypes.c_size_t), ("thread_count", ctypes.c_int),
                ("message", ctypes.POINTER(ctypes.c_char)), ("message_size", ctypes.c_size_t),
                ("closest_points", ctypes.POINTER(ctypes.c_double)),
                ("nearest_elements", ctypes.POINTER(ctypes.c_int)),
                ("field_count", ctypes.c_int),
                ("fields", ctypes.POINTER(ctypes.c_double)),
                ("extended_fields", ctypes.POINTER(ctypes.c_double)),
                ("nearest_ranks", ctypes.POINTER(ctypes.c_int)),
                ("progress", PROGRESS_CALLBACK), ("progress_user_data", ctypes.c_void_p),
                ("keep_interface", ctypes.c_int), ("keep_volume", ctypes.c_int)]


_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_double_p = ctypes.POINTER(ctypes.c_double)

_PROTOTYPES = {
    "tharnwick_result_string": (ctypes.c_char_p, [ctypes.c_int]),
    "tharnwick_version": (ctypes.c_char_p, []),
    "tharnwick_options_init_size": (None, [ctypes.POINTER(_Options), ctypes.c_size_t]),
    "tharnwick_reinitialize_signed_distance": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.c_int, _c_double_p, ctypes.c_int, _c_int_p, _c_int_p,
         _c_int_p, _c_double_p, ctypes.c_double, ctypes.c_double, _c_double_p],
    ),
    "tharnwick_reinitialize_signed_distance_ex": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.c_int, _c_double_p, ctypes.c_int, _c_int_p, _c_int_p,
         _c_int_p, _c_double_p, ctypes.c_double, ctypes.c_double, _c_double_p,
         ctypes.POINTER(_Options)],
    ),
    "tharnwick_plan_create": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.c_int, _c_double_p, ctypes.c_int, _c_int_p, _c_int_p, _c_int_p,
         ctypes.POINTER(_Options), ctypes.POINTER(ctypes.c_void_p)],
    ),
    "tharnwick_plan_reinitialize": (
        ctypes.c_int,
        [ctypes.c_void_p, _c_double_p, ctypes.c_double, ctypes.c_double, _c_double_p,
         ctypes.POINTER(_Options)],
    ),
    "tharnwick_plan_update_coords": (
        ctypes.c_int, [ctypes.c_void_p, _c_double_p, ctypes.POINTER(_Options)],
    ),
    "tharnwick_plan_destroy": (None, [ctypes.c_void_p]),
    "tharnwick_mesh_read": (
        ctypes.c_int,
        [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_size_t],
    ),
    "tharnwick_mesh_free": (None, [ctypes.c_void_p]),
    "tharnwick_mesh_dimension": (ctypes.c_int, [ctypes.c_void_p]),
    "tharnwick_mesh_node_count": (ctypes.c_int, [ctypes.c_void_p]),
    "tharnwick_mesh_element_count": (ctypes.c_int, [ctypes.c_void_p]),
    "tharnwick_mesh_connectivity_size": (ctypes.c_int, [ctypes.c_void_p]),
    "tharnwick_mesh_node_coords": (_c_double_p, [ctypes.c_void_p]),
    "tharnwick_mesh_node_phi": (_c_double_p, [ctypes.c_void_p]),
    "tharnwick_mesh_element_types": (_c_int_p, [ctypes.c_void_p]),
    "tharnwick_mesh_element_offsets": (_c_int_p, [ctypes.c_void_p]),
    "tharnwick_mesh_element_connectivity": (_c_int_p, [ctypes.c_void_p]),
}


def _declare(library, path):
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(
                f"{path} does not export {name}: it is not a tharnwick library of "
                f"this version; point {ENVIRONMENT_VARIABLE} at libtharnwick"
            ) from None
        function.restype = restype
        function.argtypes = argtypes
    return library


def load():
    """Returns (library, path): the CDLL with its prototypes and what was loaded.

    Order: the file that THARNWICK_LIBRARY names (no fallback when it is set,
    so a wrong setting is never hidden by another copy), then a library in the
    package's directory or its parent, then in the library directory that
    cmake --install recorded, then the system's search path.
    """
    requested = os.environ.get(ENVIRONMENT_VARIABLE)
    if requested:
        if not os.path.isfile(requested):
            raise ImportError(
                f"{ENVIRONMENT_VARIABLE}={requested!r} is not a file; point it at "
                f"the built libtharnwick shared library or unset it"
            )
        try:
            library = ctypes.CDLL(os.path.abspath(requested))
        except OSError as error:
            raise ImportError(
                f"cannot load {ENVIRONMENT_VARIABLE}={requested!r}: {error}"
            ) from None
        return _declare(library, requested), os.path.abspath(requested)

    beside = [os.path.join(directory, name)
              for directory in _search_dirs() for name in _file_names()]
    failures = []
    for candidate in beside:
        if os.path.isfile(candidate):
            try:
                return _declare(ctypes.CDLL(candidate), candidate), candidate
            except OSError as error:
                failures.append(f"{candidate}: {error}")
    for name in _system_names():
        try:
            library = ctypes.CDLL(name)
        except OSError:
            continue
        return _declare(library, name), name

    details = "".join(f"\n  {failure}" for failure in failures)
    raise ImportError(
        "the tharnwick shared library was not found: set "
        f"{ENVIRONMENT_VARIABLE} to its path (for instance build/libtharnwick.so), "
        f"place it beside the package ({_PACKAGE_DIR} or its parent), install the "
        f"package with pip or cmake --install, or install the library on the "
        f"system's library search path{details}"
    )


def _mpi_candidates(core_path):
    """Where the MPI companion may lie, most specific first: beside the core
    library that was loaded (an installation, a wheel), in a build tree's
    src/mpi below it, beside the package, then the system's search path."""
    directories = []
    if os.path.isabs(core_path):
        core_dir = os.path.dirname(core_path)
        directories += [core_dir, os.path.join(core_dir, "src", "mpi")]
    directories += _search_dirs()
    files = [os.path.join(directory, name)
             for directory in dict.fromkeys(directories)
             for name in _file_names("tharnwick_mpi")]
    return [path for path in files if os.path.isfile(path)], _system_names("tharnwick_mpi")


def load_mpi(core_path):
    """Returns (library, path) of the MPI companion, libtharnwick_mpi.

    THARNWICK_MPI_LIBRARY, when set and not empty, names the file (and no other
    place is tried); otherwise the places of _mpi_candidates. Raises
    ImportError saying what to do when none loads. The prototype of its one
    function is declared by the caller, who knows the C type of MPI_Comm.
    """
    requested = os.environ.get(MPI_ENVIRONMENT_VARIABLE)
    if requested:
        if not os.path.isfile(requested):
            raise ImportError(
                f"{MPI_ENVIRONMENT_VARIABLE}={requested!r} is not a file; point it at "
                f"the built libtharnwick_mpi shared library or unset it")
        try:
            return ctypes.CDLL(os.path.abspath(requested)), os.path.abspath(requested)
        except OSError as error:
            raise ImportError(
                f"cannot load {MPI_ENVIRONMENT_VARIABLE}={requested!r}: {error}") from None

    files, system = _mpi_candidates(core_path)
    failures = []
    for candidate in files:
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    for name in system:
        try:
            return ctypes.CDLL(name), name
        except OSError:
            continue
    details = "".join(f"\n  {failure}" for failure in failures)
    raise ImportError(
        "the MPI functions need the MPI companion library libtharnwick_mpi, which was "
        f"not found beside {core_path}, beside the package or on the system's search "
        f"path: build tharnwick with MPI (Debian's libopenmpi-dev), or set "
        f"{MPI_ENVIRONMENT_VARIABLE} to its path{details}")
