"""Result codes as exceptions, and the arguments refused before the library is called."""

import ctypes
import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import tharnwick
from conftest import PYTHON_DIR, example_path

CLASSES = [
    (1, tharnwick.InvalidInputError),
    (2, tharnwick.UnusableElementTypeError),
    (3, tharnwick.EmptyLevelSetError),
    (4, tharnwick.GeometryError),
    (5, tharnwick.StageFailureError),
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


def _far_unused_node(args):
    # The mesh is brought to unit size by its largest coordinate, and the unit
    # tetrahedron's contour then vanishes below rounding: no triangle is left
    # for the closest-point queries.
    args["coords"] = np.vstack([args["coords"], [1e200, 0.0, 0.0]])
    args["phi"] = np.append(args["phi"], 1.0)
    return args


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
    ("node at 1e200", _far_unused_node, 4),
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
    assert type(error) is dict(CLASSES)[code]
    assert error.code == code
    assert error.sentence == c_result_string(code)
    assert error.sentence in str(error) and f"(result code {code})" in str(error)
    if reference:
        # The reference function explains nothing: the sentence stands in.
        assert error.message == error.sentence
    else:
        # The fast function's own line, one line, in str(error) as well.
        assert error.message and error.message != error.sentence and "\n" not in error.message
        assert error.message in str(error)
    if code in (1, 2, 3):
        assert np.all(out == 42.0), "refused calls leave out untouched"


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
        with pytest.raises(cls) as reference:
            tharnwick.reinitialize(*arguments, reference=True, **keywords)
        assert reference.value.message == c_result_string(error.code)
        assert str(reference.value) == f"{reference.value.message} (result code {error.code})"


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


@pytest.mark.parametrize("code", [6, -1, 99, 2 ** 40])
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
