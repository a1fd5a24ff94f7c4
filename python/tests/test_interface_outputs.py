"""reinitialize(closest_points=True, fields=...): the closest points agree with the
distances and lie on their elements, linear fields come back exact, the clamp's
rule, every form of fields, the same bits as the C function called directly,
and the refusals found before the call."""

import ctypes

import numpy as np
import pytest

import tharnwick
from test_reinitialize import _Options, same_bits

# Every element type on [0, 1]^d, so 1e-12 of the mesh size is 1e-12.
KINDS = [("triangles", 24), ("quads", 24), ("tets", 7), ("wedges", 7), ("hexes", 7),
         ("pyramids", 6)]
TOLERANCE = 1e-12


def sphere_mesh(structured, kind, cells):
    coords, types, offsets, connectivity = structured(kind, cells)
    centre = np.array([0.45, 0.5, 0.55 if kind not in ("triangles", "quads") else 0.0])
    phi = 3.0 * (((coords - centre) ** 2).sum(axis=1) - 0.3 ** 2)
    return coords, types, offsets, connectivity, phi


def interface_fields(coords, phi):
    """x, y, z and 2 phi + 5, which is 5 + 2 iso on the interface; a (4, n)
    array in Fortran order (a stack of the transposed coordinates), which the
    binding makes C-contiguous."""
    return np.vstack([coords.T, 2.0 * phi + 5.0])


def same_bytes(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("kind, cells", KINDS)
@pytest.mark.parametrize("iso", [0.0, 0.05])
def test_closest_points_elements_and_linear_fields(structured, kind, cells, iso):
    coords, types, offsets, connectivity, phi = mesh = sphere_mesh(structured, kind, cells)
    fields = interface_fields(coords, phi)
    result = tharnwick.reinitialize(*mesh, iso=iso, closest_points=True, fields=fields,
                                    threads=3)
    assert isinstance(result, tharnwick.Reinitialized)
    distance, closest, elements, extended = result
    n = coords.shape[0]
    assert closest.shape == (n, 3) and closest.dtype == np.float64
    assert elements.shape == (n,) and elements.dtype == np.int32
    assert extended.shape == fields.shape and extended.dtype == np.float64

    # Asking for the extras changes no distance.
    assert same_bits(distance, tharnwick.reinitialize(*mesh, iso=iso, threads=1))
    np.testing.assert_allclose(np.linalg.norm(coords - closest, axis=1), np.abs(distance),
                               rtol=0, atol=TOLERANCE)
    # x, y and z are linear: their extension is the closest point itself; a
    # field constant on the interface extends to that constant.
    np.testing.assert_allclose(extended[:3], closest.T, rtol=0, atol=TOLERANCE)
    np.testing.assert_allclose(extended[3], 5.0 + 2.0 * iso, rtol=0, atol=TOLERANCE)
    # The fields given are not written.
    assert same_bits(fields, interface_fields(coords, phi))

    # Each nearest element is crossed by the iso value and its box holds the point.
    m = types.shape[0]
    assert elements.min() >= 0 and elements.max() < m
    per_element = [connectivity[offsets[e]:offsets[e + 1]] for e in elements]
    for node, (e, nodes) in enumerate(zip(elements, per_element)):
        corners = coords[nodes]
        assert np.all(closest[node] >= corners.min(axis=0) - TOLERANCE), (node, e)
        assert np.all(closest[node] <= corners.max(axis=0) + TOLERANCE), (node, e)
        assert phi[nodes].min() <= iso <= phi[nodes].max(), (node, e)


@pytest.mark.parametrize("kind, cells", [KINDS[0], KINDS[2], KINDS[5]])
@pytest.mark.parametrize("max_distance", [0.1, 0.25])
def test_nodes_at_the_clamp_or_beyond_have_no_closest_point(structured, kind, cells,
                                                           max_distance):
    coords, _, _, _, phi = mesh = sphere_mesh(structured, kind, cells)
    fields = interface_fields(coords, phi)
    free = tharnwick.reinitialize(*mesh, closest_points=True, fields=fields)
    clamped = tharnwick.reinitialize(*mesh, max_distance=max_distance, closest_points=True,
                                     fields=fields)
    within = np.abs(free.distance) < max_distance
    assert within.any() and not within.all()

    beyond = ~within
    assert np.all(np.abs(clamped.distance[beyond]) == max_distance)
    assert np.isnan(clamped.closest_points[beyond]).all()
    assert np.all(clamped.nearest_elements[beyond] == -1)
    assert same_bits(clamped.extended[:, beyond], fields[:, beyond])

    # Within the clamp: a point as near as the free call's (the same one but
    # at a tie between pieces), and its fields.
    gap = np.linalg.norm(coords[within] - clamped.closest_points[within], axis=1)
    np.testing.assert_allclose(gap, np.abs(free.distance[within]), rtol=0, atol=TOLERANCE)
    assert np.all(clamped.nearest_elements[within] >= 0)
    np.testing.assert_allclose(clamped.extended[:3, within], clamped.closest_points[within].T,
                               rtol=0, atol=TOLERANCE)


def call_c(mesh, threads, max_distance, field_block, in_place=False):
    """The fast C function called directly with every output, apart from the binding."""
    coords, types, offsets, connectivity, phi = mesh
    library = ctypes.CDLL(tharnwick.library_path)
    dp, ip = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)
    library.tharnwick_options_init_size.argtypes = [ctypes.POINTER(_Options), ctypes.c_size_t]
    function = library.tharnwick_reinitialize_signed_distance_ex
    function.argtypes = [ctypes.c_int, ctypes.c_int, dp, ctypes.c_int, ip, ip, ip, dp,
                         ctypes.c_double, ctypes.c_double, dp, ctypes.POINTER(_Options)]
    function.restype = ctypes.c_int
    n = coords.shape[0]
    coords, phi = np.ascontiguousarray(coords, dtype=np.float64), phi.astype(np.float64)
    types, offsets, connectivity = (a.astype(np.int32) for a in (types, offsets, connectivity))
    out, closest = np.full(n, np.nan), np.full((n, 3), np.nan)
    elements = np.full(n, -2, dtype=np.int32)
    fields = np.array(field_block, dtype=np.float64, order="C")
    extended = fields if in_place else np.full_like(fields, np.nan)
    options = _Options()
    library.tharnwick_options_init_size(ctypes.byref(options), ctypes.sizeof(_Options))
    options.thread_count = threads
    options.closest_points = closest.ctypes.data_as(dp)
    options.nearest_elements = elements.ctypes.data_as(ip)
    options.field_count = fields.shape[0]
    options.fields = fields.ctypes.data_as(dp)
    options.extended_fields = extended.ctypes.data_as(dp)
    dimension = tharnwick.infer_dimension(types)
    assert function(dimension, n, coords.ctypes.data_as(dp), types.shape[0],
                    types.ctypes.data_as(ip), offsets.ctypes.data_as(ip),
                    connectivity.ctypes.data_as(ip), phi.ctypes.data_as(dp), 0.0,
                    max_distance, out.ctypes.data_as(dp), ctypes.byref(options)) == 0
    return out, closest, elements, extended


@pytest.mark.parametrize("kind, cells", KINDS)
@pytest.mark.parametrize("threads, max_distance, in_place", [
    (1, 0.0, False), (4, 0.0, True), (0, 0.2, False), (2, 0.2, True)])
def test_the_same_bits_as_the_c_function(structured, kind, cells, threads, max_distance,
                                         in_place):
    coords, _, _, _, phi = mesh = sphere_mesh(structured, kind, cells)
    fields = interface_fields(coords, phi)
    got = tharnwick.reinitialize(*mesh, max_distance=max_distance, closest_points=True,
                                 fields=fields, threads=threads)
    # The C function in place (extended_fields == fields) gives the same too;
    # the binding itself always returns new arrays.
    expected = call_c(mesh, 1, max_distance, fields, in_place)
    for name, a, b in zip(("distance", "closest_points", "nearest_elements", "extended"),
                          got, expected):
        assert same_bytes(a, b), name


def _forms(fields):
    x, y, z, c = fields
    return [
        # (what is passed, the expected result built from the (k, n) block)
        (c, lambda block: block[3]),
        (c.tolist(), lambda block: block[3]),
        (c.astype(np.float32), None),
        (fields, lambda block: block),
        (np.ascontiguousarray(fields), lambda block: block),
        (np.repeat(fields, 2, axis=1)[:, ::2], lambda block: block),
        ([x, c], lambda block: [block[0], block[3]]),
        ((y, z.tolist()), lambda block: (block[1], block[2])),
        ({"speed": c, "x": x}, lambda block: {"speed": block[3], "x": block[0]}),
        ([], lambda block: []),
        ({}, lambda block: {}),
        (np.zeros((0, x.size)), lambda block: block[:0]),
    ]


def _same_form(got, expected):
    if isinstance(expected, dict):
        return (isinstance(got, dict) and list(got) == list(expected)
                and all(same_bits(got[k], expected[k]) for k in expected))
    if isinstance(expected, (list, tuple)):
        return (type(got) is type(expected) and len(got) == len(expected)
                and all(same_bits(a, b) for a, b in zip(got, expected)))
    return isinstance(got, np.ndarray) and same_bits(got, expected)


def test_every_form_of_fields_comes_back_in_its_form(structured):
    coords, _, _, _, phi = mesh = sphere_mesh(structured, "hexes", 5)
    fields = interface_fields(coords, phi)
    block = tharnwick.reinitialize(*mesh, fields=fields).extended
    for index, (given, expected) in enumerate(_forms(fields)):
        result = tharnwick.reinitialize(*mesh, fields=given)
        assert result.closest_points is None and result.nearest_elements is None, index
        if expected is None:  # float32: widened once, as phi is
            widened = tharnwick.reinitialize(*mesh, fields=given.astype(np.float64)).extended
            assert same_bits(result.extended, widened), index
            continue
        assert _same_form(result.extended, expected(block)), index


def test_the_plain_call_and_each_extra_alone(example):
    mesh = example("circle_quads.mesh")
    plain = mesh.reinitialize()
    for keywords in ({}, {"closest_points": False}, {"fields": None},
                     {"closest_points": np.False_, "fields": None}):
        result = mesh.reinitialize(**keywords)
        assert type(result) is np.ndarray and same_bits(result, plain), keywords
    both = mesh.reinitialize(closest_points=True, fields=mesh.coords[:, 0])
    alone = mesh.reinitialize(closest_points=True)
    assert alone.extended is None and same_bits(alone.distance, plain)
    assert same_bits(alone.closest_points, both.closest_points)
    assert same_bits(alone.nearest_elements, both.nearest_elements)
    # Through out=, which receives the distances.
    out = np.empty(mesh.node_count)
    assert mesh.reinitialize(out=out, closest_points=True).distance is out
    assert same_bits(out, plain)


@pytest.mark.parametrize("keywords, error, text", [
    ({"fields": np.zeros(5)}, ValueError, "fields must have shape (441,), one value per node"),
    ({"fields": np.zeros((441, 2))}, ValueError, "fields must have shape (441,) for one field "
                                                 "or (k, 441) for k fields, one row per field"),
    ({"fields": np.zeros((1, 2, 441))}, ValueError, "got shape (1, 2, 441)"),
    ({"fields": {"speed": np.zeros(440)}}, ValueError, "fields['speed'] must have shape (441,)"),
    ({"fields": [np.zeros(441), np.zeros(3)]}, ValueError, "fields[1] must have shape (441,)"),
    ({"fields": np.array(["a"] * 441)}, ValueError, "fields must hold real numbers"),
    ({"fields": [[0.0] * 441, [0.0] * 3, 1.0]}, ValueError, "fields[1] must have shape"),
    ({"closest_points": 1}, TypeError, "closest_points must be True or False, got int"),
    ({"closest_points": np.zeros((441, 3))}, TypeError, "closest_points must be True or False"),
    ({"closest_points": True, "reference": True}, TypeError, "takes no options"),
    ({"fields": np.zeros(441), "exact_serial": True}, TypeError, "takes no options"),
])
def test_refusals_before_the_call(example, keywords, error, text):
    mesh = example("circle_quads.mesh")
    out = np.full(mesh.node_count, 7.0)
    with pytest.raises(error) as caught:
        mesh.reinitialize(out=out, **keywords)
    assert text in str(caught.value)
    assert np.all(out == 7.0)


def test_out_must_not_overlap_the_fields(example):
    mesh = example("circle_triangles.mesh")
    fields = np.vstack([mesh.phi, mesh.phi])
    with pytest.raises(ValueError, match="out must not overlap fields"):
        mesh.reinitialize(out=fields[1], fields=fields)
    assert same_bits(fields[1], mesh.phi)
