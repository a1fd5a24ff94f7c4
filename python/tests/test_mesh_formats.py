"""Meshes in meshio's and VTK's shapes: from_meshio, from_vtk, to_meshio, (m, k) cells, VTK codes.

Every conversion is checked against the flat call on the same mesh, bit for
bit, and against the flat arrays themselves.
"""

import os
import subprocess
import sys

import numpy as np
import pytest

import tharnwick
from conftest import NODES_PER_TYPE, PYTHON_DIR, _structured

meshio = pytest.importorskip("meshio")
vtk = pytest.importorskip("vtkmodules.all")
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy  # noqa: E402

MESHIO_NAMES = {1: "triangle", 2: "quad", 3: "tetra", 4: "wedge", 5: "hexahedron", 6: "pyramid"}
VTK_CODES = {1: 5, 2: 9, 3: 10, 4: 13, 5: 12, 6: 14}
GMSH_CODES = {1: 2, 2: 3, 3: 4, 4: 6, 5: 5, 6: 7}
# meshio and Gmsh turn the wedge's first triangle the other way round from VTK.
GMSH_WEDGE = [0, 2, 1, 3, 5, 4]


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def level_set(coords, dimension):
    centre = np.array([0.45, 0.5, 0.55 if dimension == 3 else 0.0])
    return 3.0 * (((coords - centre) ** 2).sum(axis=1) - 0.3 ** 2)


def one_kind(kind, cells=4):
    coords, types, offsets, connectivity = _structured(kind, cells)
    return coords, types, offsets, connectivity


def mixed_3d(cells=4):
    """Hexahedra, wedges, tetrahedra and pyramids in x-slabs of one grid,
    in runs of one type (the order meshio's blocks keep)."""
    coords = _structured("pyramids", cells)[0]
    runs = []
    for slab, kind in enumerate(["hexes", "wedges", "tets", "pyramids"]):
        _, types, offsets, connectivity = _structured(kind, cells)
        k = NODES_PER_TYPE[int(types[0])]
        rows = connectivity.reshape(-1, k)
        # Pyramids have a centre node as their last corner: judge by the base.
        x = coords[rows[:, :4 if kind == "pyramids" else k], 0].mean(axis=1)
        keep = (x >= slab / 4) & (x < (slab + 1) / 4)
        runs.append((int(types[0]), rows[keep]))
    return flat_of_runs(coords, runs)


def mixed_2d(cells=6):
    coords = _structured("quads", cells)[0]
    runs = []
    for slab, kind in enumerate(["quads", "triangles", "quads"]):
        _, types, offsets, connectivity = _structured(kind, cells)
        k = NODES_PER_TYPE[int(types[0])]
        rows = connectivity.reshape(-1, k)
        x = coords[rows, 0].mean(axis=1)
        keep = (x >= slab / 3) & (x < (slab + 1) / 3)
        runs.append((int(types[0]), rows[keep]))
    return flat_of_runs(coords, runs)


def flat_of_runs(coords, runs):
    types = np.concatenate([np.full(len(rows), code, dtype=np.int32) for code, rows in runs])
    sizes = np.concatenate([np.full(len(rows), rows.shape[1]) for _, rows in runs])
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int32)
    connectivity = np.concatenate([rows.ravel() for _, rows in runs]).astype(np.int32)
    return coords, types, offsets, connectivity


def runs_of(types, offsets, connectivity):
    """[(code, (m, k) rows)] for the runs of equal types."""
    starts = np.concatenate([[0], np.flatnonzero(np.diff(types)) + 1, [types.size]])
    return [(int(types[b]), connectivity[offsets[b]:offsets[e]].reshape(e - b, -1))
            for b, e in zip(starts[:-1], starts[1:])]


def to_meshio_by_hand(coords, types, offsets, connectivity, phi):
    cells = []
    for code, rows in runs_of(types, offsets, connectivity):
        cells.append((MESHIO_NAMES[code], rows[:, GMSH_WEDGE] if code == 4 else rows))
    return meshio.Mesh(coords, cells, point_data={"phi": phi})


def vtk_id_array(values, bits):
    array = vtk.vtkTypeInt32Array() if bits == 32 else vtk.vtkTypeInt64Array()
    array.SetNumberOfTuples(len(values))
    vtk_to_numpy(array)[:] = values
    return array


def vtk_points(coords):
    points = vtk.vtkPoints()
    points.SetData(numpy_to_vtk(np.ascontiguousarray(coords, dtype=np.float64), deep=1))
    return points


def vtk_phi(phi, name="phi"):
    array = numpy_to_vtk(np.asarray(phi, dtype=np.float64), deep=1)
    array.SetName(name)
    return array


def to_vtk_grid(coords, vtk_types, offsets, connectivity, phi, bits=64):
    cells = vtk.vtkCellArray()
    cells.SetData(vtk_id_array(offsets, bits), vtk_id_array(connectivity, bits))
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(vtk_points(coords))
    cell_types = vtk.vtkUnsignedCharArray()
    cell_types.SetNumberOfTuples(len(vtk_types))
    vtk_to_numpy(cell_types)[:] = vtk_types
    grid.SetCells(cell_types, cells)
    if phi is not None:
        grid.GetPointData().AddArray(vtk_phi(phi))
    return grid


def to_vtk_poly(coords, offsets, connectivity, phi, lines=None, verts=None):
    poly = vtk.vtkPolyData()
    poly.SetPoints(vtk_points(coords))
    polys = vtk.vtkCellArray()
    polys.SetData(vtk_id_array(offsets, 32), vtk_id_array(connectivity, 32))
    poly.SetPolys(polys)
    for rows, setter in ((lines, poly.SetLines), (verts, poly.SetVerts)):
        if rows is not None:
            array = vtk.vtkCellArray()
            array.SetData(vtk_id_array(np.arange(len(rows) + 1) * rows.shape[1], 64),
                          vtk_id_array(rows.ravel(), 64))
            setter(array)
    if phi is not None:
        poly.GetPointData().AddArray(vtk_phi(phi))
    return poly


MESHES = {
    "triangles": lambda: one_kind("triangles", 8),
    "quads": lambda: one_kind("quads", 8),
    "tets": lambda: one_kind("tets"),
    "wedges": lambda: one_kind("wedges"),
    "hexes": lambda: one_kind("hexes"),
    "pyramids": lambda: one_kind("pyramids"),
    "mixed 2-D": mixed_2d,
    "mixed 3-D": mixed_3d,
}


@pytest.fixture(params=sorted(MESHES))
def flat(request):
    coords, types, offsets, connectivity = MESHES[request.param]()
    dimension = tharnwick.infer_dimension(types)
    phi = level_set(coords, dimension)
    return dict(coords=coords, types=types, offsets=offsets, connectivity=connectivity,
                phi=phi, dimension=dimension,
                expected=tharnwick.reinitialize(coords, types, offsets, connectivity, phi,
                                                max_distance=0.2))


def assert_same_mesh(mesh, flat):
    assert mesh.dimension == flat["dimension"]
    assert np.array_equal(mesh.coords, flat["coords"])
    assert same_bits(mesh.phi, flat["phi"])
    for field, key in (("element_types", "types"), ("element_offsets", "offsets"),
                       ("element_connectivity", "connectivity")):
        array = getattr(mesh, field)
        assert array.dtype == np.int32 and np.array_equal(array, flat[key]), field
    assert same_bits(mesh.reinitialize(max_distance=0.2), flat["expected"])


def test_from_meshio_gives_the_flat_mesh(flat):
    mesh = tharnwick.from_meshio(to_meshio_by_hand(flat["coords"], flat["types"], flat["offsets"],
                                                   flat["connectivity"], flat["phi"]))
    assert_same_mesh(mesh, flat)
    assert mesh.skipped_cells == {}


@pytest.mark.parametrize("bits", [32, 64])
def test_from_vtk_gives_the_flat_mesh(flat, bits):
    vtk_types = np.array([VTK_CODES[t] for t in flat["types"]])
    grid = to_vtk_grid(flat["coords"], vtk_types, flat["offsets"], flat["connectivity"],
                       flat["phi"], bits)
    mesh = tharnwick.from_vtk(grid)
    assert_same_mesh(mesh, flat)
    # Views where the arrays allow: double points and phi always, the cells
    # in 32-bit storage.
    cells = grid.GetCells()
    assert np.shares_memory(mesh.coords, vtk_to_numpy(grid.GetPoints().GetData()))
    assert np.shares_memory(mesh.phi, vtk_to_numpy(grid.GetPointData().GetArray("phi")))
    assert np.shares_memory(mesh.element_offsets,
                            vtk_to_numpy(cells.GetOffsetsArray())) == (bits == 32)
    assert np.shares_memory(mesh.element_connectivity,
                            vtk_to_numpy(cells.GetConnectivityArray())) == (bits == 32)
    if flat["dimension"] == 2:
        poly = to_vtk_poly(flat["coords"], flat["offsets"], flat["connectivity"], flat["phi"])
        assert_same_mesh(tharnwick.from_vtk(poly), flat)


def test_vtk_codes_and_rows_in_reinitialize(flat):
    vtk_types = np.array([VTK_CODES[t] for t in flat["types"]], dtype=np.uint8)
    arguments = (flat["coords"], vtk_types, flat["offsets"], flat["connectivity"], flat["phi"])
    assert same_bits(tharnwick.reinitialize(*arguments, max_distance=0.2, cell_types="vtk"),
                     flat["expected"])
    runs = runs_of(flat["types"], flat["offsets"], flat["connectivity"])
    if len(runs) == 1:
        code, rows = runs[0]
        for types in (code, flat["types"], np.int64(VTK_CODES[code])):
            keywords = {"cell_types": "vtk"} if isinstance(types, np.int64) else {}
            distance = tharnwick.reinitialize(flat["coords"], types, None, rows, flat["phi"],
                                              max_distance=0.2, **keywords)
            assert same_bits(distance, flat["expected"])


def test_to_meshio_and_back(flat, tmp_path):
    mesh = tharnwick.Mesh(flat["dimension"], flat["coords"], flat["phi"], flat["types"],
                          flat["offsets"], flat["connectivity"])
    exported = mesh.to_meshio(point_data={"distance": flat["expected"]})
    assert [block.type for block in exported.cells] == [
        MESHIO_NAMES[code] for code, _ in runs_of(flat["types"], flat["offsets"],
                                                  flat["connectivity"])]
    assert same_bits(exported.point_data["distance"], flat["expected"])
    assert_same_mesh(tharnwick.from_meshio(exported), flat)
    # Through meshio's own .vtu writer (which turns wedges into VTK's order)
    # and VTK's reader: the same cells again.
    path = str(tmp_path / "mesh.vtu")
    exported.write(path)
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    assert_same_mesh(tharnwick.from_vtk(reader.GetOutput()), flat)


def write_gmsh22(path, coords, runs, boundary, phi):
    """A Gmsh 2.2 ASCII file: nodes, the volume or surface cells after the
    boundary ones, physical and elementary tags, and phi as node data."""
    lines = ["$MeshFormat", "2.2 0 8", "$EndMeshFormat", "$Nodes", str(len(coords))]
    lines += [f"{i + 1} {x!r} {y!r} {z!r}" for i, (x, y, z) in enumerate(coords.tolist())]
    lines += ["$EndNodes", "$Elements"]
    elements = []
    for gmsh_type, rows, physical in boundary + runs:
        for row in rows:
            elements.append(f"{gmsh_type} 2 {physical} {physical} "
                            + " ".join(str(int(node) + 1) for node in row))
    lines += [str(len(elements))] + [f"{i + 1} {e}" for i, e in enumerate(elements)]
    lines += ["$EndElements", "$NodeData", "1", '"phi"', "1", "0.0", "3", "0", "1",
              str(len(coords))]
    lines += [f"{i + 1} {value!r}" for i, value in enumerate(phi.tolist())]
    lines += ["$EndNodeData"]
    path.write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize("kind", ["triangles", "quads", "tets", "wedges", "hexes", "pyramids",
                                  "mixed 2-D", "mixed 3-D"])
def test_a_gmsh_file_with_boundary_cells(tmp_path, kind):
    coords, types, offsets, connectivity = MESHES[kind]()
    dimension = tharnwick.infer_dimension(types)
    phi = level_set(coords, dimension)
    runs = [(GMSH_CODES[code], rows[:, GMSH_WEDGE] if code == 4 else rows, 1)
            for code, rows in runs_of(types, offsets, connectivity)]
    # The boundary Gmsh writes along: faces (3-D), edges and corner points.
    on_x0 = np.flatnonzero(coords[:, 0] == 0.0)
    edge = on_x0[coords[on_x0, 2] == 0.0]  # along y
    boundary = [(1, np.column_stack([edge[:-1], edge[1:]]), 3), (15, on_x0[:3, None], 4)]
    if dimension == 3:
        boundary.insert(0, (2, np.column_stack([on_x0[:-2], on_x0[1:-1], on_x0[2:]]), 2))
    path = tmp_path / "part.msh"
    write_gmsh22(path, coords, runs, boundary, phi)

    mesh = tharnwick.from_meshio(meshio.read(str(path)))
    assert np.array_equal(mesh.element_types, types)
    assert np.array_equal(mesh.element_connectivity, connectivity)
    expected = tharnwick.reinitialize(coords, types, offsets, connectivity, phi)
    assert same_bits(mesh.reinitialize(), expected)
    skipped = {"line": len(edge) - 1, "vertex": 3}
    if dimension == 3:
        skipped["triangle"] = len(on_x0) - 2
    assert mesh.skipped_cells == skipped


def test_from_vtk_skips_lower_dimensional_cells():
    coords, types, offsets, connectivity = one_kind("tets", 3)
    phi = level_set(coords, 3)
    expected = tharnwick.reinitialize(coords, types, offsets, connectivity, phi)
    # Boundary triangles, lines and vertices between the tetrahedra.
    tets = connectivity.reshape(-1, 4)
    rows, vtk_types = [], []
    for i, tet in enumerate(tets):
        rows.append(tet)
        vtk_types.append(10)
        if i % 7 == 0:
            rows += [tet[:3], tet[:2], tet[:1]]
            vtk_types += [5, 3, 1]
    sizes = [len(r) for r in rows]
    grid = to_vtk_grid(coords, vtk_types, np.concatenate([[0], np.cumsum(sizes)]),
                       np.concatenate(rows), phi, bits=32)
    mesh = tharnwick.from_vtk(grid)
    extra = (len(tets) + 6) // 7
    assert mesh.skipped_cells == {"vertex": extra, "line": extra, "triangle": extra}
    assert np.array_equal(mesh.element_connectivity, connectivity)
    assert np.array_equal(mesh.element_offsets, offsets)
    assert same_bits(mesh.reinitialize(), expected)
    # A poly-data's vertices and lines are skipped the same way.
    coords, types, offsets, connectivity = one_kind("quads", 3)
    phi = level_set(coords, 2)
    poly = to_vtk_poly(coords, offsets, connectivity, phi, lines=np.array([[0, 1], [1, 2]]),
                       verts=np.array([[0], [5], [7]]))
    mesh = tharnwick.from_vtk(poly)
    assert mesh.skipped_cells == {"vertex": 3, "line": 2}
    assert same_bits(mesh.reinitialize(), tharnwick.reinitialize(coords, types, offsets,
                                                                 connectivity, phi))


def test_phi_by_name_by_array_or_none():
    coords, types, offsets, connectivity = one_kind("hexes", 2)
    phi = level_set(coords, 3)
    rows = connectivity.reshape(-1, 8)
    mesh = meshio.Mesh(coords, [("hexahedron", rows)], point_data={"level": phi[:, None]})
    grid = to_vtk_grid(coords, np.full(len(rows), 12), offsets, connectivity, None)
    grid.GetPointData().AddArray(vtk_phi(phi, "level"))
    for convert, source in ((tharnwick.from_meshio, mesh), (tharnwick.from_vtk, grid)):
        assert same_bits(convert(source, phi="level").phi, phi)
        assert same_bits(convert(source, phi=phi * 2).phi, phi * 2)
        assert convert(source, phi=None).phi is None


def _meshio_mesh(cells, points=None, point_data=None):
    points = np.zeros((8, 3)) if points is None else points
    return lambda: meshio.Mesh(points, cells, point_data=point_data or {"phi": np.zeros(8)})


def _meshio_mutated_phi():
    mesh = _meshio_mesh([("tetra", [[0, 1, 2, 3]])])()
    mesh.point_data["phi"] = np.zeros(7)
    return mesh


def _vtk_grid(vtk_types, sizes, n=8, phi="phi", components=1):
    def build():
        offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(int)
        connectivity = np.arange(offsets[-1]) % max(n, 1)
        grid = to_vtk_grid(np.zeros((n, 3)), vtk_types, offsets, connectivity, None)
        if phi is not None:
            array = numpy_to_vtk(np.zeros((n, components)), deep=1)
            array.SetName(phi)
            grid.GetPointData().AddArray(array)
        return grid
    return build


def _vtk_poly(sizes, strips=False):
    def build():
        offsets = np.concatenate([[0], np.cumsum(sizes)])
        poly = to_vtk_poly(np.zeros((8, 3)), offsets, np.arange(offsets[-1]) % 8, np.zeros(8))
        if strips:
            array = vtk.vtkCellArray()
            array.SetData(vtk_id_array([0, 4], 64), vtk_id_array([0, 1, 2, 3], 64))
            poly.SetStrips(array)
        return poly
    return build


BAD_INPUTS = [
    # (id, source, converter keywords, exception, piece of the message)
    ("meshio unknown cell type", _meshio_mesh([("tetra10", np.zeros((1, 10), int))]), {},
     tharnwick.UnusableElementTypeError, "'tetra10' is not supported"),
    ("meshio polygons", _meshio_mesh([("polygon", [[0, 1, 2, 3, 4]])]), {},
     tharnwick.UnusableElementTypeError, "'polygon'"),
    ("meshio unsupported beside supported", _meshio_mesh(
        [("tetra", [[0, 1, 2, 3]]), ("hexahedron20", np.zeros((1, 20), int))]), {},
     tharnwick.UnusableElementTypeError, "'hexahedron20'"),
    ("meshio phi array of the wrong length", _meshio_mesh([("tetra", [[0, 1, 2, 3]])]),
     {"phi": np.zeros(7)}, ValueError, r"phi: phi has shape \(7,\); one value per point needs \(8,\)"),
    ("meshio point data of the wrong length", _meshio_mutated_phi, {}, ValueError,
     r"point data 'phi' has shape \(7,\)"),
    ("meshio missing array name", _meshio_mesh([("tetra", [[0, 1, 2, 3]])]), {"phi": "level"},
     ValueError, "no point data named 'level' \\(its point data: 'phi'\\)"),
    ("meshio no cells", _meshio_mesh([]), {}, ValueError, "the mesh is empty"),
    ("meshio only lines", _meshio_mesh([("line", [[0, 1]]), ("vertex", [[2]])]), {},
     ValueError, r"no 2-D or 3-D cells \(cells: 1 line, 1 vertex\)"),
    ("meshio no points", _meshio_mesh([("tetra", [[0, 1, 2, 3]])], np.zeros((0, 3)),
                                      {"phi": np.zeros(0)}), {}, ValueError, "holds no points"),
    ("meshio point out of range", _meshio_mesh([("tetra", [[0, 1, 2, 8]])]), {}, ValueError,
     "uses point 8, outside the mesh's 8 points"),
    ("not a mesh", lambda: object(), {}, TypeError, "takes a meshio.Mesh"),
    ("vtk voxel", _vtk_grid([10, 11], [4, 8]), {}, tharnwick.UnusableElementTypeError,
     r"11 \(voxel\) is not supported"),
    ("vtk quadratic tetra", _vtk_grid([24], [10]), {}, tharnwick.UnusableElementTypeError,
     r"24 \(quadratic_tetra\)"),
    ("vtk undefined type", _vtk_grid([10, 99], [4, 4]), {}, tharnwick.UnusableElementTypeError,
     r"99 \(unknown\)"),
    ("vtk pentagon", _vtk_poly([3, 5]), {}, tharnwick.UnusableElementTypeError,
     "polygon 1 has 5 points"),
    ("vtk strips", _vtk_poly([3], strips=True), {}, tharnwick.UnusableElementTypeError,
     "triangle_strip"),
    ("vtk phi array of the wrong length", _vtk_grid([10], [4]), {"phi": np.zeros(9)},
     ValueError, r"phi: phi has shape \(9,\)"),
    ("vtk missing array name", _vtk_grid([10], [4], phi="level"), {}, ValueError,
     "no point data named 'phi' \\(its point data: 'level'\\)"),
    ("vtk three components", _vtk_grid([10], [4], components=3), {}, ValueError,
     r"point data 'phi' has shape \(8, 3\)"),
    ("vtk no cells", _vtk_grid([], []), {}, ValueError, "the grid has no cells"),
    ("vtk only vertices", _vtk_grid([1, 1], [1, 1]), {}, ValueError,
     r"no 2-D or 3-D cells \(cells: 2 vertex\)"),
    ("vtk no points", _vtk_grid([], [], n=0, phi=None), {}, ValueError, "it has no points"),
    ("vtk image data", lambda: vtk.vtkImageData(), {}, TypeError, "got vtkImageData"),
]


@pytest.mark.parametrize("source, keywords, cls, piece",
                         [case[1:] for case in BAD_INPUTS], ids=[case[0] for case in BAD_INPUTS])
def test_bad_inputs_raise_errors_naming_the_problem(source, keywords, cls, piece):
    made = source()
    is_vtk = hasattr(made, "IsA")
    convert = tharnwick.from_vtk if is_vtk else tharnwick.from_meshio
    with pytest.raises(cls, match=piece) as caught:
        convert(made, **keywords)
    if cls is not tharnwick.UnusableElementTypeError:
        assert type(caught.value) is cls


def test_reinitialize_refuses_vtk_codes_it_does_not_take():
    coords, types, offsets, connectivity = one_kind("tets", 1)
    vtk_types = np.full(types.size, 10)
    vtk_types[1] = 11
    with pytest.raises(tharnwick.UnusableElementTypeError) as caught:
        tharnwick.reinitialize(coords, vtk_types, offsets, connectivity, coords[:, 0] - 0.5,
                               cell_types="vtk")
    # The library's own refusal of a type, in its class, with the element named.
    assert caught.value.code == tharnwick.UNUSABLE_ELEMENT_TYPE
    assert caught.value.message.startswith("element 1: VTK cell type 11 (voxel) is not taken")


def run_python(script, **env):
    environment = dict(os.environ, PYTHONPATH=PYTHON_DIR, **env)
    result = subprocess.run([sys.executable, "-c", script], env=environment,
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout, result.stderr


CALL = ("import numpy as np\n"
        "coords = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1.0]])\n"
        "try:\n"
        "    tharnwick.reinitialize_mpi(None, coords, 3, None, [[0, 1, 2, 3]], coords[:, 0] - 0.5)\n"
        "except ImportError as error:\n"
        "    print(error)\n")


def test_the_package_imports_without_mpi4py_and_the_call_says_what_is_missing():
    script = ("import sys\nsys.modules['mpi4py'] = None\nimport tharnwick\n"
              "assert tharnwick.reinitialize_mpi\n" + CALL)
    status, stdout, stderr = run_python(script)
    assert status == 0, stderr
    assert stdout.startswith("reinitialize_mpi needs mpi4py")


def test_without_the_companion_library_the_call_says_so(tmp_path):
    pytest.importorskip("mpi4py")
    import shutil

    # The core library alone in a directory, nothing beside the package.
    core = tmp_path / os.path.basename(tharnwick.library_path)
    shutil.copy(tharnwick.library_path, core)
    script = ("import tharnwick\nfrom mpi4py import MPI\n"
              + CALL.replace("reinitialize_mpi(None", "reinitialize_mpi(MPI.COMM_WORLD"))
    status, stdout, stderr = run_python(script, THARNWICK_LIBRARY=str(core),
                                        THARNWICK_MPI_LIBRARY=str(tmp_path / "missing.so"))
    assert status == 0, stderr
    assert "THARNWICK_MPI_LIBRARY=" in stdout and "is not a file" in stdout
