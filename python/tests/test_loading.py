"""Finding the shared library: THARNWICK_LIBRARY, beside the package, or not at all.

Each case imports a copy of the package in a fresh interpreter, so that the
environment it sees is exactly the one the case sets up.
"""

import _ctypes
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import tharnwick
from conftest import PYTHON_DIR

PACKAGE_DIR = os.path.join(PYTHON_DIR, "tharnwick")
LIBRARY_NAME = {"win32": "tharnwick.dll", "darwin": "libtharnwick.dylib"}.get(
    sys.platform, "libtharnwick.so")


def import_in_fresh_python(package_root, library=None):
    """Imports tharnwick from package_root; returns (exit status, stdout, stderr)."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("THARNWICK_LIBRARY", "LD_LIBRARY_PATH", "DYLD_LIBRARY_PATH",
                          "PYTHONPATH")}
    env["PYTHONPATH"] = str(package_root)
    if library is not None:
        env["THARNWICK_LIBRARY"] = str(library)
    result = subprocess.run(
        [sys.executable, "-c", "import tharnwick; print(tharnwick.library_path)"],
        env=env, capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout.strip(), result.stderr


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the package (its .py files only) under tmp_path/root."""
    root = tmp_path / "root"
    shutil.copytree(PACKAGE_DIR, root / "tharnwick",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll", "*.dylib"))
    return root


@pytest.mark.skipif(not os.environ.get("THARNWICK_LIBRARY"), reason="THARNWICK_LIBRARY not set")
def test_the_variable_names_the_loaded_library():
    assert tharnwick.library_path == os.path.abspath(os.environ["THARNWICK_LIBRARY"])


def test_the_package_says_whether_it_has_the_reference_function():
    # The CTest run says which build it loads; elsewhere the answer must at
    # least be the one the library gives.
    expected = os.environ.get("THARNWICK_EXPECT_REFERENCE")
    if expected is not None:
        assert tharnwick.has_reference is (expected == "1")
    assert isinstance(tharnwick.has_reference, bool)
    coords = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [1.0, 1.0, 0.0]]
    arguments = (coords, [tharnwick.TRIANGLE] * 2, [0, 3, 6], [0, 1, 2, 1, 3, 2],
                 [-0.5, 0.5, -0.5, 0.5])
    out = tharnwick.reinitialize(*arguments, threads=1)
    if tharnwick.has_reference:
        assert tharnwick.reinitialize(*arguments, reference=True).tolist() == \
            pytest.approx(out.tolist(), abs=1e-12)
        assert "no reference function" not in tharnwick.StageFailureError.sentence
    else:
        # Refused with the library's sentence, out untouched; the fast
        # function and the reader are there all the same.
        untouched = np.full(4, 7.0)
        with pytest.raises(tharnwick.StageFailureError) as refused:
            tharnwick.reinitialize(*arguments, reference=True, out=untouched)
        assert refused.value.message == refused.value.sentence
        assert "no reference function" in refused.value.sentence
        assert np.all(untouched == 7.0)
        assert np.all(np.abs(out) == 0.5)


def test_the_version_is_the_loaded_librarys():
    function = ctypes.CDLL(tharnwick.library_path).tharnwick_version
    function.argtypes, function.restype = [], ctypes.c_char_p
    assert tharnwick.__version__ == function().decode()
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", tharnwick.__version__)


@pytest.mark.parametrize("where", ["package", "parent"])
def test_a_library_beside_the_package_is_found(package_copy, where):
    directory = package_copy / "tharnwick" if where == "package" else package_copy
    target = directory / LIBRARY_NAME
    shutil.copy(tharnwick.library_path, target)
    status, stdout, stderr = import_in_fresh_python(package_copy)
    assert status == 0, stderr
    assert stdout == str(target)


def test_the_variable_wins_over_a_library_beside_the_package(package_copy):
    shutil.copy(tharnwick.library_path, package_copy / "tharnwick" / LIBRARY_NAME)
    status, stdout, stderr = import_in_fresh_python(package_copy, tharnwick.library_path)
    assert status == 0, stderr
    assert stdout == tharnwick.library_path


@pytest.mark.parametrize("library, piece", [
    ("missing", "is not a file"),
    ("text", "cannot load"),
    ("foreign", "does not export tharnwick_"),
])
def test_a_wrong_variable_is_an_import_error_naming_it(package_copy, tmp_path, library, piece):
    # Also with a good library beside the package: a wrong setting is never hidden.
    shutil.copy(tharnwick.library_path, package_copy / "tharnwick" / LIBRARY_NAME)
    if library == "missing":
        path = tmp_path / "nowhere" / LIBRARY_NAME
    elif library == "text":
        path = tmp_path / LIBRARY_NAME
        path.write_text("not a shared library\n")
    else:
        path = getattr(_ctypes, "__file__", None)  # a real shared library, but not this one
        if path is None:
            pytest.skip("_ctypes is built into this interpreter")
    status, stdout, stderr = import_in_fresh_python(package_copy, path)
    assert status != 0 and stdout == ""
    assert "ImportError" in stderr and "THARNWICK_LIBRARY" in stderr and piece in stderr


@pytest.mark.skipif(ctypes.util.find_library("tharnwick") is not None,
                    reason="a tharnwick library is installed on the system search path")
def test_no_library_anywhere_is_an_import_error_naming_the_variable(package_copy):
    status, stdout, stderr = import_in_fresh_python(package_copy)
    assert status != 0 and stdout == ""
    assert "ImportError: the tharnwick shared library was not found" in stderr
    assert "THARNWICK_LIBRARY" in stderr
