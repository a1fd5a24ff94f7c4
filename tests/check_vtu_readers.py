"""Every .vtu and .vtk file the tool's tests kept (tool_test_support.h,
keep_vtu_output) opens in VTK's reader and in meshio, and both read the same
points, cells and point arrays.

    check_vtu_readers.py DIRECTORY MINIMUM_VTU_FILE_COUNT

meshio reads no string arrays (type="String"): a file holding one is read by
VTK, and by meshio only once its string arrays are left out of a copy.
"""
import re
import sys
from pathlib import Path
from urllib.parse import unquote

import meshio
import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy


def read_with_vtk(path):
    errors = []
    if path.suffix == ".vtk":
        reader = vtk.vtkUnstructuredGridReader()
    else:
        reader = vtk.vtkXMLUnstructuredGridReader()
    reader.AddObserver("ErrorEvent", lambda *_: errors.append("error event"))
    reader.GetExecutive().AddObserver("ErrorEvent", lambda *_: errors.append("error event"))
    vtk.vtkObject.GlobalWarningDisplayOff()
    reader.SetFileName(str(path))
    reader.Update()
    if errors or reader.GetErrorCode() != 0:
        raise RuntimeError("VTK's reader failed")
    return reader.GetOutput()


def without_string_arrays(path, scratch):
    """A copy of the file without its String arrays (elements and bytes)."""
    raw = path.read_bytes()
    if path.suffix == ".vtk":
        # meshio reads none of a legacy file with string arrays: VTK alone then.
        return None if b" string\n" in raw else path
    start = raw.index(b"<AppendedData")
    header, block = raw[:start], raw[start:]
    if b'type="String"' not in header:
        return path
    # Each string array's element goes; its bytes stay in the block, which
    # meshio then reads as the next array's only if walked in order: so the
    # offsets of the arrays after it in the block move back.
    begin = block.index(b"_") + 1
    data = bytearray(block[begin : block.rindex(b"\n  </AppendedData>")])
    elements = list(re.finditer(rb'<(Data)?Array [^>]*offset="(\d+)"/>\n', header))
    spans = []
    for match in elements:
        offset = int(match.group(2))
        size = int(np.frombuffer(bytes(data[offset : offset + 8]), "<u8")[0])
        spans.append((offset, offset + 8 + size, match))
    removed = [s for s in spans if b'type="String"' in s[2].group(0)]
    new_header = header
    for offset, end, match in removed:
        new_header = new_header.replace(match.group(0), b"")
    new_data = bytearray()
    new_offsets = {}
    for offset, end, match in sorted(spans, key=lambda s: s[0]):
        if (offset, end, match) in removed:
            continue
        new_offsets[offset] = len(new_data)
        new_data += data[offset:end]
    new_header = re.sub(
        rb'offset="(\d+)"', lambda m: b'offset="%d"' % new_offsets[int(m.group(1))], new_header
    )
    copy = scratch / (path.stem + "_without_strings.vtu")
    copy.write_bytes(new_header + block[:begin] + bytes(new_data) + b"\n  </AppendedData>\n</VTKFile>\n")
    return copy


def compare(path, scratch):
    grid = read_with_vtk(path)
    readable = without_string_arrays(path, scratch)
    if readable is None:
        return
    mesh = meshio.read(str(readable))
    if path.suffix == ".vtk":
        # VTK's legacy files hold names with blanks and '%' as %XX, which
        # meshio leaves as they are.
        mesh.point_data = {unquote(name): values for name, values in mesh.point_data.items()}
    points = vtk_to_numpy(grid.GetPoints().GetData()) if grid.GetNumberOfPoints() else np.zeros((0, 3))
    if mesh.points.shape != points.shape or not np.array_equal(mesh.points, points):
        raise RuntimeError("meshio's points differ from VTK's")
    cells = sum(len(block.data) for block in mesh.cells)
    if cells != grid.GetNumberOfCells():
        raise RuntimeError(f"meshio reads {cells} cells, VTK {grid.GetNumberOfCells()}")
    arrays = grid.GetPointData()
    names = set()
    for i in range(arrays.GetNumberOfArrays()):
        array = arrays.GetArray(i)
        if array is None:  # a string array
            continue
        name = array.GetName()
        names.add(name)
        if name not in mesh.point_data:
            raise RuntimeError(f"meshio has no point array {name!r}")
        ours = np.asarray(mesh.point_data[name]).reshape(vtk_to_numpy(array).shape)
        if not np.array_equal(ours, vtk_to_numpy(array), equal_nan=ours.dtype.kind == "f"):
            raise RuntimeError(f"the point array {name!r} differs between meshio and VTK")
    if set(mesh.point_data) != names:
        raise RuntimeError(f"meshio's point arrays {sorted(mesh.point_data)} are not VTK's {sorted(names)}")


def main():
    directory, minimum = Path(sys.argv[1]), int(sys.argv[2])
    files = sorted(directory.glob("*.vtu"))
    vtu_count = len(files)
    files += sorted(directory.glob("*.vtk"))
    scratch = directory / "scratch"
    scratch.mkdir(exist_ok=True)
    failures = []
    for path in files:
        try:
            compare(path, scratch)
        except Exception as error:  # any reader's failure is the file's
            failures.append(f"{path.name}: {type(error).__name__}: {error}")
    print(f"{vtu_count} .vtu and {len(files) - vtu_count} .vtk files read by VTK and meshio, "
          f"{len(failures)} failed")
    for line in failures:
        print(line)
    if vtu_count < minimum:
        print(f"expected at least {minimum} files in {directory}")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
