"""distance_to_surface() and wall_faces(): against analytic distances, the signs of
closed surfaces, the outputs, the faces' forms, errors, and meshio-shaped meshes."""

import types

import numpy as np
import pytest

import tharnwick


def _cube():
    """The cube [-1, 1]^3 as 6 outward quadrilaterals."""
    corners = np.array([[x, y, z] for z in (-1.0, 1.0) for y in (-1.0, 1.0) for x in (-1.0, 1.0)])
    quads = np.array([[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2],
                      [1, 3, 7, 5]], dtype=np.int32)
    return corners, quads


def _box_distance(points):
    """Signed distance to the cube's surface: negative inside."""
    q = np.abs(points) - 1.0
    outside = np.linalg.norm(np.maximum(q, 0.0), axis=1)
    inside = np.minimum(np.max(q, axis=1), 0.0)
    return outside + inside


@pytest.mark.parametrize("signed", [None, "pseudonormal", "winding"])
def test_cube_distances_match_the_analytic_ones(signed):
    corners, quads = _cube()
    points = np.random.default_rng(4).uniform(-2.0, 2.0, (2000, 3))
    distance = tharnwick.distance_to_surface(points, corners, quads, signed=signed, threads=2)
    expected = _box_distance(points)
    if signed is None:
        expected = np.abs(expected)
    np.testing.assert_allclose(distance, expected, rtol=0, atol=1e-14)


def test_outputs_and_the_three_forms_of_faces():
    corners, quads = _cube()
    triangles = [list(q[[0, 1, 2]]) for q in quads] + [list(q[[0, 2, 3]]) for q in quads]
    mixed = [list(q) for q in quads[:3]] + triangles[3:6] + triangles[9:12]
    offsets = np.arange(7, dtype=np.int32) * 4
    points = np.array([[0.2, 0.3, 3.0], [0.0, 0.0, 0.5], [5.0, 5.0, 5.0]])
    results = [tharnwick.distance_to_surface(points, corners, faces, signed="pseudonormal",
                                             closest_points=True, nearest_faces=True,
                                             face_normals=True, fields=corners.T)
               for faces in (quads, mixed, (offsets, quads.reshape(-1)))]
    for result in results:
        np.testing.assert_allclose(result.distance, [2.0, -0.5, 4.0 * np.sqrt(3.0)])
        np.testing.assert_allclose(result.closest_points, [[0.2, 0.3, 1.0], [0.0, 0.0, 1.0],
                                                           [1.0, 1.0, 1.0]], atol=1e-15)
        np.testing.assert_allclose(result.face_normals[0], [0.0, 0.0, 1.0])
        # x, y, z of the vertices extended: the closest point itself.
        np.testing.assert_allclose(result.extended.T, result.closest_points, atol=1e-15)
    assert results[0].nearest_faces[0] == 1
    assert results[2].nearest_faces.tolist() == results[0].nearest_faces.tolist()
    # A tuple of two faces is two faces, not offsets and connectivity.
    two = tharnwick.distance_to_surface(points, corners, (tuple(quads[0]), tuple(quads[1])))
    np.testing.assert_allclose(two, [2.0, 0.5, 4.0 * np.sqrt(3.0)])


def test_clamp_and_2d():
    circle = np.array([[np.cos(t), np.sin(t)] for t in np.linspace(0, 2 * np.pi, 400,
                                                                  endpoint=False)])
    segments = np.array([[k, (k + 1) % 400] for k in range(400)])
    points = np.array([[0.0, 0.0], [0.5, 0.0], [3.0, 0.0]])
    result = tharnwick.distance_to_surface(points, circle, segments, signed="winding",
                                           max_distance=0.9, closest_points=True)
    np.testing.assert_allclose(result.distance, [-0.9, -0.5, 0.9], atol=1e-4)
    assert result.distance[0] == -0.9 and result.distance[2] == 0.9
    assert np.isnan(result.closest_points[2]).all()


def test_errors_carry_the_library_line():
    corners, quads = _cube()
    bad = quads.copy()
    bad[2, 1] = 99
    with pytest.raises(tharnwick.InvalidInputError, match="face 2: vertex index 99 is out of range"):
        tharnwick.distance_to_surface([[0.0, 0.0, 0.0]], corners, bad)
    with pytest.raises(tharnwick.UnusableElementTypeError, match="face 0: 5 vertices"):
        tharnwick.distance_to_surface([[0.0, 0.0, 0.0]], corners, [[0, 1, 2, 3, 4]])
    with pytest.raises(ValueError, match="signed must be"):
        tharnwick.distance_to_surface([[0.0, 0.0, 0.0]], corners, quads, signed="inside")


def _hexahedra(cells):
    """[0, 1]^3 in cells^3 hexahedra, the library's arrays."""
    n = cells + 1
    grid = np.linspace(0.0, 1.0, n)
    coords = np.array([[x, y, z] for z in grid for y in grid for x in grid])
    index = lambda i, j, k: i + n * (j + n * k)
    hexes = [[index(i, j, k), index(i + 1, j, k), index(i + 1, j + 1, k), index(i, j + 1, k),
              index(i, j, k + 1), index(i + 1, j, k + 1), index(i + 1, j + 1, k + 1),
              index(i, j + 1, k + 1)]
             for k in range(cells) for j in range(cells) for i in range(cells)]
    return coords, np.array(hexes, dtype=np.int32)


def test_wall_faces_of_flat_arrays_give_the_wall_distance():
    coords, hexes = _hexahedra(4)
    types_ = np.full(len(hexes), tharnwick.HEXAHEDRON, dtype=np.int32)
    offsets = np.arange(len(hexes) + 1, dtype=np.int32) * 8
    walls = tharnwick.wall_faces(coords, element_types=types_, element_offsets=offsets,
                                 element_connectivity=hexes.reshape(-1))
    assert walls.offsets.shape[0] - 1 == 6 * 16
    distance = tharnwick.distance_to_surface(coords, walls.points, walls.faces,
                                             signed="pseudonormal")
    expected = -np.min(np.concatenate([coords, 1.0 - coords], axis=1), axis=1)
    np.testing.assert_allclose(distance, expected, atol=1e-15)
    # The region x < 1/2 by tags: its own box's boundary.
    tags = (coords[hexes[:, 0], 0] < 0.5).astype(np.int32)
    half = tharnwick.wall_faces(coords, element_types=types_, element_offsets=offsets,
                                element_connectivity=hexes.reshape(-1), element_tags=tags,
                                wall_tags=[1])
    assert half.offsets.shape[0] - 1 == 2 * 16 + 4 * 8
    assert set(tags[half.elements].tolist()) == {1}


class _CellBlock:
    """meshio's CellBlock as far as the package reads it."""

    def __init__(self, type_, data):
        self.type, self.data = type_, np.asarray(data)

    def __len__(self):
        return len(self.data)


def _meshio_like(coords, hexes, tags, boundary, boundary_tag):
    """A meshio-shaped mesh: hexahedra tagged by Gmsh physical groups, and a block of
    boundary quadrilaterals with their own physical tag."""
    cells = [_CellBlock("hexahedron", hexes), _CellBlock("quad", boundary)]
    return types.SimpleNamespace(
        points=coords, cells=cells, point_data={},
        cell_data={"gmsh:physical": [tags, np.full(len(boundary), boundary_tag)]},
        field_data={"solid": np.array([7, 3]), "bottom": np.array([9, 2])},
        cell_sets={})


def test_wall_faces_of_a_meshio_mesh_by_physical_name():
    coords, hexes = _hexahedra(4)
    tags = np.where(coords[hexes[:, 0], 0] < 0.5, 7, 8)
    bottom = np.array([h[[0, 3, 2, 1]] for h in hexes if coords[h[0], 2] == 0.0])
    mesh = _meshio_like(coords, hexes, tags, bottom, 9)
    every = tharnwick.wall_faces(mesh)
    assert every.offsets.shape[0] - 1 == 96
    solid = tharnwick.wall_faces(mesh, "solid")
    assert solid.offsets.shape[0] - 1 == 64
    floor = tharnwick.wall_faces(mesh, ["bottom"])
    assert floor.offsets.shape[0] - 1 == 16
    distance = tharnwick.distance_to_surface(coords, floor.points, floor.faces)
    np.testing.assert_allclose(distance, coords[:, 2], atol=1e-15)
    with pytest.raises(ValueError, match="no cell set or physical group named 'wall'"):
        tharnwick.wall_faces(mesh, "wall")
