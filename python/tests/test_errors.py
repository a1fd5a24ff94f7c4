"""Result codes as exceptions, and the arguments refused before the library is called."""

import os
import pickle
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
        for exact_serial in (False, True):
            marks = ()
            if exact_serial and case == "negative threads":
                continue  # the plain function takes no thread count
            yield pytest.param(change, code, exact_serial, marks=marks,
                               id=f"{case}-{'plain' if exact_serial else 'fast'}")


@pytest.mark.parametrize("change, code, exact_serial", _provoked_on_both_entry_points())
def test_each_result_code_raises_its_class(tet, change, code, exact_serial):
    args = change(tet)
    n = np.asarray(args["coords"]).shape[0]
    out = np.full(n, 42.0)
    with pytest.raises(tharnwick.ReinitializationError) as caught:
        tharnwick.reinitialize(out=out, exact_serial=exact_serial, **args)
    error = caught.value
    assert type(error) is dict(CLASSES)[code]
    assert error.code == code
    assert f"(result code {code})" in str(error) and error.message.endswith(".")
    if code in (1, 2, 3):
        assert np.all(out == 42.0), "refused calls leave out untouched"


def test_constant_phi_on_the_plain_function(tmp_path):
    # In a child interpreter, so that a crash (as a contour shortcut once
    # caused) fails this test alone, and so that nothing printed goes unseen.
    script = (
        "import numpy as np, tharnwick\n"
        "mesh = tharnwick.read_mesh(%r)\n"
        "try:\n"
        "    mesh.reinitialize(np.ones(mesh.node_count), exact_serial=True)\n"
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
    assert error.message == cls.sentence


@pytest.mark.parametrize("code", [6, -1, 99])
def test_unknown_codes_give_the_base_class(code):
    error = tharnwick.ReinitializationError.from_code(code)
    assert type(error) is tharnwick.ReinitializationError
    assert error.code == code
    assert str(code) in error.message


@pytest.mark.parametrize("code", [3, 5, 77])
def test_errors_survive_pickling(code):
    error = pickle.loads(pickle.dumps(tharnwick.ReinitializationError.from_code(code)))
    original = tharnwick.ReinitializationError.from_code(code)
    assert type(error) is type(original)
    assert (error.code, str(error)) == (code, str(original))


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
    (_with(element_connectivity=np.zeros((2, 2), dtype=np.int32)), "element_connectivity",
     "shape"),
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
