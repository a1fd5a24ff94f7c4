"""read_mesh(): shapes, dtypes and contents of the examples, and the reader's messages."""

import os
import pathlib

import numpy as np
import pytest

import tharnwick
from conftest import NODES_PER_TYPE, example_path

EXAMPLES = [
    # file, dimension, nodes, elements, type code
    ("circle_triangles.mesh", 2, 441, 800, tharnwick.TRIANGLE),
    ("circle_quads.mesh", 2, 441, 400, tharnwick.QUADRILATERAL),
    ("sphere_tetrahedra.mesh", 3, 729, 3072, tharnwick.TETRAHEDRON),
    ("sphere_hexahedra.mesh", 3, 729, 512, tharnwick.HEXAHEDRON),
    ("torus_wedges.mesh", 3, 2197, 3456, tharnwick.WEDGE),
]

SMALL_NODES = "THARNWICK_MESH_ASCII 1\nDIM 2\nNODES 4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"


@pytest.mark.parametrize("name, dimension, n, m, code", EXAMPLES)
def test_examples_have_the_documented_shapes_and_dtypes(name, dimension, n, m, code):
    mesh = tharnwick.read_mesh(example_path(name))
    k = m * NODES_PER_TYPE[code]
    assert mesh.dimension == dimension
    assert (mesh.node_count, mesh.element_count) == (n, m)
    expected = [
        (mesh.coords, np.float64, (n, 3)),
        (mesh.phi, np.float64, (n,)),
        (mesh.element_types, np.int32, (m,)),
        (mesh.element_offsets, np.int32, (m + 1,)),
        (mesh.element_connectivity, np.int32, (k,)),
    ]
    for array, dtype, shape in expected:
        assert array.dtype == dtype and array.shape == shape
        assert array.flags.c_contiguous and array.flags.writeable
    assert np.all(mesh.element_types == code)
    assert np.array_equal(mesh.element_offsets, np.arange(m + 1) * NODES_PER_TYPE[code])
    assert mesh.element_connectivity.min() >= 0 and mesh.element_connectivity.max() < n
    if dimension == 2:
        assert np.all(mesh.coords[:, 2] == 0.0)


@pytest.mark.parametrize("name", [e[0] for e in EXAMPLES if "torus" not in e[0]])
def test_phi_is_the_files_level_set(name):
    mesh = tharnwick.read_mesh(example_path(name))
    expected = 3.0 * (np.sum(mesh.coords ** 2, axis=1) - 0.25)
    np.testing.assert_allclose(mesh.phi, expected, rtol=0, atol=1e-12)


def test_the_mesh_unpacks_into_its_six_fields():
    dimension, coords, phi, types, offsets, connectivity = tharnwick.read_mesh(
        example_path("circle_triangles.mesh"))
    assert dimension == 2
    assert coords.shape == (441, 3) and phi.shape == (441,)
    assert offsets[-1] == connectivity.size == 3 * types.size


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode])
def test_str_bytes_and_path_objects_are_accepted(as_path):
    mesh = tharnwick.read_mesh(as_path(example_path("circle_quads.mesh")))
    assert mesh.node_count == 441


def test_the_arrays_are_copies_independent_of_each_read():
    first = tharnwick.read_mesh(example_path("circle_quads.mesh"))
    first.coords[:] = 7.0
    first.element_connectivity[:] = -1
    second = tharnwick.read_mesh(example_path("circle_quads.mesh"))
    assert second.coords[0].tolist() == [-1.0, -1.0, 0.0]
    assert second.element_connectivity[:4].tolist() == [0, 1, 22, 21]


def test_a_file_without_phi_gives_none(tmp_path):
    path = tmp_path / "no_phi.mesh"
    path.write_text(SMALL_NODES + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND\n")
    mesh = tharnwick.read_mesh(path)
    assert mesh.phi is None
    assert mesh.coords.tolist() == [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
    assert mesh.element_connectivity.tolist() == [0, 1, 2, 0, 2, 3]
    with pytest.raises(ValueError, match="no phi"):
        mesh.reinitialize()
    # A phi of one's own is then given explicitly.
    distance = mesh.reinitialize(mesh.coords[:, 0] - 0.25)
    np.testing.assert_allclose(distance, mesh.coords[:, 0] - 0.25, atol=1e-12)


@pytest.mark.parametrize("text, message", [
    (SMALL_NODES + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nend\n", "expected tag 'END', got 'end'"),
    (SMALL_NODES + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\n", "missing tag: END"),
    (SMALL_NODES + "ELEMENTS 1\n9 0 1 2\nEND\n", "unsupported element type 9 at element 0"),
    (SMALL_NODES + "ELEMENTS 1\n1 0 4 2\nEND\n", "node index out of range at element 0: 4"),
    (SMALL_NODES + "ELEMENTS 1\n2 0 1 2", "failed to read connectivity 3 for element 0"),
    ("THARNWICK_MESH_ASCII 1\nDIM 4\n", "DIM must be 2 or 3"),
    ("MESH 1\nDIM 2\n", "unsupported mesh file header"),
])
def test_malformed_files_raise_the_readers_message(tmp_path, text, message):
    path = tmp_path / "bad.mesh"
    path.write_text(text)
    with pytest.raises(tharnwick.MeshFileError) as caught:
        tharnwick.read_mesh(path)
    assert caught.value.message == message
    assert str(caught.value) == message
    assert caught.value.path == path


def test_a_missing_file_names_itself(tmp_path):
    path = str(tmp_path / "missing.mesh")
    with pytest.raises(tharnwick.MeshFileError) as caught:
        tharnwick.read_mesh(path)
    assert str(caught.value) == "failed to open mesh file: " + path
    assert isinstance(caught.value, ValueError)


def test_a_long_message_is_cut_to_the_buffer(tmp_path):
    path = str(tmp_path / ("x" * 200)) * 8  # no such file, and a name longer than the buffer
    with pytest.raises(tharnwick.MeshFileError) as caught:
        tharnwick.read_mesh(path)
    full = "failed to open mesh file: " + path
    assert len(full) > 1023
    assert str(caught.value) == full[:1023]


def test_a_nul_in_the_path_is_refused_rather_than_cut():
    with pytest.raises(ValueError, match="NUL") as caught:
        tharnwick.read_mesh(example_path("circle_quads.mesh") + "\0.ignored")
    assert not isinstance(caught.value, tharnwick.MeshFileError)
