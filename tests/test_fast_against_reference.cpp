// The fast entry point against the reference one on sweeps of generated
// meshes: every shape, level sets that pass exactly through mesh nodes and
// level sets that do not, many sizes. A level set through a node gives the
// contour needle triangles (two corners a rounding apart), which a fixed set
// of smooth cases never produces.
#include "entry_point_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

struct LevelSet {
  const char* name;
  double (*phi)(double, double, double);
};

// The first three are tharnwick-make-mesh's; the meshes of [-1, 1]^d hold
// nodes exactly on each of them at some sizes (a multiple of 4 puts nodes on
// the sphere of radius 0.5, an even size on the planes through the origin).
const LevelSet kLevelSets[] = {
    {"sphere", [](double x, double y, double z) { return 3.0 * (x * x + y * y + z * z - 0.25); }},
    {"plane", [](double x, double y, double z) { return 2.0 * x + y + 0.5 * z - 0.2; }},
    {"torus",
     [](double x, double y, double z) {
       const double ring = std::sqrt(x * x + y * y) - 0.5;
       return 4.0 * (ring * ring + z * z - 0.0625);
     }},
    {"diagonal plane through nodes", [](double x, double y, double z) { return x - y + z; }},
    {"axis plane through nodes", [](double x, double, double) { return x; }},
    {"sphere off the nodes",
     [](double x, double y, double z) {
       return 3.0 * ((x - 0.1) * (x - 0.1) + y * y + (z + 0.05) * (z + 0.05) - 0.3);
     }},
    // Clipped at the iso value: every element beyond the sphere has all its
    // corners at it, and the contour's pieces collapse onto the faces there.
    {"clipped sphere, min(0, r - R)",
     [](double x, double y, double z) {
       return std::min(0.0, std::sqrt(x * x + y * y + z * z) - 0.5);
     }},
    {"zeros on whole elements, min(0, x - y)",
     [](double x, double y, double) { return std::min(0.0, x - y); }},
};

// Meshes with pyramids have no reference to compare with (that function
// takes no pyramids); test_fast_entry_point checks them against brute force.
const MeshShape kShapes[] = {MeshShape::triangles, MeshShape::quadrilaterals,
                             MeshShape::tetrahedra, MeshShape::wedges,
                             MeshShape::hexahedra,  MeshShape::mixed};


// Both entry points on one mesh of [-1, 1]^d, clamped and not: the same code,
// and distances within 1e-12 of the mesh size (2) with the same sign.
void expect_fast_equals_reference(MeshShape shape, int cells, const LevelSet& level_set) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, level_set.phi);
  const double tolerance = 1e-12 * 2.0;
  for (double max_distance : {0.0, 3.0 * 2.0 / cells}) {
    SCOPED_TRACE(testing::Message() << mesh_shape_name(shape) << " " << cells << " "
                                    << level_set.name << " max_distance " << max_distance);
    std::vector<double> reference(mesh.node_phi.size()), fast(mesh.node_phi.size());
    const int reference_code = call_entry_point(kReference, mesh, mesh.node_phi.data(), 0.0,
                                                max_distance, reference.data());
    // The fast function with the default options; its results are the same
    // bits on every thread count (test_fast_entry_point).
    ASSERT_EQ(call_entry_point(kFastHardwareThreads, mesh, mesh.node_phi.data(), 0.0, max_distance,
                               fast.data()),
              reference_code);
    if (reference_code != THARNWICK_SUCCESS) continue;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_NEAR(fast[i], reference[i], tolerance) << "node " << i;
      ASSERT_EQ(std::signbit(fast[i]), std::signbit(reference[i])) << "node " << i;
    }
  }
}

class FastAgainstReferenceSweep : public testing::TestWithParam<MeshShape> {};

TEST_P(FastAgainstReferenceSweep, EveryLevelSetAndManySizes) {
  const MeshShape shape = GetParam();
  const bool flat = mesh_shape_dimension(shape) == 2;
  const std::vector<int> sizes = flat ? std::vector<int>{4, 7, 12, 20, 27, 33, 48}
                                      : std::vector<int>{4, 7, 8, 12, 16, 20};
  for (int cells : sizes) {
    for (const LevelSet& level_set : kLevelSets) {
      expect_fast_equals_reference(shape, cells, level_set);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, FastAgainstReferenceSweep, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<MeshShape>& info) {
                           return std::string(mesh_shape_name(info.param));
                         });

// Meshes where the fast function once came out too small, each at the node
// where it was farthest off: the nearest contour triangle there is a needle
// whose plane points nearly anywhere.
TEST(FastAgainstReference, MeshesWithNeedleTriangles) {
  const struct {
    MeshShape shape;
    int cells;
    int level_set;  // index into kLevelSets
    std::size_t node;
    double distance;  // the reference function's
  } rows[] = {
      {MeshShape::tetrahedra, 12, 0, 634, 0.48591265790},
      {MeshShape::wedges, 20, 1, 6904, 0.67647545973},
      {MeshShape::hexahedra, 20, 0, 231, 0.92463479004},
      {MeshShape::wedges, 20, 0, 872, 0.85428332537},
      {MeshShape::wedges, 40, 0, 56290, 0.61210467336},
  };
  for (const auto& row : rows) {
    const LevelSet& level_set = kLevelSets[row.level_set];
    SCOPED_TRACE(testing::Message() << mesh_shape_name(row.shape) << " " << row.cells << " "
                                    << level_set.name);
    LevelsetMeshData mesh = make_structured_mesh(row.shape, row.cells, -1.0, 1.0);
    assign_level_set(mesh, level_set.phi);
    std::vector<double> fast(mesh.node_phi.size());
    ASSERT_EQ(
        call_entry_point(kFastHardwareThreads, mesh, mesh.node_phi.data(), 0.0, 0.0, fast.data()),
        THARNWICK_SUCCESS);
    // The figures of the reference function, to the 11 digits they were
    // taken with.
    EXPECT_NEAR(std::abs(fast[row.node]), row.distance, 1e-11);
    expect_fast_equals_reference(row.shape, row.cells, level_set);
  }
}

}  // namespace
}  // namespace tharnwick
