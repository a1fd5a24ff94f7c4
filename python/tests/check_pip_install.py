"""The package as pip installs it: a fresh virtual environment, then one call.

Run by CTest (python_pip_install):

    check_pip_install.py --source-dir DIR --build-dir DIR --work-dir DIR
                         [--has-reference yes|no]

Makes a virtual environment with --system-site-packages (for the system's
numpy), pip-installs the package from a copy of the tree's Python sources with
--no-build-isolation --no-index, taking the libraries of the CMake build in
--build-dir (THARNWICK_BUILD_DIR, at build time only), and then, in a fresh
interpreter with no THARNWICK_* variable, no PYTHONPATH and no
LD_LIBRARY_PATH, imports tharnwick from the environment and reinitializes an
example; with --has-reference, tharnwick.has_reference must be that answer
(no: a library built without VTK). Exits nonzero with the reason on the
first thing that does not hold.
"""

import argparse
import os
import shutil
import subprocess
import sys
import venv

# What pip needs of the tree to build the package from prebuilt libraries.
SOURCES = ["pyproject.toml", "setup.py", "CMakeLists.txt", "docs/python.md", "python/tharnwick"]

CHECK = r"""
import os, sys
import numpy as np
import tharnwick
package = os.path.dirname(tharnwick.__file__)
assert package.startswith(sys.prefix + os.sep), (package, sys.prefix)
assert os.path.dirname(tharnwick.library_path) == package, tharnwick.library_path
mesh = tharnwick.read_mesh(sys.argv[1])
distance = mesh.reinitialize(threads=2)
error = np.abs(distance - (np.linalg.norm(mesh.coords, axis=1) - 0.5)).max()
assert error < 0.05, error
# The companion is found inside the package too, without MPI being started.
from tharnwick import _loader
if sys.argv[2] == "yes":
    _, path = _loader.load_mpi(tharnwick.library_path)
    assert os.path.dirname(path) == package, path
if sys.argv[3] != "either":
    assert tharnwick.has_reference is (sys.argv[3] == "yes"), tharnwick.has_reference
print("ok", tharnwick.__version__, distance.size, "reference" if tharnwick.has_reference else
      "no reference function")
"""


def run(command, **keywords):
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run(command, check=True, timeout=300, **keywords)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source-dir", "--build-dir", "--work-dir"):
        parser.add_argument(name, required=True)
    parser.add_argument("--has-reference", choices=("yes", "no", "either"), default="either")
    args = parser.parse_args()
    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    tree = os.path.join(work, "tree")
    for item in SOURCES:
        source, target = os.path.join(args.source_dir, item), os.path.join(tree, item)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.isdir(source):
            shutil.copytree(source, target, ignore=shutil.ignore_patterns(
                "__pycache__", "*.so*", "*.dll", "*.dylib", "_installed_paths.py"))
        else:
            shutil.copy(source, target)

    environment_dir = os.path.join(work, "venv")
    venv.EnvBuilder(system_site_packages=True, with_pip=True).create(environment_dir)
    python = os.path.join(environment_dir, "Scripts" if os.name == "nt" else "bin",
                          "python.exe" if os.name == "nt" else "python")

    clean = {key: value for key, value in os.environ.items()
             if not key.startswith("THARNWICK_")
             and key not in ("PYTHONPATH", "LD_LIBRARY_PATH", "DYLD_LIBRARY_PATH")}
    build = dict(clean, THARNWICK_BUILD_DIR=os.path.abspath(args.build_dir),
                 PIP_DISABLE_PIP_VERSION_CHECK="1")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", tree],
        env=build, cwd=work)

    has_mpi = os.path.isdir(os.path.join(args.build_dir, "src", "mpi"))
    example = os.path.join(args.source_dir, "examples", "sphere_tetrahedra.mesh")
    result = run([python, "-c", CHECK, example, "yes" if has_mpi else "no", args.has_reference],
                 env=clean, cwd=work, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    if not result.stdout.startswith("ok "):
        sys.exit(f"FAILED: the installed package printed {result.stdout!r}")
    shutil.rmtree(work, ignore_errors=True)
    print("the package installed by pip works")


if __name__ == "__main__":
    main()
