"""Builds the tharnwick Python package with its shared libraries inside it.

The metadata is in pyproject.toml; this file adds the native part. The
package directory of the wheel receives libtharnwick (and libtharnwick_mpi
when MPI is found), where the package's loader looks first, so that an
installed package needs no environment variable.

Where the libraries come from, decided at build time:

- THARNWICK_BUILD_DIR set: the CMake build tree it names (nothing is built);
- otherwise CMake builds them from this tree, Release, in
  build-pip/cmake (kept, so a second pip install rebuilds only what
  changed). THARNWICK_CMAKE_ARGS adds configure arguments, for instance
  "-DTHARNWICK_BUILD_MPI=OFF"; CMAKE_BUILD_PARALLEL_LEVEL the build's jobs.
  Where VTK is not found the library is built without it (no reference
  function: tharnwick.has_reference is then False); "-DTHARNWICK_WITH_VTK=ON"
  requires it, "-DTHARNWICK_WITH_VTK=OFF" leaves it out where it is found.

The setuptools output goes to build-pip/ as well, never to build/, which is
where the README's own CMake build lives.
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # without wheel only the sdist can be made
    bdist_wheel = None

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = "build-pip"
BUILD_DIR_VARIABLE = "THARNWICK_BUILD_DIR"

# (library base name, its directory in a CMake build tree)
LIBRARIES = [("tharnwick", "."), ("tharnwick_mpi", os.path.join("src", "mpi"))]


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        match = re.search(r"project\(\s*tharnwick\s+VERSION\s+([0-9.]+)", file.read())
    if match is None:
        raise RuntimeError("CMakeLists.txt declares no project(tharnwick VERSION ...)")
    return match.group(1)


def library_file_names(base):
    """The names a build tree may give the library, and first the one it gets here."""
    if sys.platform == "win32":
        return [f"{base}.dll"]
    if sys.platform == "darwin":
        return [f"lib{base}.0.dylib", f"lib{base}.dylib"]
    return [f"lib{base}.so.0", f"lib{base}.so"]


def find_built_library(build_dir, base, subdir):
    """The real file of a built library (symbolic links resolved), or None."""
    for directory in (os.path.join(build_dir, subdir), build_dir,
                      os.path.join(build_dir, subdir, "Release")):
        for name in library_file_names(base):
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                return os.path.realpath(path)
    return None


def cmake_build(build_dir):
    """Configures and builds the libraries only (no tools, tests or benchmarks)."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError(
            "building the tharnwick library needs CMake (Debian's cmake, with the "
            "library's own build dependencies: a C++17 compiler and libfast-float-dev, "
            "and libvtk9-dev for the reference function); or set "
            f"{BUILD_DIR_VARIABLE} to an existing CMake build of tharnwick")
    configure = [cmake, "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DTHARNWICK_BUILD_TESTS=OFF", "-DTHARNWICK_BUILD_BENCHMARKS=OFF",
                 "-DTHARNWICK_BUILD_EXAMPLES=OFF", "-DTHARNWICK_BUILD_TOOLS=OFF"]
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")) and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += shlex.split(os.environ.get("THARNWICK_CMAKE_ARGS", ""))
    subprocess.check_call(configure)
    targets = ["tharnwick"]
    # The companion library's directory exists only where CMake found MPI.
    if os.path.isdir(os.path.join(build_dir, "src", "mpi")):
        targets.append("tharnwick_mpi")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    subprocess.check_call([cmake, "--build", build_dir, "--config", "Release", "-j", jobs,
                           "--target", *targets])


class BuildPyWithLibraries(build_py):
    """build_py, then the shared libraries copied into the package directory."""

    def run(self):
        super().run()
        build_dir = os.environ.get(BUILD_DIR_VARIABLE)
        if build_dir:
            build_dir = os.path.abspath(build_dir)
        else:
            build_dir = os.path.join(ROOT, BUILD_BASE, "cmake")
            cmake_build(build_dir)
        package_dir = os.path.join(self.build_lib, "tharnwick")
        for base, subdir in LIBRARIES:
            found = find_built_library(build_dir, base, subdir)
            if found is None:
                if base == "tharnwick":
                    raise RuntimeError(f"no libtharnwick in {build_dir}: build the target "
                                       f"tharnwick there first")
                continue  # built without MPI: reinitialize_mpi says so when called
            # A wheel holds no symbolic links: the file goes under the name the
            # loader asks for, the SONAME on Linux.
            target = os.path.join(package_dir, library_file_names(base)[0])
            self.copy_file(found, target)


class SdistWithSources(sdist):
    """An sdist that can build the library: the C++ sources and CMake files too."""

    PATTERNS = ["CMakeLists.txt", "cmake/*", "include/tharnwick/*.h", "src/*", "src/*/*",
                "testing/*", "tools/*", "python/CMakeLists.txt", "docs/python.md",
                "README.md"]

    def make_release_tree(self, base_dir, files):
        # setuptools takes the sdist's file list from egg_info's manifest, so
        # the sources are added to the tree that becomes the archive.
        native = []
        for pattern in self.PATTERNS:
            for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
                if os.path.isfile(path):
                    native.append(os.path.relpath(path, ROOT))
        super().make_release_tree(base_dir, list(dict.fromkeys(list(files) + native)))


commands = {"build_py": BuildPyWithLibraries, "sdist": SdistWithSources}
if bdist_wheel is not None:
    class BdistWheelNativeLibrary(bdist_wheel):
        """A platform wheel (it carries a native library) for any Python 3: the
        library does not use Python's ABI."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = BdistWheelNativeLibrary

os.makedirs(os.path.join(ROOT, BUILD_BASE), exist_ok=True)
setup(
    version=project_version(),
    cmdclass=commands,
    options={
        "build": {"build_base": os.path.join(ROOT, BUILD_BASE)},
        "egg_info": {"egg_base": os.path.join(ROOT, BUILD_BASE)},
    },
)
