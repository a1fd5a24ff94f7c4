"""Result codes as exceptions, and the arguments refused before the library is called."""

import ctypes
import json
import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import tharnwick
from conftest import PYTHON_DIR, _structured, example_path, needs_reference, reference_code

CLASSES = [
    (1, tharnwick.InvalidInputError),
    (2, tharnwick.UnusableElementTypeError),
    (3, tharnwick.EmptyLevelSetError),
    (4, tharnwick.GeometryError),
    (5, tharnwick.StageFailureError),
    (6, tharnwick.CancelledError),
]


def c_result_string(code):
    """tharnwick_result_string called directly, apart from the binding's own code."""
    function = ctypes.CDLL(tharnwick.library_path).tharnwick_result_string
    function.argtypes, function.restype = [ctypes.c_int], ctypes.c_char_p
    return function(code).decode()


@pytest.fixture
def tet():
    """One tetrahedron plus one node, as a dict of reinitialize()'s arguments."""
    return dict(
        coords=np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float64),
        element_types=np.array([tharnwick.TETRAHEDRON], dtype=np.int32),
        element_offsets=np.array([0, 4], dtype=np.int32),
        element_connectivity=np.array([0, 1, 2, 3], dtype=np.int32),
        phi=np.array([-1.0, 1.0, 1.0, 1.0]),
    )


def _with(**changes):
    def change(args):
        args.update(changes)
        return args
    return change


def _set(name, index, value):
    def change(args):
        args[name] = args[name].copy()
        args[name][index] = value
        return args
    return change


def _triangle_and_tetrahedron(args):
    args["coords"] = np.vstack([args["coords"], [2.0, 0.0, 0.0]])
    args["phi"] = np.append(args["phi"], 1.0)
    args["element_types"] = np.array([3, 1], dtype=np.int32)
    args["element_offsets"] = np.array([0, 4, 7], dtype=np.int32)
    args["element_connectivity"] = np.array([0, 1, 2, 3, 1, 2, 4], dtype=np.int32)
    return args


PROVOKED = [
    ("nan in phi", _set("phi", 2, np.nan), 1),
    ("inf in coords", _set("coords", (1, 0), np.inf), 1),
    ("iso inf", _with(iso=np.inf), 1),
    ("max_distance nan", _with(max_distance=float("nan")), 1),
    ("negative threads", _with(threads=-1), 1),
    ("dimension 4", _with(dimension=4), 1),
    ("node index n", _set("element_connectivity", 3, 4), 1),
    ("offsets not from 0", _with(element_offsets=np.array([1, 4], dtype=np.int32)), 1),
    ("offsets not the node count apart", _with(element_offsets=np.array([0, 3])), 1),
    ("tetrahedron in 2-D", _with(dimension=2), 2),
    ("triangle in 3-D", _triangle_and_tetrahedron, 2),
    ("type code 9", _set("element_types", 0, 9), 2),
    ("iso above every phi", _with(iso=1.5), 3),
    ("constant phi", _with(phi=np.ones(4)), 3),
]


def _provoked_on_both_entry_points():
    for case, change, code in PROVOKED:
        for reference in (False, True):
            if reference and case == "negative threads":
                continue  # the reference function takes no thread count
            yield pytest.param(change, code, reference,
                               id=f"{case}-{'reference' if reference else 'fast'}")


@pytest.mark.parametrize("change, code, reference", _provoked_on_both_entry_points())
def test_each_result_code_raises_its_class(tet, change, code, reference):
    args = change(tet)
    n = np.asarray(args["coords"]).shape[0]
    out = np.full(n, 42.0)
    with pytest.raises(tharnwick.ReinitializationError) as caught:
        tharnwick.reinitialize(out=out, reference=reference, **args)
    error = caught.value
    # Without a reference function, what passes the checks answers code 5.
    answered = reference_code(code) if reference else code
    assert type(error) is dict(CLASSES)[answered]
    assert error.code == answered
    assert error.sentence == c_result_string(answered)
    assert error.sentence in str(error) and f"(result code {answered})" in str(error)
    if reference:
        # The reference function explains nothing: the sentence stands in.
        assert error.message == error.sentence
    else:
        # The fast function's own line, one line, in str(error) as well.
        assert error.message and error.message != error.sentence and "\n" not in error.message
        assert error.message in str(error)
    if code in (1, 2, 3):
        assert np.all(out == 42.0), "refused calls leave out untouched"


def test_a_contour_collapsed_by_a_far_node_is_still_measured(tet):
    # The mesh is brought to unit size by its largest coordinate, and the unit
    # tetrahedron's contour then collapses below rounding to points and
    # segments: still the iso-set, so every node gets its distance.
    tet["coords"] = np.vstack([tet["coords"], [1e200, 0.0, 0.0]])
    tet["phi"] = np.append(tet["phi"], 1.0)
    for reference in (False, True) if tharnwick.has_reference else (False,):
        out = tharnwick.reinitialize(reference=reference, **tet)
        assert np.all(np.isfinite(out))
        assert out[-1] == pytest.approx(1e200, rel=1e-12)
        assert np.all(np.abs(out[:-1]) <= 1e200 * 2.0 ** -50)


def _nan_at_node_7(structured):
    coords, types, offsets, connectivity = structured("triangles", 3)
    phi = coords[:, 0] - 0.5
    phi[7] = np.nan
    return (coords, types, offsets, connectivity, phi), {}


def _node_index_5001(structured):
    # 5000 nodes, 13 triangles, the last one's corner 5001.
    coords = np.zeros((5000, 3))
    coords[:, 0] = np.arange(5000) % 100
    coords[:, 1] = np.arange(5000) // 100
    phi = coords[:, 0] - 49.5
    corners = np.array([[i, i + 1, i + 100] for i in range(13)], dtype=np.int32)
    corners[12, 2] = 5001
    return (coords, np.ones(13, dtype=np.int32), np.arange(14, dtype=np.int32) * 3,
            corners.ravel(), phi), {}


def _iso_9_above_2_5(structured):
    coords, types, offsets, connectivity = structured("quads", 2)
    phi = 5.0 * coords[:, 0] - 2.5  # from -2.5 to 2.5
    return (coords, types, offsets, connectivity, phi), {"iso": 9.0}


def _negative_threads(structured):
    coords, types, offsets, connectivity = structured("tets", 1)
    return (coords, types, offsets, connectivity, coords[:, 0] - 0.5), {"threads": -1}


@pytest.mark.parametrize("build, cls, line", [
    (_nan_at_node_7, tharnwick.InvalidInputError, "node 7: phi is not finite (nan)"),
    (_node_index_5001, tharnwick.InvalidInputError,
     "element 12: node index 5001 is out of range (5000 nodes)"),
    (_iso_9_above_2_5, tharnwick.EmptyLevelSetError,
     "iso value 9 is above every phi value (largest 2.5)"),
    # Not a fixed text: the line names the thread count and its value.
    (_negative_threads, tharnwick.InvalidInputError, re.compile(r"thread.*-1")),
])
def test_the_fast_function_names_the_failed_check(structured, build, cls, line):
    arguments, keywords = build(structured)
    with pytest.raises(cls) as caught:
        tharnwick.reinitialize(*arguments, **keywords)
    error = caught.value
    if isinstance(line, str):
        assert error.message == line
    else:
        assert line.search(error.message), error.message
    assert str(error) == f"{c_result_string(error.code)}: {error.message} (result code {error.code})"
    if keywords.get("threads") is None:
        # The same fault on the reference function: the sentence alone.
        answered = reference_code(error.code)
        with pytest.raises(dict(CLASSES)[answered]) as reference:
            tharnwick.reinitialize(*arguments, reference=True, **keywords)
        assert reference.value.message == c_result_string(answered)
        assert str(reference.value) == f"{reference.value.message} (result code {answered})"


@needs_reference
def test_constant_phi_on_the_reference_function(tmp_path):
    # In a child interpreter, so that a crash (as a contour shortcut once
    # caused) fails this test alone, and so that nothing printed goes unseen.
    script = (
        "import numpy as np, tharnwick\n"
        "mesh = tharnwick.read_mesh(%r)\n"
        "try:\n"
        "    mesh.reinitialize(np.ones(mesh.node_count), reference=True)\n"
        "except tharnwick.EmptyLevelSetError as error:\n"
        "    print(error.code)\n" % example_path("circle_triangles.mesh"))
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                            text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "3\n", "")


def test_the_same_mesh_without_the_fault_succeeds(tet):
    distance = tharnwick.reinitialize(**tet)
    assert distance.shape == (4,) and distance[0] < 0 < distance[1]


@pytest.mark.parametrize("code, cls", CLASSES)
def test_from_code_maps_every_known_code(code, cls):
    error = tharnwick.ReinitializationError.from_code(code)
    assert type(error) is cls and error.code == code
    assert isinstance(error, tharnwick.ReinitializationError)
    # Refusals of the input are ValueErrors; failures during the work are not.
    assert isinstance(error, ValueError) == (code <= 3)
    # The sentence is the library's, for the class and for each error.
    assert error.message == error.sentence == cls.sentence == c_result_string(code)
    assert str(error) == f"{cls.sentence} (result code {code})"
    # With the library's line, the line is the message and str() holds both.
    error = tharnwick.ReinitializationError.from_code(code, "node 3: something")
    assert type(error) is cls and error.message == "node 3: something"
    assert str(error) == f"{cls.sentence}: node 3: something (result code {code})"


@pytest.mark.parametrize("code", [7, -1, 99, 2 ** 40])
def test_unknown_codes_give_the_base_class(code):
    error = tharnwick.ReinitializationError.from_code(code)
    assert type(error) is tharnwick.ReinitializationError
    assert error.code == code
    assert error.message == error.sentence == "unknown result code"
    if abs(code) < 2 ** 31:
        assert error.sentence == c_result_string(code)
    assert str(error) == f"unknown result code (result code {code})"


def test_every_code_has_its_own_sentence():
    sentences = [tharnwick.ReinitializationError.from_code(code).sentence for code, _ in CLASSES]
    assert len(set(sentences)) == len(sentences)
    assert "unknown result code" not in sentences and all(sentences)


@pytest.mark.parametrize("code", [3, 5, 77])
@pytest.mark.parametrize("line", [None, "node 7: phi is not finite (nan)"])
def test_errors_survive_pickling(code, line):
    original = tharnwick.ReinitializationError.from_code(code, line)
    error = pickle.loads(pickle.dumps(original))
    assert type(error) is type(original)
    assert (error.code, error.message, error.sentence, str(error)) == (
        code, original.message, original.sentence, str(original))


def _out(value):
    return _with(out=value)


def _overlapping_coords(args):
    args["out"] = args["coords"].reshape(-1)[:4]
    return args


def _overlapping_phi(args):
    buffer = np.zeros(5)
    buffer[:4] = args["phi"]
    args["phi"], args["out"] = buffer[:4], buffer[1:]
    return args


def _readonly_out(args):
    out = np.zeros(4)
    out.flags.writeable = False
    args["out"] = out
    return args


REFUSED = [
    # change, the argument named, a piece of the message
    (_with(coords=np.zeros(12)), "coords", r"\(n, 3\)"),
    (_with(coords=np.zeros((4, 4))), "coords", r"\(n, 3\)"),
    (_with(coords=np.zeros((4, 3), dtype=complex)), "coords", "real numbers"),
    (_with(coords=[["a", "b", "c"]] * 4), "coords", "real numbers"),
    (_with(coords=[[0, 0, 0], [1, 0], [0, 1, 0], [0, 0, 1]]), "coords", "cannot be made"),
    # Views of 2**31 rows that take no memory: refused before any copy is made.
    (_with(coords=np.broadcast_to(np.zeros(3), (2 ** 31, 3))), "coords", "2147483648 rows"),
    (_with(element_types=np.broadcast_to(np.int32(3), (2 ** 31,))), "element_types",
     "2147483648 entries"),
    (_with(phi=np.zeros(3)), "phi", r"\(4,\)"),
    (_with(phi=np.zeros((4, 1))), "phi", r"\(4,\)"),
    (_with(element_types=np.array([[3]])), "element_types", r"\(m,\)"),
    (_with(element_types=np.array([3.0])), "element_types", "integers"),
    (_with(element_offsets=np.array([0, 4, 8])), "element_offsets", r"\(m \+ 1,\) = \(2,\)"),
    (_with(element_connectivity=np.zeros((2, 2, 1), dtype=np.int32)), "element_connectivity",
     "shape"),
    # (m, k) rows imply the offsets: offsets as well would say two things.
    (_with(element_connectivity=np.zeros((1, 4), dtype=np.int32)), "element_offsets",
     "must be None"),
    (_with(element_offsets=None), "element_offsets", "flat element_connectivity"),
    (_with(element_connectivity=np.zeros((1, 0), dtype=np.int32), element_offsets=None),
     "element_connectivity", r"\(m, 0\)"),
    (_with(cell_types="gmsh"), "cell_types", "'vtk'"),
    (_with(element_connectivity=np.array([0, 1, 2])), "element_offsets",
     "within element_connectivity"),
    (_with(element_offsets=np.array([-4, 0])), "element_offsets", "outside"),
    (_with(element_connectivity=np.array([0, 1, 2, 2 ** 31], dtype=np.int64)),
     "element_connectivity", "32-bit"),
    (_with(element_connectivity=np.array([0, 1, 2, 2 ** 63], dtype=np.uint64)),
     "element_connectivity", "32-bit"),
    (_with(element_offsets=np.array([-2 ** 31 - 1, 4], dtype=np.int64)), "element_offsets",
     "32-bit"),
    (_with(element_types=np.array([2 ** 32 + 3], dtype=np.int64)), "element_types", "32-bit"),
    (_out(np.zeros(4, dtype=np.float32)), "out", "float64"),
    (_out(np.zeros(4, dtype=">f8")), "out", "float64"),
    (_out(np.zeros(5)), "out", r"\(4,\)"),
    (_out(np.zeros(8)[::2]), "out", "C-contiguous"),
    (_out([0.0] * 4), "out", "numpy array"),
    (_readonly_out, "out", "writeable"),
    (_overlapping_coords, "out", "overlap coords"),
    (_overlapping_phi, "out", "phi itself"),
    (_with(threads=2 ** 31), "threads", "C int"),
    (_with(dimension=-2 ** 31 - 1), "dimension", "C int"),
]


@pytest.mark.parametrize("change, name, piece", REFUSED)
def test_unusable_arguments_raise_value_error_naming_them(tet, change, name, piece):
    args = change(tet)
    out = args.get("out")
    before = None if not isinstance(out, np.ndarray) else out.copy()
    with pytest.raises(ValueError, match=piece) as caught:
        tharnwick.reinitialize(**args)
    assert not isinstance(caught.value, tharnwick.ReinitializationError)
    assert str(caught.value).startswith(name + " ")
    if before is not None:
        assert np.array_equal(out, before)


@pytest.mark.parametrize("keyword, value", [("iso", "0.5"), ("max_distance", None),
                                            ("threads", 1.5), ("dimension", 3.0)])
def test_scalars_of_the_wrong_type_raise_type_error(tet, keyword, value):
    with pytest.raises(TypeError, match=keyword):
        tharnwick.reinitialize(**tet, **{keyword: value})


def test_nothing_is_printed(capfd, tmp_path):
    bad = tmp_path / "bad.mesh"
    bad.write_text("THARNWICK_MESH_ASCII 1\nDIM 9\n")
    mesh = tharnwick.read_mesh(example_path("sphere_tetrahedra.mesh"))
    mesh.reinitialize()
    for call in (lambda: tharnwick.read_mesh(bad),
                 lambda: mesh.reinitialize(iso=1e9),
                 lambda: mesh.reinitialize(dimension=2)):
        with pytest.raises(ValueError):
            call()
    assert capfd.readouterr() == ("", "")


# (n, 2) coordinates stand for z = 0, which only a mesh of 2-D cells may mean:
# with any 3-D cell they would flatten the mesh onto a plane, and are refused
# through every entry point, whatever dimension is passed.

SOLIDS = [
    # kind of conftest's structured meshes, or a list of them for a hybrid mesh,
    # and the cell types that the message names
    ("tets", "tetrahedra"),
    ("wedges", "wedges"),
    ("hexes", "hexahedra"),
    ("pyramids", "pyramids"),
    (["hexes", "wedges"], "wedges, hexahedra"),
]

VTK_OF = {1: 5, 2: 9, 3: 10, 4: 13, 5: 12, 6: 14}
MESHIO_OF = {1: "triangle", 2: "quad", 3: "tetra", 4: "wedge", 5: "hexahedron", 6: "pyramid"}


def _solid_mesh(kinds, cells=2):
    """(coords (n, 3), types, offsets, connectivity, phi) of kinds' cells on one grid."""
    kinds = [kinds] if isinstance(kinds, str) else kinds
    grids = [_structured(kind, cells) for kind in kinds]
    coords = max((grid[0] for grid in grids), key=len)  # pyramids add the centres
    types = np.concatenate([grid[1] for grid in grids])
    connectivity = np.concatenate([grid[3] for grid in grids])
    sizes = np.concatenate([np.diff(grid[2]) for grid in grids])
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int32)
    phi = 3.0 * (((coords - [0.45, 0.5, 0.55]) ** 2).sum(axis=1) - 0.3 ** 2)
    return coords, types, offsets, connectivity, phi


def _plain(coords, types, offsets, connectivity, phi):
    return tharnwick.reinitialize(coords, types, offsets, connectivity, phi)


def _dimension(value):
    def call(coords, types, offsets, connectivity, phi):
        return tharnwick.reinitialize(coords, types, offsets, connectivity, phi,
                                      dimension=value)
    return call


def _rows(coords, types, offsets, connectivity, phi):
    return tharnwick.reinitialize(coords, int(types[0]), None,
                                  connectivity.reshape(types.size, -1), phi)


def _vtk_codes(coords, types, offsets, connectivity, phi):
    vtk_types = np.array([VTK_OF[int(t)] for t in types])
    return tharnwick.reinitialize(coords, vtk_types, offsets, connectivity, phi,
                                  cell_types="vtk")


def _reference(coords, types, offsets, connectivity, phi):
    return tharnwick.reinitialize(coords, types, offsets, connectivity, phi, reference=True)


def _with_outputs(coords, types, offsets, connectivity, phi):
    return tharnwick.reinitialize(coords, types, offsets, connectivity, phi,
                                  closest_points=True, fields={"phi": phi})


def _record(coords, types, offsets, connectivity, phi):
    return tharnwick.Mesh(3, coords, phi, types, offsets, connectivity)


def _record_reinitialize(coords, types, offsets, connectivity, phi):
    # _replace makes a record without passing it through Mesh(); the record's
    # reinitialize() passes its dimension explicitly.
    whole = np.zeros((len(coords), 3))
    record = tharnwick.Mesh(3, whole, phi, types, offsets, connectivity)._replace(coords=coords)
    return record.reinitialize()


def _from_meshio(coords, types, offsets, connectivity, phi):
    meshio = pytest.importorskip("meshio")
    cells = []
    for code in dict.fromkeys(types.tolist()):
        rows = np.vstack([connectivity[offsets[e]:offsets[e + 1]]
                          for e in np.flatnonzero(types == code)])
        cells.append((MESHIO_OF[code], rows[:, [0, 2, 1, 3, 5, 4]] if code == 4 else rows))
    return tharnwick.from_meshio(meshio.Mesh(coords, cells, point_data={"phi": phi}))


ENTRY_POINTS = [
    # (id, call, the argument named, whether it needs one cell type, whether the
    # call can take the mesh with (n, 3) coordinates)
    ("reinitialize", _plain, "coords", False, True),
    ("reinitialize dimension=3", _dimension(3), "coords", False, True),
    # The library would refuse the 3-D cells in 2-D; the coordinates are named first.
    ("reinitialize dimension=2", _dimension(2), "coords", False, False),
    ("reinitialize (m, k) rows", _rows, "coords", True, True),
    ("reinitialize cell_types=vtk", _vtk_codes, "coords", False, True),
    # The reference function does not take pyramids, but the shapes are judged first.
    ("reinitialize reference=True", _reference, "coords", False, False),
    ("reinitialize closest_points and fields", _with_outputs, "coords", False, True),
    ("Mesh()", _record, "coords", False, True),
    ("Mesh.reinitialize()", _record_reinitialize, "coords", False, True),
    ("from_meshio()", _from_meshio, "points", False, True),
]


def _refusals():
    for kinds, names in SOLIDS:
        kind_id = "+".join(kinds) if isinstance(kinds, list) else kinds
        for entry_id, call, subject, one_type, whole_works in ENTRY_POINTS:
            if one_type and isinstance(kinds, list):
                continue  # (m, k) rows hold one cell type
            yield pytest.param(kinds, names, call, subject, whole_works,
                               id=f"{kind_id}-{entry_id}")


@pytest.mark.parametrize("kinds, names, call, subject, whole_works", _refusals())
def test_two_coordinates_with_3d_cells_are_refused_naming_the_shapes(
        kinds, names, call, subject, whole_works):
    coords, types, offsets, connectivity, phi = _solid_mesh(kinds)
    n = len(coords)
    with pytest.raises(ValueError) as caught:
        call(coords[:, :2], types, offsets, connectivity, phi)
    error = caught.value
    # Python's own refusal, before any call into the library.
    assert not isinstance(error, tharnwick.ReinitializationError)
    assert str(error) == (f"{subject} has shape ({n}, 2) but the mesh has 3-D cells ({names}): "
                          f"give ({n}, 3) coordinates; (n, 2) is for 2-D meshes, with z = 0")
    if whole_works:
        # The same call with every coordinate is taken: the shape alone was refused.
        call(coords, types, offsets, connectivity, phi)


def test_the_sphere_example_with_two_coordinates_is_refused(example):
    mesh = example("sphere_tetrahedra.mesh")
    out = np.full(mesh.node_count, 42.0)
    with pytest.raises(ValueError, match=r"coords has shape \(729, 2\) but the mesh has 3-D "
                                         r"cells \(tetrahedra\): give \(729, 3\) coordinates"):
        tharnwick.reinitialize(mesh.coords[:, :2], mesh.element_types, mesh.element_offsets,
                               mesh.element_connectivity, mesh.phi, out=out)
    assert np.all(out == 42.0)
    # The cells alone decide, not the dimension passed with them.
    for dimension in (2, 3):
        with pytest.raises(ValueError, match=r"^coords has shape \(729, 2\)"):
            mesh._replace(coords=mesh.coords[:, :2]).reinitialize(dimension=dimension)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def _flat_mesh(kind):
    if kind == "circle":
        mesh = tharnwick.read_mesh(example_path("circle_triangles.mesh"))
        return (mesh.coords, mesh.element_types, mesh.element_offsets,
                mesh.element_connectivity, mesh.phi)
    coords, types, offsets, connectivity = _structured(kind, 5)
    phi = 3.0 * (((coords - [0.45, 0.5, 0.0]) ** 2).sum(axis=1) - 0.3 ** 2)
    return coords, types, offsets, connectivity, phi


@pytest.mark.parametrize("kind", ["triangles", "quads", "circle"])
def test_two_coordinates_of_a_2d_mesh_give_the_same_bits_as_zero_z(kind):
    coords, types, offsets, connectivity, phi = _flat_mesh(kind)
    assert np.all(coords[:, 2] == 0.0)
    planar = np.array(coords[:, :2])  # its own memory, not a view of coords
    arguments = (types, offsets, connectivity, phi)
    for keywords in ({}, {"dimension": 2}, {"reference": tharnwick.has_reference},
                     {"max_distance": 0.1}, {"threads": 3}):
        expected = tharnwick.reinitialize(coords, *arguments, **keywords)
        assert same_bits(tharnwick.reinitialize(planar, *arguments, **keywords), expected), \
            keywords
    expected = tharnwick.reinitialize(coords, *arguments, max_distance=0.1, closest_points=True,
                                      fields=[coords[:, 0], phi])
    got = tharnwick.reinitialize(planar, *arguments, max_distance=0.1, closest_points=True,
                                 fields=[coords[:, 0], phi])
    for name, want, have in zip(expected._fields, expected, got):
        if name == "extended":
            assert all(same_bits(a, b) for a, b in zip(want, have)), name
        else:
            assert same_bits(have, want), name
    # Through the record, built from (n, 2) coordinates, and its own reinitialize().
    record = tharnwick.Mesh(2, planar, phi, types, offsets, connectivity)
    assert same_bits(record.reinitialize(), tharnwick.reinitialize(coords, *arguments))


def test_2d_cells_with_three_coordinates_stay_accepted():
    coords, types, offsets, connectivity, phi = _flat_mesh("triangles")
    expected = tharnwick.reinitialize(coords, types, offsets, connectivity, phi)
    lifted = coords.copy()
    lifted[:, 2] = 0.25  # the mesh's plane moved, nothing in it
    distance = tharnwick.reinitialize(lifted, types, offsets, connectivity, phi)
    np.testing.assert_allclose(distance, expected, rtol=0, atol=1e-12)
    record = tharnwick.Mesh(2, lifted, phi, types, offsets, connectivity)
    np.testing.assert_allclose(record.reinitialize(), expected, rtol=0, atol=1e-12)


def test_from_meshio_pads_two_coordinates_of_a_2d_mesh_with_zero_z():
    meshio = pytest.importorskip("meshio")
    coords, types, offsets, connectivity, phi = _flat_mesh("quads")
    mesh = tharnwick.from_meshio(meshio.Mesh(coords[:, :2], [("quad", connectivity.reshape(-1, 4))],
                                             point_data={"phi": phi}))
    assert mesh.dimension == 2 and same_bits(mesh.coords, coords)
    assert same_bits(mesh.reinitialize(),
                     tharnwick.reinitialize(coords, types, offsets, connectivity, phi))


# reinitialize_mpi() on one rank, in a child interpreter so that MPI is
# started and finished there and not in this one. Every rank checks its own
# cells and coordinates before the ranks agree on the outcome;
# python/tests/mpi_ranks.py runs the same refusal on several ranks.
MPI_SCRIPT = """
import json, sys
import numpy as np
sys.path.insert(0, %(tests)r)
from mpi4py import MPI
import tharnwick
from test_errors import SOLIDS, _flat_mesh, _solid_mesh

def outcome(call):
    try:
        call()
    except Exception as error:
        return [type(error).__name__, str(error),
                isinstance(error, tharnwick.ReinitializationError)]
    return None

refused = {}
for kinds, names in SOLIDS:
    coords, types, offsets, connectivity, phi = _solid_mesh(kinds)
    key = "+".join(kinds) if isinstance(kinds, list) else kinds
    planar = coords[:, :2]
    record = tharnwick.Mesh(3, coords, phi, types, offsets, connectivity)
    refused[key] = {
        "reinitialize_mpi": outcome(lambda: tharnwick.reinitialize_mpi(
            MPI.COMM_WORLD, planar, types, offsets, connectivity, phi, threads=1)),
        "reinitialize_mpi dimension=3": outcome(lambda: tharnwick.reinitialize_mpi(
            MPI.COMM_WORLD, planar, types, offsets, connectivity, phi, threads=1, dimension=3)),
        "Mesh.reinitialize_mpi()": outcome(lambda: record._replace(coords=planar)
                                           .reinitialize_mpi(MPI.COMM_WORLD, threads=1)),
        "whole": outcome(lambda: tharnwick.reinitialize_mpi(
            MPI.COMM_WORLD, coords, types, offsets, connectivity, phi, threads=1)),
    }
same = {}
for kind in ("triangles", "quads"):
    coords, types, offsets, connectivity, phi = _flat_mesh(kind)
    got = tharnwick.reinitialize_mpi(MPI.COMM_WORLD, np.array(coords[:, :2]), types, offsets,
                                     connectivity, phi, threads=2)
    want = tharnwick.reinitialize_mpi(MPI.COMM_WORLD, coords, types, offsets, connectivity,
                                      phi, threads=2)
    same[kind] = got.tobytes() == want.tobytes() and got.shape == want.shape
print(json.dumps({"refused": refused, "same": same}))
"""


@pytest.fixture(scope="module")
def mpi_outcomes():
    pytest.importorskip("mpi4py")
    script = MPI_SCRIPT % {"tests": os.path.dirname(os.path.abspath(__file__))}
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                            text=True, timeout=300)
    if result.returncode != 0 and "libtharnwick_mpi" in result.stderr:
        pytest.skip("no MPI companion library beside the core library")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


def _mpi_refusals():
    for kinds, names in SOLIDS:
        key = "+".join(kinds) if isinstance(kinds, list) else kinds
        for entry in ("reinitialize_mpi", "reinitialize_mpi dimension=3",
                      "Mesh.reinitialize_mpi()"):
            yield pytest.param(kinds, key, names, entry, id=f"{key}-{entry}")


@pytest.mark.parametrize("kinds, key, names, entry", _mpi_refusals())
def test_two_coordinates_with_3d_cells_are_refused_over_mpi(mpi_outcomes, kinds, key, names,
                                                            entry):
    n = len(_solid_mesh(kinds)[0])
    outcome = mpi_outcomes["refused"][key]
    assert outcome[entry] == [
        "ValueError",
        f"rank 0: coords has shape ({n}, 2) but the mesh has 3-D cells ({names}): "
        f"give ({n}, 3) coordinates; (n, 2) is for 2-D meshes, with z = 0",
        False]
    assert outcome["whole"] is None, outcome["whole"]


@pytest.mark.parametrize("kind", ["triangles", "quads"])
def test_two_coordinates_of_a_2d_mesh_give_the_same_bits_over_mpi(mpi_outcomes, kind):
    assert mpi_outcomes["same"][kind] is True
