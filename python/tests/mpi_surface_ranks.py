"""distance_to_surface_mpi() on every rank of MPI.COMM_WORLD; run under mpiexec by CTest:

    mpiexec -n 4 python3 -m pytest -q -p no:cacheprovider python/tests/mpi_surface_ranks.py

Not named test_*.py, so that the single-process suite leaves it out. Every
rank runs every test in the same order. Each rank checks its own points
against distance_to_surface() on every rank's points and faces together in
rank order, bit for bit (distances unsigned and signed by pseudonormals,
closest points, nearest faces, normals),
and the fault tests that all ranks raise alike.
"""

import numpy as np
import pytest
from mpi4py import MPI

import tharnwick

COMM = MPI.COMM_WORLD
RANK, SIZE = COMM.Get_rank(), COMM.Get_size()


def sphere_of_quadrilaterals(cells=6):
    """The boundary of the cube [-1, 1]^3 in cells^2 quadrilaterals a side, its
    vertices moved onto the unit sphere."""
    n = cells + 1
    grid = np.linspace(-1.0, 1.0, n)
    coords = np.array([[x, y, z] for z in grid for y in grid for x in grid])
    index = lambda i, j, k: i + n * (j + n * k)
    hexes = [[index(i, j, k), index(i + 1, j, k), index(i + 1, j + 1, k), index(i, j + 1, k),
              index(i, j, k + 1), index(i + 1, j, k + 1), index(i + 1, j + 1, k + 1),
              index(i, j + 1, k + 1)]
             for k in range(cells) for j in range(cells) for i in range(cells)]
    hexes = np.array(hexes, dtype=np.int32)
    walls = tharnwick.wall_faces(coords, element_types=np.full(len(hexes), 5, dtype=np.int32),
                                 element_offsets=np.arange(len(hexes) + 1, dtype=np.int32) * 8,
                                 element_connectivity=hexes.reshape(-1))
    faces = walls.connectivity.reshape(-1, 4)
    used = np.unique(faces)
    vertices = coords[used] / np.linalg.norm(coords[used], axis=1)[:, None]
    return vertices, np.searchsorted(used, faces).astype(np.int32)


def circle_of_segments(sides=64):
    t = 2.0 * np.pi * np.arange(sides) / sides
    return np.column_stack([np.cos(t), np.sin(t)]), \
        np.array([[k, (k + 1) % sides] for k in range(sides)], dtype=np.int32)


def grid_points(dimension, n=9):
    axis = np.linspace(-1.3, 1.3, n)
    if dimension == 2:
        return np.array([[x, y] for y in axis for x in axis])
    return np.array([[x, y, z] for z in axis for y in axis for x in axis])


def rank_of(scheme, k, count, x):
    if scheme == "round robin":
        return k % SIZE
    if scheme == "first rank":
        return np.zeros_like(k)
    if scheme == "last rank":
        return np.full_like(k, SIZE - 1)
    return np.clip(((x + 1.3) / 2.6 * SIZE).astype(int), 0, SIZE - 1)  # slabs along x


def spread(vertices, faces, points, face_scheme, point_scheme):
    """Every rank's (its vertices, its faces over them, its points)."""
    face_rank = rank_of(face_scheme, np.arange(len(faces)), len(faces), vertices[faces[:, 0], 0])
    point_rank = rank_of(point_scheme, np.arange(len(points)), len(points), points[:, 0])
    parts = []
    for r in range(SIZE):
        mine = faces[face_rank == r]
        used, local = np.unique(mine, return_inverse=True)
        parts.append((vertices[used], local.reshape(mine.shape).astype(np.int32),
                      points[point_rank == r]))
    return parts


def one_process_in_rank_order(parts, **keywords):
    """distance_to_surface() on every rank's faces and points together, in rank order."""
    vertices, faces, points, first = [], [], [], 0
    for v, f, p in parts:
        vertices.append(v)
        faces.append(f + first)
        points.append(p)
        first += v.shape[0]
    return tharnwick.distance_to_surface(np.vstack(points), np.vstack(vertices),
                                         np.vstack(faces), **keywords)


def mine_of(parts):
    """This rank's slice of the points in rank order."""
    start = sum(parts[r][2].shape[0] for r in range(RANK))
    return slice(start, start + parts[RANK][2].shape[0])


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


SURFACES = {"sphere of quadrilaterals": sphere_of_quadrilaterals,
            "circle of segments": circle_of_segments}
SPREADS = [("round robin", "round robin"), ("slabs", "slabs"), ("last rank", "first rank")]


@pytest.mark.parametrize("surface", sorted(SURFACES))
@pytest.mark.parametrize("faces_by, points_by", SPREADS)
@pytest.mark.parametrize("max_distance", [0.0, 0.3])
@pytest.mark.parametrize("signed", [None, "pseudonormal"])
def test_every_rank_gets_the_one_process_results_bit_for_bit(surface, faces_by, points_by,
                                                             max_distance, signed):
    vertices, faces = SURFACES[surface]()
    dimension = 2 if faces.shape[1] == 2 else 3
    parts = spread(vertices, faces, grid_points(dimension), faces_by, points_by)
    outputs = dict(closest_points=True, nearest_faces=True, face_normals=True)
    expected = one_process_in_rank_order(parts, max_distance=max_distance, threads=1,
                                         signed=signed, **outputs)
    v, f, p = parts[RANK]
    got = tharnwick.distance_to_surface_mpi(COMM, p, v, f, signed=signed,
                                            max_distance=max_distance, threads=1 + RANK % 2,
                                            **outputs)
    assert isinstance(got, tharnwick.SurfaceDistance) and got.extended is None
    mine = mine_of(parts)
    for name in ("distance", "closest_points", "nearest_faces", "face_normals"):
        assert same_bits(getattr(got, name), getattr(expected, name)[mine]), name
    # Without outputs: the distances alone, the same bits.
    alone = tharnwick.distance_to_surface_mpi(COMM, p, v, f, signed=signed,
                                              max_distance=max_distance)
    assert same_bits(alone, expected.distance[mine])


def test_a_rank_without_faces_takes_the_others_dimension():
    # The segments are all on rank 0: the others cannot tell 2-D from their
    # faces, and pass two coordinates a point.
    vertices, segments = circle_of_segments()
    points = grid_points(2)[RANK::SIZE]
    if RANK == 0:
        distance = tharnwick.distance_to_surface_mpi(COMM, points, vertices, segments)
    else:
        distance = tharnwick.distance_to_surface_mpi(COMM, points, np.zeros((0, 2)),
                                                     np.zeros((0, 2), dtype=np.int32))
    expected = tharnwick.distance_to_surface(points, vertices, segments)
    assert same_bits(distance, expected)


def _sign_on_the_last_rank():
    return {"signed": "winding"} if RANK == SIZE - 1 else {}


def _fields_on_the_last_rank(vertices):
    return {"fields": vertices[:, 0]} if RANK == SIZE - 1 else {}


@pytest.mark.parametrize("fault, cls, line", [
    ("sign", tharnwick.InvalidInputError,
     f"rank {SIZE - 1}: sign is 2; the distributed call signs by pseudonormals only (sign 0 "
     f"or 1)"),
    ("fields", tharnwick.InvalidInputError,
     f"rank {SIZE - 1}: field count is 1; the distributed call extends no fields "
     f"(field count 0)"),
    ("nan", tharnwick.InvalidInputError, f"rank {SIZE - 1}: point 0: coordinate y is not finite"),
    # Found by the binding before the collective call, and still told to all.
    ("four coordinates", ValueError, f"rank {SIZE - 1}: points must be (n, 3) or (n, 2)"),
    ("signed by another name", ValueError, f"rank {SIZE - 1}: signed must be None"),
    ("no faces", tharnwick.InvalidInputError, "no rank passes a face"),
])
def test_a_fault_on_one_rank_raises_the_same_on_every_rank(fault, cls, line):
    vertices, faces = sphere_of_quadrilaterals(2)
    points = grid_points(3, 5)[RANK::SIZE].copy()
    keywords = {}
    last = RANK == SIZE - 1
    if fault == "sign":
        keywords = _sign_on_the_last_rank()
    elif fault == "fields":
        keywords = _fields_on_the_last_rank(vertices)
    elif fault == "nan" and last:
        points[0, 1] = np.nan
    elif fault == "four coordinates" and last:
        points = np.zeros((3, 4))
    elif fault == "signed by another name" and last:
        keywords = {"signed": "inside"}
    elif fault == "no faces":
        vertices, faces = np.zeros((0, 3)), np.zeros((0, 4), dtype=np.int32)
    with pytest.raises(cls) as caught:
        tharnwick.distance_to_surface_mpi(COMM, points, vertices, faces, **keywords)
    error = caught.value
    text = error.message if isinstance(error, tharnwick.ReinitializationError) else str(error)
    assert text.startswith(line), text
    # Every rank raised the same class with the same text.
    assert len(set(COMM.allgather((type(error).__name__, text)))) == 1


def test_comm_must_be_a_communicator():
    vertices, faces = sphere_of_quadrilaterals(2)
    with pytest.raises(TypeError, match="mpi4py communicator"):
        tharnwick.distance_to_surface_mpi(MPI.COMM_WORLD.py2f(), grid_points(3, 3), vertices,
                                          faces)


def test_comm_null_is_refused_on_each_rank_alone():
    vertices, faces = sphere_of_quadrilaterals(2)
    with pytest.raises(tharnwick.InvalidInputError, match="the communicator is not usable"):
        tharnwick.distance_to_surface_mpi(MPI.COMM_NULL, grid_points(3, 3), vertices, faces)
