"""reinitialize_mpi() on every rank of MPI.COMM_WORLD; run under mpiexec by CTest:

    mpiexec -n 4 python3 -m pytest -q -p no:cacheprovider python/tests/mpi_ranks.py

Not named test_*.py, so that the single-process suite leaves it out. Every
rank runs every test in the same order (each test's collective calls match);
each rank checks its own part against the single-process call on the whole
mesh (distances, closest points with their owners' elements, extended
fields), and the fault tests check that all ranks raise alike.
"""

import numpy as np
import pytest
from mpi4py import MPI

import tharnwick
from conftest import _structured

COMM = MPI.COMM_WORLD
RANK, SIZE = COMM.Get_rank(), COMM.Get_size()

VTK_CODES = {1: 5, 2: 9, 3: 10, 4: 13, 5: 12, 6: 14}


def whole_mesh(kind, cells=6, centre=(0.45, 0.5, 0.55)):
    coords, types, offsets, connectivity = _structured(kind, cells)
    centre = np.array([centre[0], centre[1], centre[2] if kind not in ("triangles", "quads")
                       else 0.0])
    phi = 3.0 * (((coords - centre) ** 2).sum(axis=1) - 0.3 ** 2)
    return coords, types, offsets, connectivity, phi


def elements_of(scheme, coords, offsets, connectivity, rank, size):
    """The element indices of rank under a partition scheme."""
    m = offsets.size - 1
    centroid_x = np.add.reduceat(coords[connectivity, 0], offsets[:-1]) / np.diff(offsets)
    if scheme == "scattered":
        return np.flatnonzero((np.arange(m) * 7919 + 13) % size == rank)
    slabs = size - 1 if scheme == "last rank empty" and size > 1 else size
    if rank >= slabs:
        return np.zeros(0, dtype=np.int64)
    if scheme == "halo":
        width, cell = 1.0 / slabs, 1.0 / 6
        return np.flatnonzero((centroid_x >= rank * width - cell)
                              & (centroid_x <= (rank + 1) * width + cell))
    slab = np.clip((centroid_x * slabs).astype(int), 0, slabs - 1)
    return np.flatnonzero(slab == rank)


def part(mesh, scheme, rank=RANK):
    """(local mesh arguments, the whole mesh's indices of the local nodes)."""
    coords, types, offsets, connectivity, phi = mesh
    elements = elements_of(scheme, coords, offsets, connectivity, rank, SIZE)
    pieces = [connectivity[offsets[e]:offsets[e + 1]] for e in elements]
    used = np.concatenate(pieces) if pieces else np.zeros(0, dtype=np.int32)
    nodes, local = np.unique(used, return_inverse=True)
    local_offsets = np.concatenate([[0], np.cumsum([p.size for p in pieces])]).astype(np.int32)
    return (coords[nodes], types[elements], local_offsets, local.astype(np.int32),
            phi[nodes]), nodes


def as_rows(arguments):
    """The (m, k) form with one type code for every element."""
    coords, types, offsets, connectivity, phi = arguments
    k = int(offsets[1] - offsets[0]) if offsets.size > 1 else 4
    code = int(types[0]) if types.size else 3
    return coords, code, None, connectivity.reshape(-1, k), phi


def as_vtk(arguments):
    coords, types, offsets, connectivity, phi = arguments
    return coords, np.array([VTK_CODES[t] for t in types], dtype=np.int64), offsets, \
        connectivity, phi


SCHEMES = ["slabs", "scattered", "last rank empty", "halo"]


@pytest.mark.parametrize("kind", ["triangles", "quads", "tets", "wedges", "hexes", "pyramids"])
@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("max_distance", [0.0, 0.15])
def test_every_rank_gets_the_single_process_distances(kind, scheme, max_distance):
    mesh = whole_mesh(kind)
    expected = tharnwick.reinitialize(*mesh, max_distance=max_distance)
    arguments, nodes = part(mesh, scheme)
    distance = tharnwick.reinitialize_mpi(COMM, *arguments, max_distance=max_distance,
                                          threads=1)
    assert distance.shape == nodes.shape
    # The distributed call's contract: to 1e-12 of the mesh size (here 1).
    np.testing.assert_allclose(distance, expected[nodes], rtol=0, atol=1e-12)
    assert np.array_equal(np.signbit(distance), np.signbit(expected[nodes]))
    assert COMM.allreduce(nodes.size) >= expected.size


def interface_fields(coords, phi):
    """x (linear, so its extension is the closest point's x) and 2 phi + 5 (5 on
    the interface)."""
    return np.vstack([coords[:, 0], 2.0 * phi + 5.0])


def same_or_both_nan(a, b):
    both = np.isnan(a) & np.isnan(b)
    return np.all(both | (np.abs(a - b) <= 1e-12))


@pytest.mark.parametrize("kind", ["triangles", "quads", "tets", "hexes", "pyramids"])
@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("max_distance", [0.0, 0.15])
def test_closest_points_and_extended_fields_are_the_single_process_ones(kind, scheme,
                                                                        max_distance):
    # A centre off the mesh's planes of symmetry: no node has two nearest
    # points, so the closest points are those of the single-process call.
    mesh = whole_mesh(kind, centre=(0.41, 0.53, 0.57))
    coords, types, offsets, connectivity, phi = mesh
    fields = interface_fields(coords, phi)
    expected = tharnwick.reinitialize(*mesh, max_distance=max_distance, closest_points=True,
                                      fields=fields)
    arguments, nodes = part(mesh, scheme)
    # A dict of fields on this side: the form changes nothing that travels.
    got = tharnwick.reinitialize_mpi(COMM, *arguments, max_distance=max_distance, threads=1,
                                     closest_points=True,
                                     fields={"x": fields[0, nodes], "c": fields[1, nodes]})
    assert isinstance(got, tharnwick.ReinitializedMPI)
    np.testing.assert_allclose(got.distance, expected.distance[nodes], rtol=0, atol=1e-12)
    assert same_or_both_nan(got.closest_points, expected.closest_points[nodes])
    assert same_or_both_nan(got.extended["x"], expected.extended[0, nodes])
    assert same_or_both_nan(got.extended["c"], expected.extended[1, nodes])

    # Beyond the clamp in both calls: no element and no rank.
    beyond = expected.nearest_elements[nodes] < 0
    assert np.all(got.nearest_elements[beyond] == -1) and np.all(got.nearest_ranks[beyond] == -1)
    # Otherwise the owner rank's own element index, of an element that the
    # iso value crosses and whose box holds the closest point.
    owners, local = got.nearest_ranks[~beyond], got.nearest_elements[~beyond]
    assert np.all((owners >= 0) & (owners < SIZE))
    owned = {r: elements_of(scheme, coords, offsets, connectivity, r, SIZE) for r in range(SIZE)}
    for point, owner, index in zip(got.closest_points[~beyond], owners, local):
        assert 0 <= index < owned[owner].size, (owner, index)
        e = owned[owner][index]
        corners = connectivity[offsets[e]:offsets[e + 1]]
        box = coords[corners]
        assert np.all(point >= box.min(axis=0) - 1e-12) and np.all(point <= box.max(axis=0) + 1e-12)
        assert phi[corners].min() <= 0.0 <= phi[corners].max()


def test_fields_alone_and_a_field_count_that_differs_between_ranks():
    mesh = whole_mesh("tets")
    coords, _, _, _, phi = mesh
    expected = tharnwick.reinitialize(*mesh, fields=2.0 * phi + 5.0)
    arguments, nodes = part(mesh, "slabs")
    got = tharnwick.reinitialize_mpi(COMM, *arguments, threads=1, fields=2.0 * phi[nodes] + 5.0)
    assert got.closest_points is None and got.nearest_ranks is None
    np.testing.assert_allclose(got.extended, expected.extended[nodes], rtol=0, atol=1e-12)

    # One field fewer on the last rank: the library refuses it on every rank.
    count = 1 if RANK == SIZE - 1 and SIZE > 1 else 2
    fields = np.vstack([coords[nodes, 0]] * count)
    if SIZE == 1:
        assert tharnwick.reinitialize_mpi(COMM, *arguments, threads=1, fields=fields).extended \
            .shape == (2, nodes.size)
        return
    with pytest.raises(tharnwick.InvalidInputError,
                       match=f": rank {SIZE - 1} passes field count 1, rank 0 passes 2: "):
        tharnwick.reinitialize_mpi(COMM, *arguments, threads=1, fields=fields)


@pytest.mark.parametrize("form", [as_rows, as_vtk])
def test_the_other_forms_of_the_cells(form):
    mesh = whole_mesh("hexes")
    expected = tharnwick.reinitialize(*mesh)
    arguments, nodes = part(mesh, "slabs")
    keywords = {"cell_types": "vtk"} if form is as_vtk else {}
    distance = tharnwick.reinitialize_mpi(COMM, *form(arguments), threads=1, **keywords)
    np.testing.assert_allclose(distance, expected[nodes], rtol=0, atol=1e-12)


def test_in_place_and_through_the_mesh_record():
    mesh = whole_mesh("tets")
    expected = tharnwick.reinitialize(*mesh)
    (coords, types, offsets, connectivity, phi), nodes = part(mesh, "scattered")
    record = tharnwick.Mesh(3, coords, phi.copy(), types, offsets, connectivity)
    result = record.reinitialize_mpi(COMM, out=record.phi, threads=1)
    assert result is record.phi
    np.testing.assert_allclose(record.phi, expected[nodes], rtol=0, atol=1e-12)


def _nan_on_the_last_rank(arguments):
    coords, types, offsets, connectivity, phi = arguments
    if RANK == SIZE - 1:
        phi = phi.copy()
        phi[2] = np.nan
    return (coords, types, offsets, connectivity, phi), {}


def _short_phi_on_the_last_rank(arguments):
    coords, types, offsets, connectivity, phi = arguments
    return (coords, types, offsets, connectivity, phi[:-1] if RANK == SIZE - 1 else phi), {}


def _voxel_on_the_last_rank(arguments):
    coords, types, offsets, connectivity, phi = as_vtk(arguments)
    if RANK == SIZE - 1:
        types = types.copy()
        types[0] = 11
    return (coords, types, offsets, connectivity, phi), {"cell_types": "vtk"}


def _short_field_on_the_last_rank(arguments):
    n = arguments[0].shape[0]
    return arguments, {"fields": np.zeros(n - 1 if RANK == SIZE - 1 else n)}


def _two_coordinates_on_the_last_rank(arguments):
    coords, types, offsets, connectivity, phi = arguments
    if RANK == SIZE - 1:
        coords = coords[:, :2]  # z = 0 would flatten this rank's hexahedra
    return (coords, types, offsets, connectivity, phi), {}


def _iso_above_everything(arguments):
    return arguments, {"iso": 100.0}


@pytest.mark.parametrize("fault, cls, line", [
    (_nan_on_the_last_rank, tharnwick.InvalidInputError,
     f"rank {SIZE - 1}: node 2: phi is not finite (nan)"),
    # Found by the binding before the collective call, and still told to all.
    (_short_phi_on_the_last_rank, ValueError, f"rank {SIZE - 1}: phi must have shape"),
    (_voxel_on_the_last_rank, tharnwick.UnusableElementTypeError,
     f"rank {SIZE - 1}: element 0: VTK cell type 11 (voxel) is not taken"),
    (_short_field_on_the_last_rank, ValueError,
     f"rank {SIZE - 1}: fields must have shape"),
    (_two_coordinates_on_the_last_rank, ValueError,
     f"rank {SIZE - 1}: coords has shape ({part(whole_mesh('hexes'), 'slabs', SIZE - 1)[1].size}"
     f", 2) but the mesh has 3-D cells (hexahedra): give ("),
    (_iso_above_everything, tharnwick.EmptyLevelSetError,
     "the level set reaches the iso value on no rank"),
])
def test_a_fault_on_one_rank_raises_the_same_on_every_rank(fault, cls, line):
    arguments, keywords = fault(part(whole_mesh("hexes"), "slabs")[0])
    out = np.full(arguments[0].shape[0], 7.0)
    with pytest.raises(cls) as caught:
        tharnwick.reinitialize_mpi(COMM, *arguments, out=out, threads=1, **keywords)
    error = caught.value
    text = error.message if isinstance(error, tharnwick.ReinitializationError) else str(error)
    assert text.startswith(line), text
    # Every rank raised the same class with the same text.
    assert len(set(COMM.allgather((type(error).__name__, text)))) == 1
    assert np.all(out == 7.0), "a refused call writes nothing"


def test_comm_must_be_a_communicator():
    mesh = whole_mesh("tets", 2)
    with pytest.raises(TypeError, match="mpi4py communicator"):
        tharnwick.reinitialize_mpi(MPI.COMM_WORLD.py2f(), *mesh)


def test_comm_null_is_refused_on_each_rank_alone():
    arguments, _ = part(whole_mesh("tets", 2), "slabs")
    with pytest.raises(tharnwick.InvalidInputError):
        tharnwick.reinitialize_mpi(MPI.COMM_NULL, *arguments)


def test_every_ranks_progress_rises_to_one():
    arguments, _ = part(whole_mesh("hexes", 12), "slabs")
    fractions = []
    with_progress = tharnwick.reinitialize_mpi(COMM, *arguments, threads=1,
                                               progress=fractions.append)
    without = tharnwick.reinitialize_mpi(COMM, *arguments, threads=1)
    assert np.array_equal(with_progress, without)
    assert fractions[0] == 0.0 and fractions[-1] == 1.0
    assert all(later > earlier for earlier, later in zip(fractions, fractions[1:]))


@pytest.mark.parametrize("cancelling", sorted({0, SIZE - 1}))
@pytest.mark.parametrize("how", ["returns True", "raises"])
def test_a_cancel_on_one_rank_raises_on_every_rank(cancelling, how):
    arguments, _ = part(whole_mesh("hexes", 12), "slabs")
    fractions = []

    def progress(fraction):
        fractions.append(fraction)
        if RANK == cancelling and fraction >= 0.5:
            if how == "raises":
                raise RuntimeError("the window was closed")
            return True
        return False

    with pytest.raises(tharnwick.CancelledError) as caught:
        tharnwick.reinitialize_mpi(COMM, *arguments, threads=1, progress=progress)
    error = caught.value
    assert error.message.startswith(f"rank {cancelling}: cancelled by the progress callback at ")
    assert (type(error.__cause__) is RuntimeError) == (RANK == cancelling and how == "raises")
    assert len(set(COMM.allgather(error.message))) == 1
