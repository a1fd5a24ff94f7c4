#!/usr/bin/env bash
# The Windows DLL beside a Linux build of the same sources, both without VTK:
# the DLL exports exactly the names the public header marks THARNWICK_API,
# it and the C check need no DLL but Windows' own (mingw's runtime is linked
# in), and the C check (library_check.c) prints under wine, headless and in a
# scratch WINEPREFIX, what it prints on Linux, byte for byte but for Windows'
# CR LF line ends: every result code, message and hash of the distances'
# bits. Fails on the first thing that does not hold.
#
#   check_windows_dll.sh MINGW_BUILD_DIR LINUX_BUILD_DIR
#
# MINGW_BUILD_DIR is a build with cmake/mingw-w64-x86_64.cmake and the
# library check (see the toolchain file), LINUX_BUILD_DIR one with
# THARNWICK_WITH_VTK off and the library check (any build with the tests).
# Needs Debian's binutils-mingw-w64-x86-64 and wine64.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 MINGW_BUILD_DIR LINUX_BUILD_DIR" >&2; exit 2; }
mingw_build=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dll=$mingw_build/tharnwick.dll
program=$mingw_build/tests/library_check/tharnwick_library_check.exe
linux_program=$linux_build/tests/library_check/tharnwick_library_check
objdump=x86_64-w64-mingw32-objdump
cxxfilt=x86_64-w64-mingw32-c++filt

fail() { echo "FAILED: $*" >&2; exit 1; }
for file in "$dll" "$program" "$linux_program"; do
  [ -f "$file" ] || fail "not built: $file"
done
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
[ -n "$wine" ] || fail "no wine64 (Debian's wine64)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== exports of $dll"
# The header's names: the C functions as they are, the C++ reader in its
# namespace.
sed -n '/define/!s/.*THARNWICK_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' \
    "$source_dir/include/tharnwick/tharnwick.h" "$source_dir/include/tharnwick/tharnwick_surface.h" |
  sed '/^tharnwick_/!s/^/tharnwick::/' | sort -u > "$work/expected_exports"
"$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
  "$cxxfilt" | sed 's/(.*//' | sort > "$work/exports"
[ -s "$work/expected_exports" ] || fail "no THARNWICK_API names found in the header"
diff -u "$work/expected_exports" "$work/exports" ||
  fail "the DLL's exports are not the header's names (- header, + DLL)"
echo "$(wc -l < "$work/exports") names, the header's"

echo "== imports"
for file in "$dll" "$program"; do
  imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
  echo "$(basename "$file"): $imports"
  for name in $imports; do
    case "$name" in
      KERNEL32.dll|msvcrt.dll|tharnwick.dll) ;;
      *) fail "$(basename "$file") needs $name, which is not part of Windows" ;;
    esac
  done
done

echo "== the C check on Linux and under wine"
"$linux_program" "$source_dir/examples" > "$work/linux.txt" ||
  fail "the C check failed on Linux"
cp "$dll" "$program" "$work/"
# A scratch prefix, no display, no noise, and no offer to install Mono or
# Gecko.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
status=0
(cd "$work" && "$wine" tharnwick_library_check.exe "$source_dir/examples") \
  > "$work/wine_crlf.txt" 2> "$work/wine_stderr.txt" || status=$?
# The prefix's server, so that it leaves with the prefix.
if command -v wineserver >/dev/null; then wineserver -k 2>/dev/null || true; fi
if [ "$status" -ne 0 ]; then
  cat "$work/wine_stderr.txt" >&2
  fail "the C check exited with $status under wine"
fi
tr -d '\r' < "$work/wine_crlf.txt" > "$work/wine.txt"
diff -u "$work/linux.txt" "$work/wine.txt" || fail "the DLL under wine differs from Linux (- Linux, + wine)"
echo "$(wc -l < "$work/wine.txt") lines the same, $(grep -c ' distances ' "$work/wine.txt") of them hashes of distances"
echo "== the Windows DLL gives the Linux results"
