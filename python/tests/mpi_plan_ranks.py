"""PlanMPI on every rank of MPI.COMM_WORLD, run under mpiexec by CTest with
mpi_ranks.py: each step against reinitialize_mpi() on the same parts, bit for
bit, and a refusal on one rank raised on every rank with the plan usable after.
"""

import numpy as np
import pytest

import tharnwick
from mpi_ranks import COMM, RANK, SIZE, part, whole_mesh


@pytest.mark.parametrize("kind", ["triangles", "tets", "hexes"])
@pytest.mark.parametrize("scheme", ["slabs", "last rank empty"])
def test_steps_are_the_stateless_calls_bit_for_bit(kind, scheme):
    arguments, nodes = part(whole_mesh(kind), scheme)
    coords, types, offsets, connectivity, _ = arguments
    with tharnwick.PlanMPI(COMM, coords, types, offsets, connectivity, threads=1) as plan:
        for step, (centre, iso, clamp) in enumerate([
                ((0.45, 0.5, 0.55), 0.0, 0.0), ((0.5, 0.5, 0.55), 0.0, 0.15),
                ((0.5, 0.45, 0.5), 0.05, 0.0), ((0.55, 0.45, 0.5), 0.0, 0.15)]):
            if step == 2:
                coords = coords * 1.01 + 0.002
                plan.update_coords(coords)
            phi = whole_mesh(kind, centre=centre)[4][nodes]
            if step == 3:
                phi = np.where(nodes % 5 == 0, -phi, phi)  # signs flipped anywhere
            want = tharnwick.reinitialize_mpi(COMM, coords, types, offsets, connectivity, phi,
                                              iso=iso, max_distance=clamp, threads=1)
            got = plan.reinitialize(phi, iso=iso, max_distance=clamp, threads=1 + step % 2)
            assert got.tobytes() == want.tobytes(), f"step {step}"
            found = plan.reinitialize(phi, iso=iso, max_distance=clamp, closest_points=True)
            expected = tharnwick.reinitialize_mpi(COMM, coords, types, offsets, connectivity,
                                                  phi, iso=iso, max_distance=clamp,
                                                  closest_points=True)
            for a, b in zip(found, expected):
                assert (a is None and b is None) or a.tobytes() == b.tobytes(), f"step {step}"


def test_a_refusal_on_one_rank_raises_on_every_rank_and_the_plan_goes_on():
    arguments, nodes = part(whole_mesh("hexes"), "slabs")
    coords, types, offsets, connectivity, phi = arguments
    plan = tharnwick.PlanMPI(COMM, coords, types, offsets, connectivity, threads=1)
    faulty = phi.copy()
    if RANK == SIZE - 1 and faulty.size > 2:
        faulty[2] = np.nan
    with pytest.raises(tharnwick.InvalidInputError) as caught:
        plan.reinitialize(faulty)
    assert caught.value.message.startswith(f"rank {SIZE - 1}: node 2: phi is not finite (nan)")
    short = phi[:-1] if RANK == SIZE - 1 else phi
    with pytest.raises(ValueError) as refused:
        plan.reinitialize(short)
    assert str(refused.value).startswith(f"rank {SIZE - 1}: phi must have shape")
    want = tharnwick.reinitialize_mpi(COMM, coords, types, offsets, connectivity, phi, threads=1)
    assert plan.reinitialize(phi).tobytes() == want.tobytes()
    plan.close()
    plan.close()
    with pytest.raises(ValueError, match="closed"):
        plan.reinitialize(phi)
