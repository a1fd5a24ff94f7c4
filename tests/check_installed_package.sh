#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and uses it as a library user
# would: checks the layout, runs the installed tools, builds and runs the C
# and C++ consumer in tests/consumer through find_package(tharnwick), and
# builds and runs the C consumer again through pkg-config alone. Fails on the
# first thing that does not hold. Run by CTest; every option is required:
#
#   check_installed_package.sh --build-dir DIR --source-dir DIR --work-dir DIR
#     --config CONFIG --version X.Y.Z --libdir D --includedir D --bindir D
#     --cmakedir D --cmake PATH --ctest PATH --generator NAME --make-program PATH
#     --c-compiler PATH --cxx-compiler PATH --pkg-config PATH
#     --extra-flags FLAGS --python PATH --pythondir D --tools yes|no
#
# With --tools no (THARNWICK_BUILD_TOOLS=OFF) no tool may be installed, and a
# checked-in mesh stands in for the one tharnwick-make-mesh would write.
# With --python not empty, the installed Python package (in --pythondir below
# the prefix) is imported too, with no variable pointing at the library.
set -euo pipefail

declare -A opt=()
while [ $# -gt 0 ]; do
  case "$1" in
    --*) [ $# -ge 2 ] || { echo "missing value for $1" >&2; exit 2; }
         opt["${1#--}"]="$2"; shift 2 ;;
    *) echo "unexpected argument: $1" >&2; exit 2 ;;
  esac
done
for name in build-dir source-dir work-dir config version libdir includedir bindir cmakedir \
            cmake ctest generator make-program c-compiler cxx-compiler pkg-config extra-flags \
            python pythondir tools; do
  [ -n "${opt[$name]+set}" ] || { echo "missing --$name" >&2; exit 2; }
done

build=${opt[build-dir]}
work=${opt[work-dir]}
prefix=$work/prefix
version=${opt[version]}
major=${version%%.*}
cmake=${opt[cmake]}
pkg_config=${opt[pkg-config]}
read -r -a extra_flags <<< "${opt[extra-flags]}"

fail() { echo "FAILED: $*" >&2; exit 1; }

# cmake --install rewrites the build tree's install_manifest.txt; keep the
# one of a real installation, if any, so that it can still be uninstalled.
manifest=$build/install_manifest.txt
rm -rf "$work"
mkdir -p "$work"
if [ -f "$manifest" ]; then cp -p "$manifest" "$work/saved_install_manifest.txt"; fi
cleanup() {
  if [ -f "$work/saved_install_manifest.txt" ]; then
    cp -p "$work/saved_install_manifest.txt" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== installing into $prefix"
"$cmake" --install "$build" --prefix "$prefix" --config "${opt[config]}"

echo "== layout"
libdir=$prefix/${opt[libdir]}
cmakedir=$prefix/${opt[cmakedir]}
for path in "$libdir/libtharnwick.so.$version" \
            "$prefix/${opt[includedir]}/tharnwick/tharnwick.h" \
            "$cmakedir/tharnwickConfig.cmake" \
            "$cmakedir/tharnwickConfigVersion.cmake" \
            "$cmakedir/tharnwickTargets.cmake" \
            "$libdir/pkgconfig/tharnwick.pc"; do
  [ -f "$path" ] || fail "not installed: $path"
done
# The SONAME link for the loader, the bare name for the linker.
[ "$(readlink "$libdir/libtharnwick.so.$major")" = "libtharnwick.so.$version" ] ||
  fail "libtharnwick.so.$major does not point to libtharnwick.so.$version"
[ "$(readlink "$libdir/libtharnwick.so")" = "libtharnwick.so.$major" ] ||
  fail "libtharnwick.so does not point to libtharnwick.so.$major"
if command -v readelf >/dev/null; then
  readelf -d "$libdir/libtharnwick.so.$version" | grep -q "SONAME.*\[libtharnwick\.so\.$major\]" ||
    fail "the installed library's SONAME is not libtharnwick.so.$major"
fi

# The package must stand on its own: no private dependency, and no path back
# into the source or build tree.
# Comments and the scratch prefix itself (the .pc file's prefix line) aside.
for file in "$cmakedir"/*.cmake "$libdir/pkgconfig/tharnwick.pc"; do
  content=$(grep -v '^[[:space:]]*#' "$file" | grep -vF "$prefix" || true)
  if grep -E 'VTK|vtk|tharnwick_stages|Threads|pthread' <<< "$content"; then
    fail "$file names a private dependency of the library"
  fi
  if grep -F -e "${opt[source-dir]}" -e "$build" <<< "$content"; then
    fail "$file refers to the source or build tree"
  fi
done

if [ "${opt[tools]}" = yes ]; then
  echo "== installed tools"
  [ -f "$prefix/${opt[bindir]}/tharnwick-make-mesh" ] ||
    fail "not installed: $prefix/${opt[bindir]}/tharnwick-make-mesh"
  # No LD_LIBRARY_PATH: the tools find the installed library by their RPATH.
  "$prefix/${opt[bindir]}/tharnwick-make-mesh" hexes 5 -o "$work/hexes.mesh"
  [ -s "$work/hexes.mesh" ] || fail "tharnwick-make-mesh wrote nothing"
  if [ -e "$prefix/${opt[bindir]}/tharnwick-reinit" ]; then
    "$prefix/${opt[bindir]}/tharnwick-reinit" --version >/dev/null ||
      fail "the installed tharnwick-reinit does not run"
  fi
else
  echo "== no tools"
  for tool in tharnwick-make-mesh tharnwick-reinit; do
    [ ! -e "$prefix/${opt[bindir]}/$tool" ] || fail "installed with THARNWICK_BUILD_TOOLS=OFF: $tool"
  done
  cp "${opt[source-dir]}/examples/sphere_hexahedra.mesh" "$work/hexes.mesh"
fi

echo "== consumer through find_package(tharnwick)"
consumer_build=$work/consumer-build
configure=("$cmake" -S "${opt[source-dir]}/tests/consumer" -B "$consumer_build"
           -G "${opt[generator]}"
           "-DCMAKE_C_COMPILER=${opt[c-compiler]}"
           "-DCMAKE_CXX_COMPILER=${opt[cxx-compiler]}"
           "-DCMAKE_BUILD_TYPE=${opt[config]}"
           "-DCMAKE_PREFIX_PATH=$prefix"
           "-DCMAKE_C_FLAGS=${opt[extra-flags]}"
           "-DCMAKE_CXX_FLAGS=${opt[extra-flags]}"
           "-DCMAKE_EXE_LINKER_FLAGS=${opt[extra-flags]}"
           --no-warn-unused-cli
           # Finding the package must not need these.
           -DCMAKE_DISABLE_FIND_PACKAGE_VTK=ON
           -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON
           "-DCONSUMER_EXPECTED_VERSION=$version"
           "-DCONSUMER_MESH_FILES=${opt[source-dir]}/examples/circle_triangles.mesh;$work/hexes.mesh")
if [ -n "${opt[make-program]}" ]; then
  configure+=("-DCMAKE_MAKE_PROGRAM=${opt[make-program]}")
fi
"${configure[@]}"
"$cmake" --build "$consumer_build" --config "${opt[config]}"
"${opt[ctest]}" --test-dir "$consumer_build" -C "${opt[config]}" \
  --output-on-failure --no-tests=error

# The consumer must run on the installed library, not on the build tree's.
resolved_from() {
  ldd "$1" | sed -n 's/^[[:space:]]*libtharnwick\.so\.[0-9]* => \([^ ]*\) .*/\1/p'
}
expected_library=$(readlink -f "$libdir/libtharnwick.so.$major")
programs=0
while IFS= read -r -d '' program; do
  [ "$(readlink -f "$(resolved_from "$program")")" = "$expected_library" ] ||
    fail "$program does not load $expected_library"
  programs=$((programs + 1))
done < <(find "$consumer_build" -type f \( -name consumer_c -o -name consumer_cxx \) -print0)
[ "$programs" -eq 2 ] || fail "found $programs consumer programs, expected 2"

echo "== consumer through pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
[ "$("$pkg_config" --modversion tharnwick)" = "$version" ] ||
  fail "pkg-config reports version $("$pkg_config" --modversion tharnwick)"
[ "$("$pkg_config" --variable=prefix tharnwick)" = "$prefix" ] ||
  fail "the installed tharnwick.pc has prefix $("$pkg_config" --variable=prefix tharnwick)"
read -r -a cflags <<< "$("$pkg_config" --cflags tharnwick)"
read -r -a libs <<< "$("$pkg_config" --libs tharnwick)"
pc_libdir=$("$pkg_config" --variable=libdir tharnwick)
has_reference=$("$pkg_config" --variable=has_reference_function tharnwick)
case "$has_reference" in
  0|1) ;;
  *) fail "the installed tharnwick.pc has has_reference_function '$has_reference'" ;;
esac
"${opt[c-compiler]}" -std=c99 "${extra_flags[@]}" "${cflags[@]}" \
  "-DCONSUMER_HAS_REFERENCE_FUNCTION=$has_reference" \
  "${opt[source-dir]}/tests/consumer/consumer.c" -o "$work/consumer_c_pkgconfig" \
  "${libs[@]}" "-Wl,-rpath,$pc_libdir"
"$work/consumer_c_pkgconfig"
[ "$(readlink -f "$(resolved_from "$work/consumer_c_pkgconfig")")" = "$expected_library" ] ||
  fail "the pkg-config build does not load $expected_library"

if [ -n "${opt[python]}" ]; then
  echo "== the installed Python package"
  pythondir=$prefix/${opt[pythondir]}
  for path in "$pythondir/tharnwick/__init__.py" "$pythondir/tharnwick/_installed_paths.py"; do
    [ -f "$path" ] || fail "not installed: $path"
  done
  # Only PYTHONPATH, as for a prefix outside the interpreter's own paths: the
  # package finds the library by the directory recorded at installation.
  (cd "$work" && env -u THARNWICK_LIBRARY -u THARNWICK_MPI_LIBRARY -u LD_LIBRARY_PATH \
     PYTHONPATH="$pythondir" "${opt[python]}" -c '
import os, sys
import tharnwick
expected, mesh_file = sys.argv[1:]
assert os.path.realpath(tharnwick.library_path) == os.path.realpath(expected), tharnwick.library_path
assert os.path.dirname(tharnwick.__file__) == os.path.join(os.environ["PYTHONPATH"], "tharnwick")
mesh = tharnwick.read_mesh(mesh_file)
distance = mesh.reinitialize(threads=1)
assert distance.shape == (mesh.node_count,) and (distance < 0).any() and (distance > 0).any()
' "$libdir/libtharnwick.so.$major" "$work/hexes.mesh") ||
    fail "the installed Python package does not load the installed library"
fi

echo "== the installed package works"
