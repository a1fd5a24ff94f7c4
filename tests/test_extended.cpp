// The extended entry point: the same results as the specified one to
// rounding, bit for bit the same for every thread count, and its options.
#include "mesh_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tharnwick {
namespace {

// Takes phi apart from the mesh so that a test can pass the output array as the input too. The
// return code goes back unchanged, since several tests expect a failure, and null options ask for
// the defaults.
int reinitialize_ex(const LevelsetMeshData& mesh, const double* phi, double iso_value,
                    double max_distance, double* out, const tharnwick_options* options) {
  return tharnwick_reinitialize_signed_distance_ex(
      mesh.dimension, node_count_of(mesh), mesh.node_coords.data(),
      element_count_of(mesh), mesh.element_types.data(), mesh.element_offsets.data(),
      mesh.element_connectivity.data(), phi, iso_value, max_distance, out, options);
}

// Starts from the library's defaults and changes only the thread count; 0 is the value the
// defaults already hold.
tharnwick_options with_threads(int thread_count) {
  tharnwick_options options;
  // Has to run before any field is set: it fills in struct_size, and a call whose record has too
  // small a size is rejected.
  tharnwick_options_init(&options);
  options.thread_count = thread_count;
  return options;
}

// Stricter than comparing values: 0.0 and -0.0 count as different here, although == calls them
// equal. The sizes are compared first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Case {
  MeshShape shape;
  int cells;
  double scale;  // of the box [-scale, scale]^d
};

// Enough nodes for several runs of nodes per thread.
const Case kCases[] = {
    {MeshShape::triangles, 48, 1.0},  {MeshShape::quadrilaterals, 40, 1.0},
    {MeshShape::tetrahedra, 13, 1.0}, {MeshShape::wedges, 12, 1.0},
    {MeshShape::hexahedra, 12, 1.0},  {MeshShape::mixed, 12, 1.0},
    {MeshShape::triangles, 48, 1e-5}, {MeshShape::tetrahedra, 13, 1e-5},
};

// The reference result is computed once for each mesh and bound, then each thread setting is held
// to it within rounding and to the other settings bit for bit.
TEST(Extended, EqualsTheSpecifiedFunctionForEveryThreadCount) {
  for (const Case& c : kCases) {
    LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -c.scale, c.scale);
    const double s = c.scale;
    // Zero on a sphere off the centre, and not a distance.
    assign_level_set(mesh, [s](double x, double y, double z) {
      // Dividing by the scale gives the field the same values on a small box as on the unit one:
      // at scale 1e-5 a node at x = 1e-5 is evaluated at x = 1. Only the coordinates, and so the
      // distances, shrink.
      x /= s, y /= s, z /= s;
      return 3.0 * ((x - 0.1) * (x - 0.1) + y * y + (z + 0.05) * (z + 0.05) - 0.3);
    });
    // The box is 2 * scale wide, so the allowance shrinks with it: 2e-12 at scale 1, but 2e-17 at
    // scale 1e-5. A fixed allowance would let large relative errors through on the small meshes.
    const double tolerance = 1e-12 * 2.0 * c.scale;  // of the mesh size
    for (double max_distance : {0.0, 0.15 * c.scale}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << " scale "
                                      << c.scale << " max_distance " << max_distance);
      std::vector<double> specified(mesh.node_phi.size());
      ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, max_distance, specified.data()),
                THARNWICK_SUCCESS);

      std::vector<double> first;
      for (int threads : {1, 2, 0}) {
        SCOPED_TRACE(threads);
        const tharnwick_options options = with_threads(threads);
        std::vector<double> out(mesh.node_phi.size());
        ASSERT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.0, max_distance, out.data(),
                                  &options),
                  THARNWICK_SUCCESS);
        for (std::size_t i = 0; i < out.size(); ++i) {
          ASSERT_NEAR(out[i], specified[i], tolerance) << "node " << i;
          // The tolerance alone would accept a tiny distance with its sign flipped, which would
          // put the node on the other side of the interface.
          ASSERT_EQ(std::signbit(out[i]), std::signbit(specified[i])) << "node " << i;
        }
        // The run with one thread comes first and becomes the baseline for the runs with 2 and
        // with 0.
        if (first.empty()) {
          first = out;
        } else {
          EXPECT_TRUE(same_bits(first, out));
        }
      }
    }
  }
}

// The sphere has radius 0.5, so nodes farther than 0.2 from it exist both inside and outside. An
// unclamped 0.35 must become 0.2 and -0.35 must become -0.2, while 0.13 must come back with no
// change at all, hence the exact comparisons.
TEST(Extended, NarrowBandGivesExactlyTheBoundBeyondIt) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 12, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x * x + y * y + z * z - 0.25; });
  std::vector<double> unclamped(mesh.node_phi.size()), clamped(mesh.node_phi.size());
  ASSERT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.0, 0.0, unclamped.data(), nullptr), 0);
  ASSERT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.0, 0.2, clamped.data(), nullptr), 0);
  int beyond = 0;
  for (std::size_t i = 0; i < clamped.size(); ++i) {
    if (std::abs(unclamped[i]) >= 0.2) {
      ++beyond;
      ASSERT_EQ(clamped[i], unclamped[i] > 0 ? 0.2 : -0.2) << "node " << i;
    } else {
      ASSERT_EQ(clamped[i], unclamped[i]) << "node " << i;
    }
  }
  // Without a node beyond the band the first branch would never run and the clamp would go
  // untested.
  EXPECT_GT(beyond, 0);
}

TEST(Extended, InPlaceEqualsSeparateOutput) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::hexahedra, 12, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x + y * y - z * 0.5; });
  std::vector<double> separate(mesh.node_phi.size());
  ASSERT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.1, 0.0, separate.data(), nullptr), 0);
  // A copy, because the call overwrites its input and the mesh should keep the original field.
  std::vector<double> in_place = mesh.node_phi;
  ASSERT_EQ(reinitialize_ex(mesh, in_place.data(), 0.1, 0.0, in_place.data(), nullptr), 0);
  EXPECT_TRUE(same_bits(separate, in_place));
}

TEST(Extended, OptionsAreCheckedAndAnOlderRecordGetsDefaults) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 8, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return x - 0.3 * y; });
  std::vector<double> expected(mesh.node_phi.size());
  ASSERT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.0, 0.0, expected.data(), nullptr), 0);

  tharnwick_options options;
  tharnwick_options_init(&options);
  EXPECT_EQ(options.struct_size, sizeof(tharnwick_options));
  EXPECT_EQ(options.thread_count, 0);

  struct Row {
    size_t struct_size;
    int thread_count;
    int expected;
  };
  // struct_size decides which fields count. With sizeof(size_t) the record ends before
  // thread_count, so the -1 there is ignored and the call succeeds; one byte less cannot hold even
  // the size field itself and is refused.
  const Row rows[] = {
      {sizeof(tharnwick_options), 0, THARNWICK_SUCCESS},
      {sizeof(tharnwick_options), 3, THARNWICK_SUCCESS},
      {sizeof(tharnwick_options), -1, THARNWICK_INVALID_INPUT},
      {sizeof(size_t), -1, THARNWICK_SUCCESS},  // a record without thread_count: default
      {sizeof(size_t) - 1, 1, THARNWICK_INVALID_INPUT},
      {0, 1, THARNWICK_INVALID_INPUT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.struct_size << " " << row.thread_count);
    options.struct_size = row.struct_size;
    options.thread_count = row.thread_count;
    // The fill value shows whether a rejected call wrote anything: every entry must still be 42.0
    // afterwards.
    std::vector<double> out(mesh.node_phi.size(), 42.0);
    EXPECT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data(), &options),
              row.expected);
    if (row.expected == THARNWICK_SUCCESS) {
      EXPECT_TRUE(same_bits(out, expected));
    } else {
      for (double value : out) ASSERT_EQ(value, 42.0);
    }
  }
}

// Values that trip up shortcuts in the contouring give the same answer on
// both entry points: a constant field has no interface (code 3, no crash).
TEST(Extended, AwkwardValuesGiveTheSpecifiedAnswer) {
  const struct {
    double iso_value;
    double (*phi)(double, double, double);
    int expected;
  } rows[] = {
      {123.456, [](double x, double, double) { return x > 0.2 ? 123.456 : 122.456; }, 0},
      {2.0, [](double, double, double) { return 2.0; }, THARNWICK_EMPTY_LEVEL_SET},
      {0.0, [](double, double, double) { return 0.0; }, THARNWICK_EMPTY_LEVEL_SET},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.iso_value);
    LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 6, -1.0, 1.0);
    assign_level_set(mesh, row.phi);
    // Both vectors start with the same fill, so the comparison below also holds for the rows that
    // fail, provided neither function writes to its output.
    std::vector<double> specified(mesh.node_phi.size(), 42.0), extended(specified);
    EXPECT_EQ(reinitialize(mesh, mesh.node_phi.data(), row.iso_value, 0.0, specified.data()),
              row.expected);
    EXPECT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), row.iso_value, 0.0, extended.data(),
                              nullptr),
              row.expected);
    for (std::size_t i = 0; i < specified.size(); ++i) {
      ASSERT_NEAR(extended[i], specified[i], 2e-12) << "node " << i;
    }
  }
}

TEST(Extended, SameCodesAsTheSpecifiedFunction) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::quadrilaterals, 4, 0.0, 1.0);
  assign_level_set(mesh, [](double x, double, double) { return x; });
  std::vector<double> out(mesh.node_phi.size(), 42.0);
  EXPECT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 5.0, 0.0, out.data(), nullptr),
            THARNWICK_EMPTY_LEVEL_SET);
  // A quadrilateral and a tetrahedron both have four nodes, so the offsets still fit the new type;
  // what is wrong is a 3-D cell in a 2-D mesh.
  mesh.element_types[2] = THARNWICK_TETRAHEDRON;
  // The iso value now lies within the field's range of 0 to 1, so an empty level set cannot be the
  // cause of the failure.
  EXPECT_EQ(reinitialize_ex(mesh, mesh.node_phi.data(), 0.5, 0.0, out.data(), nullptr),
            THARNWICK_UNUSABLE_ELEMENT_TYPE);
  for (double value : out) ASSERT_EQ(value, 42.0);

  // A node so far away that its squared distance would overflow: the same
  // answer as the specified function's, clamped or not.
  LevelsetMeshData far = make_structured_mesh(MeshShape::triangles, 4, 0.0, 1.0);
  // Adds a node that no element uses; 1e200 squared is 1e400, beyond the largest double of about
  // 1.8e308. It goes in before the level set is assigned so that node_phi gets a value for it too.
  far.node_coords.insert(far.node_coords.end(), {1e200, 0.0, 0.0});
  assign_level_set(far, [](double x, double, double) { return x - 0.5; });
  std::vector<double> far_out(far.node_phi.size());
  std::vector<double> far_expected(far.node_phi.size());
  ASSERT_EQ(reinitialize(far, far.node_phi.data(), 0.0, 0.0, far_expected.data()),
            THARNWICK_SUCCESS);
  EXPECT_EQ(reinitialize_ex(far, far.node_phi.data(), 0.0, 0.0, far_out.data(), nullptr),
            THARNWICK_SUCCESS);
  EXPECT_EQ(far_out.back(), far_expected.back());
  // With a clamp it is simply beyond the band.
  EXPECT_EQ(reinitialize_ex(far, far.node_phi.data(), 0.0, 0.5, far_out.data(), nullptr),
            THARNWICK_SUCCESS);
  // The field x - 0.5 is positive at the far node, so the bound comes back with a plus sign.
  EXPECT_EQ(far_out.back(), 0.5);
}

}  // namespace
}  // namespace tharnwick
