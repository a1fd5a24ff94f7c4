"""Plan: each step tharnwick.reinitialize()'s results bit for bit, a moving mesh,
errors that leave the plan usable, and the context manager."""

import numpy as np
import pytest

import tharnwick
from conftest import example_path


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def mesh_arrays(mesh):
    return (mesh.coords, mesh.element_types, mesh.element_offsets, mesh.element_connectivity)


@pytest.mark.parametrize("name", ["circle_triangles.mesh", "sphere_tetrahedra.mesh",
                                  "sphere_hexahedra.mesh", "torus_wedges.mesh"])
def test_steps_equal_the_function_bit_for_bit(name):
    mesh = tharnwick.read_mesh(example_path(name))
    coords = mesh.coords.copy()
    with tharnwick.Plan(mesh) as plan:
        for step in range(6):
            phi = mesh.phi + 0.01 * step * coords[:, 0]
            if step == 3:  # the mesh moves
                coords[:, 1] += 0.01 * np.sin(coords[:, 0])
                plan.update_coords(coords)
            max_distance = 0.0 if step % 2 else 0.2
            got = plan.reinitialize(phi, iso=0.01 * step, max_distance=max_distance,
                                    closest_points=True, fields={"x": coords[:, 0]})
            expected = tharnwick.reinitialize(
                coords, mesh.element_types, mesh.element_offsets, mesh.element_connectivity,
                phi, iso=0.01 * step, max_distance=max_distance, closest_points=True,
                fields={"x": coords[:, 0]})
            assert same_bits(got.distance, expected.distance)
            assert same_bits(got.closest_points, expected.closest_points)
            assert np.array_equal(got.nearest_elements, expected.nearest_elements)
            assert same_bits(got.extended["x"], expected.extended["x"])
            # In place, the plain form.
            in_place = phi.copy()
            assert plan.reinitialize(in_place, iso=0.01 * step, max_distance=max_distance,
                                     out=in_place) is in_place
            assert same_bits(in_place, expected.distance)


def test_flat_arrays_errors_and_closing():
    mesh = tharnwick.read_mesh(example_path("sphere_tetrahedra.mesh"))
    plan = tharnwick.Plan(*mesh_arrays(mesh), threads=2)
    bad = mesh.phi.copy()
    bad[4] = np.nan
    with pytest.raises(tharnwick.InvalidInputError) as error:
        plan.reinitialize(bad)
    assert error.value.message == "node 4: phi is not finite (nan)"
    assert same_bits(plan.reinitialize(mesh.phi, threads=1),
                     tharnwick.reinitialize(*mesh_arrays(mesh), mesh.phi))
    with pytest.raises(tharnwick.EmptyLevelSetError):
        plan.reinitialize(np.abs(mesh.phi) + 1.0)
    coords = mesh.coords.copy()
    coords[2, 0] = np.inf
    with pytest.raises(tharnwick.InvalidInputError) as error:
        plan.update_coords(coords)
    assert error.value.message == "node 2: coordinate x is not finite (inf)"
    with pytest.raises(ValueError):
        plan.reinitialize(mesh.phi[:-1])
    plan.close()
    plan.close()
    with pytest.raises(ValueError, match="closed"):
        plan.reinitialize(mesh.phi)


def test_a_refused_mesh_makes_no_plan():
    mesh = tharnwick.read_mesh(example_path("sphere_tetrahedra.mesh"))
    connectivity = mesh.element_connectivity.copy()
    connectivity[5] = mesh.coords.shape[0]
    with pytest.raises(tharnwick.InvalidInputError) as error:
        tharnwick.Plan(mesh.coords, mesh.element_types, mesh.element_offsets, connectivity)
    assert "is out of range" in error.value.message


def test_progress_is_told_and_can_cancel():
    mesh = tharnwick.read_mesh(example_path("sphere_tetrahedra.mesh"))
    told = []
    with tharnwick.Plan(mesh) as plan:
        plan.reinitialize(mesh.phi, progress=lambda f: told.append(f) or False)
        assert told and told[-1] == 1.0
        with pytest.raises(tharnwick.CancelledError):
            plan.reinitialize(mesh.phi, progress=lambda f: f >= 0.1)
        assert same_bits(plan.reinitialize(mesh.phi, max_distance=0.2),
                         tharnwick.reinitialize(*mesh_arrays(mesh), mesh.phi, max_distance=0.2))


@pytest.mark.parametrize("keep", [{"keep_interface": True}, {"keep_volume": True}])
def test_steps_keep_the_interface_or_the_volume_as_the_function_does(keep):
    mesh = tharnwick.read_mesh(example_path("sphere_tetrahedra.mesh"))
    with tharnwick.Plan(mesh) as plan:
        for step in range(3):
            phi = mesh.phi + 0.02 * step * mesh.coords[:, 0]
            got = plan.reinitialize(phi, max_distance=0.3 if step else 0.0, **keep)
            expected = tharnwick.reinitialize(*mesh_arrays(mesh), phi,
                                              max_distance=0.3 if step else 0.0, **keep)
            assert same_bits(got, expected)
            plain = plan.reinitialize(phi, max_distance=0.3 if step else 0.0)
            assert not same_bits(plain, got)
