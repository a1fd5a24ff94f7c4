"""reinitialize(): agreement with the C entry points, exact and analytic distances,
thread counts, in-place calls and converted inputs."""

import concurrent.futures
import ctypes

import numpy as np
import pytest

import tharnwick
from conftest import FAST_AND_REFERENCE, example_path

EXAMPLE_NAMES = ["circle_triangles.mesh", "circle_quads.mesh", "sphere_tetrahedra.mesh",
                 "sphere_hexahedra.mesh", "torus_wedges.mesh"]
STRUCTURED_KINDS = ["triangles", "quads", "tets", "wedges", "hexes"]


def same_bits(a, b):
    """Equal bit for bit: tells +0.0 from -0.0."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def arguments(mesh):
    return (mesh.coords, mesh.element_types, mesh.element_offsets,
            mesh.element_connectivity, mesh.phi)


_dp, _ip = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)


class _Options(ctypes.Structure):
    # tharnwick_options as the header lays it out, written here apart from the
    # binding's own copy.
    _fields_ = [("struct_size", ctypes.c_size_t), ("thread_count", ctypes.c_int),
                ("message", ctypes.c_char_p), ("message_size", ctypes.c_size_t),
                ("closest_points", _dp), ("nearest_elements", _ip), ("field_count", ctypes.c_int),
                ("fields", _dp), ("extended_fields", _dp), ("nearest_ranks", _ip),
                ("progress", ctypes.c_void_p), ("progress_user_data", ctypes.c_void_p),
                ("keep_interface", ctypes.c_int), ("keep_volume", ctypes.c_int)]


# The record as it was before it grew the interface outputs (32 bytes), and
# as the first header had it (16 bytes), which is what programs built then
# pass to the exported tharnwick_options_init.
_OLD_RECORD_SIZE = _Options.message_size.offset + ctypes.sizeof(ctypes.c_size_t)
_FIRST_RECORD_SIZE = _Options.message.offset


def call_c(mesh, iso, max_distance, threads=None):
    """The C function called directly, independently of the binding's own code.

    threads None calls the reference function, otherwise the fast one with
    options from tharnwick_options_init_size.
    """
    library = ctypes.CDLL(tharnwick.library_path)
    dp, ip = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)
    common = [ctypes.c_int, ctypes.c_int, dp, ctypes.c_int, ip, ip, ip, dp,
              ctypes.c_double, ctypes.c_double, dp]
    out = np.full(mesh.node_count, np.nan)
    args = [mesh.dimension, mesh.node_count, mesh.coords.ctypes.data_as(dp),
            mesh.element_count, mesh.element_types.ctypes.data_as(ip),
            mesh.element_offsets.ctypes.data_as(ip),
            mesh.element_connectivity.ctypes.data_as(ip), mesh.phi.ctypes.data_as(dp),
            iso, max_distance, out.ctypes.data_as(dp)]
    if threads is None:
        function = library.tharnwick_reinitialize_signed_distance
        function.argtypes = common
    else:
        library.tharnwick_options_init_size.argtypes = [ctypes.POINTER(_Options),
                                                        ctypes.c_size_t]
        options = _Options()
        library.tharnwick_options_init_size(ctypes.byref(options), ctypes.sizeof(_Options))
        options.thread_count = threads
        function = library.tharnwick_reinitialize_signed_distance_ex
        function.argtypes = common + [ctypes.POINTER(_Options)]
        args.append(ctypes.byref(options))
    function.restype = ctypes.c_int
    assert function(*args) == 0
    return out


@pytest.mark.parametrize("name", EXAMPLE_NAMES)
@pytest.mark.parametrize("iso, max_distance", [(0.0, 0.0), (0.4, 0.0), (0.0, 0.15)])
def test_results_equal_the_c_functions(example, name, iso, max_distance):
    mesh = example(name)
    fast = tharnwick.reinitialize(*arguments(mesh), iso=iso, max_distance=max_distance,
                                  dimension=mesh.dimension)
    assert same_bits(fast, call_c(mesh, iso, max_distance, threads=0))
    if not tharnwick.has_reference:
        return
    reference = tharnwick.reinitialize(*arguments(mesh), iso=iso, max_distance=max_distance,
                                       dimension=mesh.dimension, reference=True)
    assert same_bits(reference, call_c(mesh, iso, max_distance))
    # The two entry points agree to rounding (1e-12 of the mesh size, here about 2).
    np.testing.assert_allclose(fast, reference, rtol=0, atol=2e-12)


def _filled(fill):
    """A 256-byte buffer of 0xAB after fill(buffer), and the record read from it."""
    from tharnwick._loader import _Options as BindingOptions

    buffer = (ctypes.c_ubyte * 256)(*([0xAB] * 256))
    fill(buffer)
    return bytes(buffer), BindingOptions.from_buffer(buffer)


def test_the_options_record_has_the_headers_layout():
    from tharnwick._loader import _Options as BindingOptions

    library = ctypes.CDLL(tharnwick.library_path)
    library.tharnwick_options_init_size.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    library.tharnwick_options_init.argtypes = [ctypes.c_void_p]
    size = ctypes.sizeof(_Options)
    # The binding's record is the header's, field for field.
    assert [(name, getattr(BindingOptions, name).offset) for name, _ in BindingOptions._fields_] \
        == [(name, getattr(_Options, name).offset) for name, _ in _Options._fields_]
    assert ctypes.sizeof(BindingOptions) == size
    assert [name for name, _ in BindingOptions._fields_] == [
        "struct_size", "thread_count", "message", "message_size", "closest_points",
        "nearest_elements", "field_count", "fields", "extended_fields", "nearest_ranks",
        "progress", "progress_user_data", "keep_interface", "keep_volume"]

    # tharnwick_options_init_size with this version's size writes the whole
    # record, every output null; with a larger one it stops at its own size.
    for asked in (size, 256):
        raw, options = _filled(lambda b: library.tharnwick_options_init_size(b, asked))
        assert options.struct_size == size, asked
        assert (options.thread_count, bool(options.message), options.message_size,
                bool(options.closest_points), bool(options.nearest_elements),
                options.field_count, bool(options.fields), bool(options.extended_fields),
                bool(options.nearest_ranks), bool(options.progress),
                bool(options.progress_user_data), options.keep_interface,
                options.keep_volume) == (0, False, 0, False, False, 0, False, False,
                                         False, False, False, 0, 0), asked
        assert raw[size:] == b"\xab" * (256 - size), asked

    # The exported tharnwick_options_init, which programs built against the
    # first header call, fills only that record's 16 bytes (struct_size and
    # thread_count); tharnwick_options_init_size fills each record size that
    # shipped as asked.
    raw, options = _filled(library.tharnwick_options_init)
    assert options.struct_size == _FIRST_RECORD_SIZE
    assert options.thread_count == 0
    assert raw[_FIRST_RECORD_SIZE:] == b"\xab" * (256 - _FIRST_RECORD_SIZE)
    for asked in (_FIRST_RECORD_SIZE, _OLD_RECORD_SIZE):
        raw, options = _filled(lambda b: library.tharnwick_options_init_size(b, asked))
        assert options.struct_size == asked
        assert options.thread_count == 0
        assert raw[asked:] == b"\xab" * (256 - asked)
    raw, options = _filled(lambda b: library.tharnwick_options_init_size(b, _OLD_RECORD_SIZE))
    assert (bool(options.message), options.message_size) == (False, 0)
    # Smaller than a size_t: nothing is written.
    raw, _ = _filled(lambda b: library.tharnwick_options_init_size(b, 4))
    assert raw == b"\xab" * 256


def test_reference_and_its_old_name_exact_serial(example, structured):
    mesh = example("torus_wedges.mesh")
    for keywords in ({"reference": True}, {"exact_serial": True},
                     {"reference": True, "exact_serial": True}):
        if tharnwick.has_reference:
            assert same_bits(mesh.reinitialize(**keywords), call_c(mesh, 0.0, 0.0)), keywords
        else:
            # Either name reaches the reference function, which answers code 5.
            with pytest.raises(tharnwick.StageFailureError):
                mesh.reinitialize(**keywords)
    fast = call_c(mesh, 0.0, 0.0, threads=0)
    for keywords in ({}, {"reference": False}, {"exact_serial": False},
                     {"reference": False, "exact_serial": False}):
        assert same_bits(mesh.reinitialize(**keywords), fast), keywords
    # Pyramids tell the two functions apart under either name.
    coords, types, offsets, connectivity = structured("pyramids", 2)
    phi = coords[:, 0] - 0.3
    tharnwick.reinitialize(coords, types, offsets, connectivity, phi)
    for keywords in ({"reference": True}, {"exact_serial": True}):
        with pytest.raises(tharnwick.UnusableElementTypeError):
            tharnwick.reinitialize(coords, types, offsets, connectivity, phi, **keywords)
    # Both names with different values: which one was meant is unknown.
    for reference, exact_serial in ((True, False), (False, True)):
        with pytest.raises(TypeError, match="exact_serial is the old name of reference"):
            mesh.reinitialize(reference=reference, exact_serial=exact_serial)


@pytest.mark.parametrize("name", EXAMPLE_NAMES)
@pytest.mark.parametrize("threads", [1, 2, 3, 8])
def test_every_thread_count_gives_the_same_bits(example, name, threads):
    mesh = example(name)
    assert same_bits(tharnwick.reinitialize(*arguments(mesh), threads=threads),
                     tharnwick.reinitialize(*arguments(mesh), threads=0))


def sphere_distance(coords):
    return np.linalg.norm(coords, axis=1) - 0.5


def torus_distance(coords):
    ring = np.hypot(coords[:, 0], coords[:, 1]) - 0.5
    return np.hypot(ring, coords[:, 2]) - 0.25


@pytest.mark.parametrize("name, exact, tolerance", [
    ("circle_triangles.mesh", sphere_distance, 0.01),
    ("circle_quads.mesh", sphere_distance, 0.01),
    ("sphere_tetrahedra.mesh", sphere_distance, 0.05),
    ("sphere_hexahedra.mesh", sphere_distance, 0.05),
    ("torus_wedges.mesh", torus_distance, 0.05),
])
def test_read_reinitialize_matches_the_analytic_distance(example, name, exact, tolerance):
    mesh = example(name)
    distance = mesh.reinitialize()
    expected = exact(mesh.coords)
    np.testing.assert_allclose(distance, expected, rtol=0, atol=tolerance)
    # Not a distance before: the file's phi is far from it.
    assert np.abs(mesh.phi - expected).max() > 10 * tolerance


@pytest.mark.parametrize("kind", STRUCTURED_KINDS + ["pyramids"])
@pytest.mark.parametrize("reference", [False, True])
def test_a_plane_is_reproduced_exactly(structured, kind, reference):
    coords, types, offsets, connectivity = structured(kind, 5)
    # Linear in x with a gradient of length 3 and a nonzero iso value: the
    # distance to the plane x = 0.37 is exact on every element type.
    phi = 3.0 * coords[:, 0] + 0.5
    if kind == "pyramids" and reference:
        # The reference function takes the type codes 1 to 5 only.
        with pytest.raises(tharnwick.UnusableElementTypeError):
            tharnwick.reinitialize(coords, types, offsets, connectivity, phi,
                                   iso=3.0 * 0.37 + 0.5, reference=True)
        return
    if reference and not tharnwick.has_reference:
        pytest.skip("the library was built without VTK: no reference function")
    distance = tharnwick.reinitialize(coords, types, offsets, connectivity, phi,
                                      iso=3.0 * 0.37 + 0.5, reference=reference)
    np.testing.assert_allclose(distance, coords[:, 0] - 0.37, rtol=0, atol=1e-12)


def test_a_mesh_of_pyramids(structured):
    coords, types, offsets, connectivity = structured("pyramids", 6)
    assert tharnwick.PYRAMID == 6 and np.all(types == tharnwick.PYRAMID)
    assert tharnwick.infer_dimension(types) == 3
    centre, radius = np.array([0.45, 0.5, 0.55]), 0.3
    to_sphere = np.linalg.norm(coords - centre, axis=1) - radius
    phi = 2.0 * ((coords - centre) ** 2).sum(axis=1) - 2.0 * radius ** 2
    results = [tharnwick.reinitialize(coords, types, offsets, connectivity, phi, threads=threads)
               for threads in (1, 2, 0)]
    assert all(same_bits(result, results[0]) for result in results)
    # Near the sphere, well within a cell of it, and not the level set itself.
    np.testing.assert_allclose(results[0], to_sphere, rtol=0, atol=0.2 / 6)
    assert np.abs(phi - to_sphere).max() > 0.1
    assert np.array_equal(np.signbit(results[0]), phi < 0)

    # The reference function refuses the pyramids and writes nothing.
    out = np.full(coords.shape[0], 7.0)
    with pytest.raises(tharnwick.UnusableElementTypeError) as refused:
        tharnwick.reinitialize(coords, types, offsets, connectivity, phi, out=out,
                               reference=True)
    assert refused.value.code == tharnwick.UNUSABLE_ELEMENT_TYPE and np.all(out == 7.0)
    # A pyramid takes exactly 5 nodes; in a 2-D mesh it is not taken at all.
    with pytest.raises(tharnwick.InvalidInputError):
        tharnwick.reinitialize(coords, types, np.arange(types.size + 1) * 4, connectivity, phi)
    with pytest.raises(tharnwick.UnusableElementTypeError):
        tharnwick.reinitialize(coords, types, offsets, connectivity, phi, dimension=2)


@pytest.mark.parametrize("kind", STRUCTURED_KINDS + ["pyramids"])
def test_signs_follow_phi_minus_iso_and_zero_is_positive(structured, kind):
    coords, types, offsets, connectivity = structured(kind, 4)
    phi = 0.5 - coords[:, 0]  # nodes on x = 0.5 sit exactly on the interface
    distance = tharnwick.reinitialize(coords, types, offsets, connectivity, phi)
    on = phi == 0.0
    assert on.any() and np.all(distance[on] == 0.0) and not np.signbit(distance[on]).any()
    assert np.array_equal(np.sign(distance[~on]), np.sign(phi[~on]))


@pytest.mark.parametrize("max_distance", [0.05, 0.3])
def test_max_distance_clamps(example, max_distance):
    mesh = example("sphere_tetrahedra.mesh")
    free = mesh.reinitialize()
    clamped = mesh.reinitialize(max_distance=max_distance)
    assert np.abs(free).max() > max_distance
    assert same_bits(clamped, np.clip(free, -max_distance, max_distance))


@pytest.mark.parametrize("reference", FAST_AND_REFERENCE)
def test_in_place_writes_phi_and_returns_it(example, reference):
    mesh = example("sphere_hexahedra.mesh")
    expected = mesh.reinitialize(reference=reference)
    phi = mesh.phi.copy()
    result = tharnwick.reinitialize(mesh.coords, mesh.element_types, mesh.element_offsets,
                                    mesh.element_connectivity, phi, out=phi,
                                    reference=reference)
    assert result is phi
    assert same_bits(phi, expected)
    assert not np.array_equal(phi, mesh.phi)


def test_a_separate_out_is_written_and_phi_is_kept(example):
    mesh = example("circle_triangles.mesh")
    phi_before = mesh.phi.copy()
    out = np.full(mesh.node_count, np.nan)
    result = mesh.reinitialize(out=out)
    assert result is out
    assert same_bits(out, mesh.reinitialize())
    assert same_bits(mesh.phi, phi_before)


def test_a_fresh_result_is_a_new_array(example):
    mesh = example("circle_quads.mesh")
    result = mesh.reinitialize()
    assert result is not mesh.phi and not np.shares_memory(result, mesh.phi)
    assert result.dtype == np.float64 and result.shape == (441,)


def _fortran(mesh):
    return mesh._replace(coords=np.asfortranarray(mesh.coords))


def _strided(mesh):
    wide = np.zeros((mesh.node_count, 6))
    wide[:, ::2] = mesh.coords
    return mesh._replace(coords=wide[:, ::2])


def _big_endian(mesh):
    return mesh._replace(coords=mesh.coords.astype(">f8"), phi=mesh.phi.astype(">f8"))


def _int64(mesh):
    return mesh._replace(element_types=mesh.element_types.astype(np.int64),
                         element_offsets=mesh.element_offsets.astype(np.int64),
                         element_connectivity=mesh.element_connectivity.astype(np.int64))


def _small_unsigned(mesh):
    return mesh._replace(element_types=mesh.element_types.astype(np.uint8),
                         element_offsets=mesh.element_offsets.astype(np.uint32),
                         element_connectivity=mesh.element_connectivity.astype(np.uint16))


def _lists(mesh):
    return mesh._replace(coords=mesh.coords.tolist(), phi=mesh.phi.tolist(),
                         element_types=mesh.element_types.tolist(),
                         element_offsets=mesh.element_offsets.tolist(),
                         element_connectivity=mesh.element_connectivity.tolist())


def _strided_indices(mesh):
    doubled = np.repeat(mesh.element_connectivity, 2)
    return mesh._replace(element_connectivity=doubled[::2], phi=np.repeat(mesh.phi, 2)[::2])


@pytest.mark.parametrize("convert", [_fortran, _strided, _big_endian, _int64, _small_unsigned,
                                     _lists, _strided_indices])
def test_converted_inputs_give_the_same_bits(example, convert):
    mesh = example("sphere_tetrahedra.mesh")
    converted = convert(mesh)
    assert same_bits(tharnwick.reinitialize(*arguments(converted)), mesh.reinitialize())


@pytest.mark.parametrize("name", ["circle_triangles.mesh", "circle_quads.mesh"])
def test_two_column_coords_mean_z_zero(example, name):
    mesh = example(name)
    flat = mesh._replace(coords=mesh.coords[:, :2])
    assert same_bits(tharnwick.reinitialize(*arguments(flat)), mesh.reinitialize())


def test_float32_phi_is_widened_once(example):
    mesh = example("circle_quads.mesh")
    narrow = mesh.phi.astype(np.float32)
    widened = mesh._replace(phi=narrow.astype(np.float64))
    assert same_bits(tharnwick.reinitialize(*arguments(mesh._replace(phi=narrow))),
                     widened.reinitialize())


@pytest.mark.parametrize("kind, dimension", [("triangles", 2), ("quads", 2), ("tets", 3),
                                             ("wedges", 3), ("hexes", 3), ("pyramids", 3)])
def test_the_dimension_is_inferred_from_the_types(structured, kind, dimension):
    coords, types, offsets, connectivity = structured(kind, 2)
    assert tharnwick.infer_dimension(types) == dimension
    phi = coords[:, 0] - 0.3
    assert same_bits(tharnwick.reinitialize(coords, types, offsets, connectivity, phi),
                     tharnwick.reinitialize(coords, types, offsets, connectivity, phi,
                                            dimension=dimension))


def test_calls_on_several_python_threads_agree(example):
    mesh = example("torus_wedges.mesh")
    expected = mesh.reinitialize(threads=1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda _: mesh.reinitialize(threads=2), range(8)))
    assert all(same_bits(result, expected) for result in results)


@pytest.mark.parametrize("kind", ["triangles", "tets", "hexes"])
def test_keep_interface_and_keep_volume(structured, kind):
    coords, types, offsets, connectivity = structured(kind, 8)
    # A circle or sphere, three times too steep to be a distance.
    phi = 3.0 * (((coords - [0.45, 0.5, 0.5 if kind != "triangles" else 0.0]) ** 2).sum(axis=1)
                 - 0.09)
    arrays = (coords, types, offsets, connectivity, phi)
    plain = tharnwick.reinitialize(*arrays)
    kept = tharnwick.reinitialize(*arrays, keep_interface=True)
    # The crossed elements' nodes keep phi (iso 0), the others their distances.
    per = offsets[1] - offsets[0]
    corners = phi[connectivity.reshape(-1, per)]
    crossed = np.zeros(phi.size, dtype=bool)
    crossed[connectivity.reshape(-1, per)[(corners.min(axis=1) < 0)
                                          & (corners.max(axis=1) >= 0)].ravel()] = True
    assert crossed.any()
    assert same_bits(kept[crossed], phi[crossed])
    assert same_bits(kept[~crossed], plain[~crossed])
    # One shift of every distance (no clamp), and not none.
    shifted = tharnwick.reinitialize(*arrays, keep_volume=True)
    shift = shifted - plain
    assert abs(shift[0]) > 0.0
    assert np.allclose(shift, shift[0], rtol=0.0, atol=1e-14)
    # Both: the interface decides.
    both = tharnwick.reinitialize(*arrays, keep_interface=True, keep_volume=True)
    assert same_bits(both, kept)
    with pytest.raises(TypeError, match="keep_interface and keep_volume"):
        tharnwick.reinitialize(*arrays, keep_volume=True, reference=True)
