"""Finding and loading the shared library, and declaring its C prototypes."""

import ctypes
import ctypes.util
import os
import sys

ENVIRONMENT_VARIABLE = "THARNWICK_LIBRARY"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _file_names():
    if sys.platform == "win32":
        return ["tharnwick.dll"]
    if sys.platform == "darwin":
        return ["libtharnwick.dylib", "libtharnwick.0.dylib"]
    return ["libtharnwick.so", "libtharnwick.so.0"]


def _system_names():
    # find_library knows the ldconfig cache and the linker's paths; the bare
    # names leave the rest (LD_LIBRARY_PATH, rpath, DYLD_*) to the loader.
    names = []
    found = ctypes.util.find_library("tharnwick")
    if found:
        names.append(found)
    if sys.platform == "win32":
        names.append("tharnwick.dll")
    elif sys.platform == "darwin":
        names += ["libtharnwick.0.dylib", "libtharnwick.dylib"]
    else:
        names += ["libtharnwick.so.0", "libtharnwick.so"]
    return list(dict.fromkeys(names))


class _Options(ctypes.Structure):
    """tharnwick_options, field for field as the header lays it out."""

    _fields_ = [("struct_size", ctypes.c_size_t), ("thread_count", ctypes.c_int),
                ("message", ctypes.POINTER(ctypes.c_char)), ("message_size", ctypes.c_size_t)]


_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_double_p = ctypes.POINTER(ctypes.c_double)

_PROTOTYPES = {
    "tharnwick_result_string": (ctypes.c_char_p, [ctypes.c_int]),
    "tharnwick_version": (ctypes.c_char_p, []),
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
    package's directory or its parent, then the system's search path.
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
              for directory in (_PACKAGE_DIR, os.path.dirname(_PACKAGE_DIR))
              for name in _file_names()]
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
        f"place it beside the package ({_PACKAGE_DIR} or its parent), or install "
        f"it on the system's library search path{details}"
    )
