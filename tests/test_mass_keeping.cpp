// Keeping the interface and the volume: the volume below a contour against
// clipped simplices (and elements split into them, for a plane);
// keep_interface giving the caller's contour bit for bit; keep_volume
// matching the caller's volume on every element type, clamped or not, for
// every thread count; both off giving today's bits.
#include "entry_point_calls.h"
#include "reinit/contour_volume.h"
#include "reinit/crossed_element_scan.h"
#include "reinit/marching_cells.h"
#include "reinit/volume_shift.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <functional>
#include <vector>

namespace tharnwick {
namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double simplex_measure(const double* x, int corners) {
  const double* o = x;
  if (corners == 3) {
    const double ax = x[3] - o[0], ay = x[4] - o[1], bx = x[6] - o[0], by = x[7] - o[1];
    return std::fabs(ax * by - ay * bx) / 2.0;
  }
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) a[k] = x[3 + k] - o[k], b[k] = x[6 + k] - o[k], c[k] = x[9 + k] - o[k];
  return std::fabs(a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
         6.0;
}

// The part of a simplex (corners x, 3 per corner) where the linear
// function with corner values v is below 0, by clipping: one corner below,
// or one above, is a corner simplex cut off along its edges; two below and
// two above (a tetrahedron) is split at the crossing on an edge into one
// tetrahedron of each of those kinds.
double simplex_volume_below(const double* x, const double* v, int corners) {
  int below = 0, above = 0;
  for (int k = 0; k < corners; ++k) below += v[k] < 0.0, above += v[k] > 0.0;
  const double whole = simplex_measure(x, corners);
  if (below == 0) return 0.0;
  if (above == 0) return whole;
  if (below == 1 || above == 1) {
    const bool lone_below = below == 1;
    int lone = 0;
    while ((lone_below ? !(v[lone] < 0.0) : !(v[lone] > 0.0))) ++lone;
    double product = 1.0;
    for (int k = 0; k < corners; ++k) {
      if (k != lone) product *= v[lone] / (v[lone] - v[k]);
    }
    return lone_below ? whole * product : whole * (1.0 - product);
  }
  // Two below (a, b), two above (c, d): p on edge a-c at 0.
  int order[4], n = 0;
  for (int k = 0; k < 4; ++k) if (v[k] < 0.0) order[n++] = k;
  for (int k = 0; k < 4; ++k) if (!(v[k] < 0.0)) order[n++] = k;
  const int a = order[0], b = order[1], c = order[2], d = order[3];
  const double t = v[a] / (v[a] - v[c]);
  double p[3];
  for (int k = 0; k < 3; ++k) p[k] = x[3 * a + k] + t * (x[3 * c + k] - x[3 * a + k]);
  auto corner = [&](int i) { return &x[3 * i]; };
  double first[12], second[12];
  const double* first_corners[4] = {p, corner(b), corner(c), corner(d)};
  const double* second_corners[4] = {corner(a), corner(b), p, corner(d)};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) first[3 * i + k] = first_corners[i][k], second[3 * i + k] = second_corners[i][k];
  }
  const double first_values[4] = {0.0, v[b], v[c], v[d]};
  const double second_values[4] = {v[a], v[b], 0.0, v[d]};
  return simplex_volume_below(first, first_values, 4) + simplex_volume_below(second, second_values, 4);
}

// An element given by its corners, and its split into simplices (corner
// indices), valid for planar faces.
struct ElementCase {
  const char* name;
  int type;
  std::vector<double> corners;
  std::vector<std::vector<int>> simplices;
};

double mesh_volume_below(const LevelsetMeshData& mesh, const std::vector<double>& values,
                         double iso_value);

std::vector<ElementCase> element_cases() {
  return {
      {"triangle", THARNWICK_TRIANGLE, {0, 0, 0, 1.3, 0.1, 0, 0.2, 0.9, 0}, {{0, 1, 2}}},
      {"quadrilateral", THARNWICK_QUADRILATERAL, {0, 0, 0, 1, 0, 0, 1.2, 0.8, 0, -0.1, 1, 0},
       {{0, 1, 2}, {0, 2, 3}}},
      {"tetrahedron", THARNWICK_TETRAHEDRON, {0, 0, 0, 1.1, 0, 0, 0.1, 0.9, 0, 0.2, 0.3, 1.2},
       {{0, 1, 2, 3}}},
      {"wedge", THARNWICK_WEDGE, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1.5, 1, 0, 1.5, 0, 1, 1.5},
       {{0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 5}}},
      {"hexahedron", THARNWICK_HEXAHEDRON,
       {0, 0, 0, 1, 0, 0, 1, 1.2, 0, 0, 1.2, 0, 0, 0, 0.9, 1, 0, 0.9, 1, 1.2, 0.9, 0, 1.2, 0.9},
       {{0, 1, 3, 4}, {1, 2, 3, 6}, {1, 4, 5, 6}, {3, 4, 6, 7}, {1, 3, 4, 6}}},
      {"pyramid", THARNWICK_PYRAMID, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.4, 0.5, 0.8},
       {{0, 1, 2, 4}, {0, 2, 3, 4}}},
  };
}

TEST(ContourVolume, EqualsClippedSimplicesForPlanesThroughEveryElementType) {
  // Planes at several offsets and tilts: every case with distinct values.
  const double normals[][3] = {{1.0, 0.31, 0.17}, {-0.4, 1.0, 0.23}, {0.13, -0.29, 1.0},
                               {0.7, 0.6, -0.5}};
  for (const ElementCase& element : element_cases()) {
    SCOPED_TRACE(element.name);
    const int corners = static_cast<int>(element.corners.size() / 3);
    const int dimension = element.type <= THARNWICK_QUADRILATERAL ? 2 : 3;
    double whole = 0.0;
    for (const std::vector<int>& s : element.simplices) {
      std::vector<double> x;
      for (int k : s) x.insert(x.end(), &element.corners[3 * k], &element.corners[3 * k] + 3);
      whole += simplex_measure(x.data(), dimension + 1);
    }
    for (const auto& n : normals) {
      for (double offset = -1.45; offset < 1.5; offset += 0.1) {
        std::vector<double> values(static_cast<std::size_t>(corners));
        for (int k = 0; k < corners; ++k) {
          const double* x = &element.corners[3 * k];
          values[k] = n[0] * x[0] + n[1] * x[1] + (dimension == 3 ? n[2] * x[2] : 0.0) + offset;
        }
        double expected = 0.0;
        for (const std::vector<int>& s : element.simplices) {
          std::vector<double> x, v;
          for (int k : s) {
            x.insert(x.end(), &element.corners[3 * k], &element.corners[3 * k] + 3);
            v.push_back(values[k]);
          }
          expected += simplex_volume_below(x.data(), v.data(), dimension + 1);
        }
        const double measured =
            volume_below(element.type, element.corners.data(), values.data(), 0.0);
        EXPECT_NEAR(measured, expected, 1e-13 * whole) << "offset " << offset;
        // And from the other side of the same plane: the two parts fill
        // the element.
        std::vector<double> flipped(values);
        for (double& v : flipped) v = -v;
        const double other =
            volume_below(element.type, element.corners.data(), flipped.data(), 0.0);
        EXPECT_NEAR(measured + other, whole, 1e-13 * whole) << "offset " << offset;
      }
    }
  }
}

TEST(ContourVolume, SpheresConvergeAtSecondOrderToTheirVolume) {
  const double kPi = 3.14159265358979323846;
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::hexahedra,
                          MeshShape::hybrid}) {
    SCOPED_TRACE(mesh_shape_name(shape));
    const bool flat = mesh_shape_dimension(shape) == 2;
    const double radius = 0.61;
    const double exact = flat ? kPi * radius * radius : 4.0 / 3.0 * kPi * radius * radius * radius;
    double errors[3];
    const int cells[3] = {flat ? 16 : 6, flat ? 32 : 12, flat ? 64 : 24};
    for (int level = 0; level < 3; ++level) {
      LevelsetMeshData mesh = make_structured_mesh(shape, cells[level], -1.0, 1.0);
      assign_level_set(mesh, [radius](double x, double y, double z) {
        return x * x + y * y + z * z - radius * radius;
      });
      errors[level] = std::fabs(mesh_volume_below(mesh, mesh.node_phi, 0.0) - exact);
    }
    for (int level = 1; level < 3; ++level) {
      const double order = std::log2(errors[level - 1] / errors[level]);
      EXPECT_GT(order, 1.6) << "level " << level;
      EXPECT_LT(order, 2.5) << "level " << level;
    }
  }
}

TEST(ContourVolume, ReversedElementsMeasureTheSame) {
  // A tetrahedron with two corners swapped is inside out; its volume is not.
  const double corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double swapped[] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const double values[] = {-0.3, 0.4, 0.5, 0.6}, swapped_values[] = {0.4, -0.3, 0.5, 0.6};
  const double a = volume_below(THARNWICK_TETRAHEDRON, corners, values, 0.0);
  const double b = volume_below(THARNWICK_TETRAHEDRON, swapped, swapped_values, 0.0);
  EXPECT_GT(a, 0.0);
  EXPECT_NEAR(a, b, 1e-16);
  EXPECT_NEAR(a, (1.0 / 6.0) * (0.3 / 0.7) * (0.3 / 0.8) * (0.3 / 0.9), 1e-16);
}

TEST(ContourVolume, SumsAreTheSameInAnyOrder) {
  const double terms[] = {1.0 / 3.0, 1e-9, 0.25, -1e-17, 7.0 / 11.0, 3e-5};
  const int scale = volume_scale_exponent(1.0);
  VolumeSum forward, backward;
  for (double t : terms) add_volume(t, scale, &forward);
  for (int i = 5; i >= 0; --i) add_volume(terms[i], scale, &backward);
  EXPECT_EQ(forward.high, backward.high);
  EXPECT_EQ(forward.low, backward.low);
  double plain = 0.0;
  for (double t : terms) plain += t;
  EXPECT_NEAR(sum_value(forward, scale), plain, 1e-15);
}

// The volume below 0 of a whole mesh's values by volume_below, and for
// simplex meshes also by clipping.
double mesh_volume_below(const LevelsetMeshData& mesh, const std::vector<double>& values,
                         double iso_value) {
  double sum = 0.0;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    const int begin = mesh.element_offsets[e], end = mesh.element_offsets[e + 1];
    std::vector<double> x, v;
    for (int k = begin; k < end; ++k) {
      const int node = mesh.element_connectivity[k];
      x.insert(x.end(), &mesh.node_coords[3 * node], &mesh.node_coords[3 * node] + 3);
      v.push_back(values[node]);
    }
    sum += volume_below(mesh.element_types[e], x.data(), v.data(), iso_value);
  }
  return sum;
}

double simplex_mesh_volume_below(const LevelsetMeshData& mesh, const std::vector<double>& values) {
  double sum = 0.0;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    const int begin = mesh.element_offsets[e], end = mesh.element_offsets[e + 1];
    std::vector<double> x, v;
    for (int k = begin; k < end; ++k) {
      const int node = mesh.element_connectivity[k];
      x.insert(x.end(), &mesh.node_coords[3 * node], &mesh.node_coords[3 * node] + 3);
      v.push_back(values[node]);
    }
    sum += simplex_volume_below(x.data(), v.data(), end - begin);
  }
  return sum;
}

int call_with(const LevelsetMeshData& mesh, double iso_value, double max_distance,
              int keep_interface, int keep_volume, int threads, std::vector<double>* out,
              std::string* message = nullptr) {
  out->assign(mesh.node_phi.size(), 0.0);
  tharnwick_options options = options_with_threads(threads);
  char line[256] = "";
  options.message = line;
  options.message_size = sizeof line;
  options.keep_interface = keep_interface;
  options.keep_volume = keep_volume;
  const int code = call_fast(
      arguments_of(mesh, mesh.node_phi.data(), iso_value, max_distance, out->data()), &options);
  if (message) *message = line;
  return code;
}

// A sphere off the centre, not a distance (three times too steep).
LevelsetMeshData sphere_mesh(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * ((x - 0.1) * (x - 0.1) + y * y + (z + 0.05) * (z + 0.05) - 0.36);
  });
  return mesh;
}

const MeshShape kShapes[] = {MeshShape::triangles, MeshShape::quadrilaterals,
                             MeshShape::tetrahedra, MeshShape::wedges,
                             MeshShape::hexahedra,  MeshShape::mixed,
                             MeshShape::pyramids,   MeshShape::hybrid};

int cells_of(MeshShape shape) { return mesh_shape_dimension(shape) == 2 ? 24 : 9; }

TEST(KeepVolume, KeepsTheVolumeOnEveryElementTypeClampedOrNot) {
  for (MeshShape shape : kShapes) {
    const LevelsetMeshData mesh = sphere_mesh(shape, cells_of(shape));
    const double before = mesh_volume_below(mesh, mesh.node_phi, 0.0);
    for (double max_distance : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << mesh_shape_name(shape) << " clamp " << max_distance);
      std::vector<double> plain, kept, kept_four;
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 0, 0, 1, &plain), THARNWICK_SUCCESS);
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 0, 1, 1, &kept), THARNWICK_SUCCESS);
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 0, 1, 4, &kept_four), THARNWICK_SUCCESS);
      const double lost = mesh_volume_below(mesh, plain, 0.0) - before;
      const double after = mesh_volume_below(mesh, kept, 0.0);
      EXPECT_GT(std::fabs(lost), 1e-6 * before);  // there was something to keep
      EXPECT_NEAR(after, before, 1e-12 * before);
      EXPECT_TRUE(same_bits(kept, kept_four));
      if (shape == MeshShape::triangles || shape == MeshShape::tetrahedra) {
        EXPECT_NEAR(simplex_mesh_volume_below(mesh, kept), simplex_mesh_volume_below(mesh, mesh.node_phi),
                    1e-12 * before);
      }
      // One constant inside the clamp, none at it.
      double shift = 0.0;
      bool shift_found = false;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        if (max_distance > 0.0 && std::fabs(plain[i]) >= max_distance) {
          EXPECT_EQ(kept[i], plain[i]);
          continue;
        }
        if (max_distance > 0.0 && std::fabs(kept[i]) >= max_distance) continue;
        if (!shift_found) shift = kept[i] - plain[i], shift_found = true;
        EXPECT_NEAR(kept[i] - plain[i], shift, 1e-15) << "node " << i;
      }
      EXPECT_NE(shift, 0.0);
    }
  }
}

TEST(KeepVolume, ANonzeroIsoValueAndNodesOnTheIsoValue) {
  // Nodes of the grid lie exactly on the plane z = 0.25 (the iso value of
  // z): the contour runs through them, and so does the volume's.
  for (MeshShape shape : {MeshShape::tetrahedra, MeshShape::hexahedra, MeshShape::quadrilaterals}) {
    SCOPED_TRACE(mesh_shape_name(shape));
    LevelsetMeshData mesh = make_structured_mesh(shape, 8, -1.0, 1.0);
    const bool flat = mesh_shape_dimension(shape) == 2;
    assign_level_set(mesh, [flat](double x, double y, double z) {
      return (flat ? y : z) + 0.2 * x * x;
    });
    const double before = mesh_volume_below(mesh, mesh.node_phi, 0.25);
    std::vector<double> kept;
    ASSERT_EQ(call_with(mesh, 0.25, 0.0, 0, 1, 2, &kept), THARNWICK_SUCCESS);
    EXPECT_NEAR(mesh_volume_below(mesh, kept, 0.0), before, 1e-12 * before);
  }
}

// The shift stage alone, on a mesh graded from tiny elements at the centre
// to large ones at its edge (p -> p |p|^3): distances whose contour, a
// circle in the tiny elements, must move out to the caller's circle in
// elements some 10 times larger. The first secant overshoots into the
// largest elements, whose terms would pass 2^63 in the units of those near
// the contour: the search must list them and start again in larger units.
// Every thread count takes the same steps.
TEST(KeepVolume, AShiftAcrossAGradedMeshTakesTheUnitsOfTheLargestElementMeasured) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 80, -1.0, 1.0);
  for (std::size_t i = 0; i < mesh.node_coords.size(); i += 3) {
    const double r = std::hypot(mesh.node_coords[i], mesh.node_coords[i + 1]);
    mesh.node_coords[i] *= r * r * r;
    mesh.node_coords[i + 1] *= r * r * r;
  }
  const double caller_radius = std::pow(0.3, 4), distances_radius = std::pow(0.1, 4);
  std::vector<double> phi(mesh.node_coords.size() / 3), distances(phi.size());
  for (std::size_t i = 0; i < phi.size(); ++i) {
    const double r = std::hypot(mesh.node_coords[3 * i], mesh.node_coords[3 * i + 1]);
    phi[i] = r - caller_radius;
    distances[i] = r - distances_radius;
  }
  VolumeMesh volume_mesh;
  volume_mesh.dimension = 2;
  volume_mesh.element_count = element_count_of(mesh);
  volume_mesh.element_types = mesh.element_types.data();
  volume_mesh.element_offsets = mesh.element_offsets.data();
  volume_mesh.element_connectivity = mesh.element_connectivity.data();
  volume_mesh.node_coords = mesh.node_coords.data();
  const double before = mesh_volume_below(mesh, phi, 0.0);
  std::vector<double> first;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    volume_mesh.thread_count = threads;
    VolumeTarget target;
    measure_volume_target(volume_mesh, phi.data(), 0.0, &target);
    std::vector<double> shifted = distances;
    char line[256] = "";
    double shift = 0.0;
    ASSERT_EQ(shift_to_volume(volume_mesh, target, shifted.size(), shifted.data(), 0.0,
                              VolumeAgreement{}, CallMessage{line, sizeof line}, &shift),
              0)
        << line;
    EXPECT_NEAR(mesh_volume_below(mesh, shifted, 0.0), before, 1e-12 * before);
    // The circles' radii differ by about the shift (the contour is the
    // polygon through the edges' crossings).
    EXPECT_NEAR(shift, distances_radius - caller_radius, 0.05 * caller_radius);
    if (first.empty()) {
      first = shifted;
    } else {
      EXPECT_TRUE(same_bits(first, shifted));
    }
  }
}

// The contour of values at iso_value, as the fast contour makes it.
SurfacePrimitives contour_of(const LevelsetMeshData& mesh, const std::vector<double>& values,
                             double iso_value) {
  ContourMesh contour;
  contour.dimension = mesh.dimension;
  contour.node_coords = mesh.node_coords.data();
  contour.element_types = mesh.element_types.data();
  contour.element_offsets = mesh.element_offsets.data();
  contour.element_connectivity = mesh.element_connectivity.data();
  contour.node_phi = values.data();
  contour.iso_value = iso_value;
  const CrossedElements crossed = find_crossed_elements(
      1, node_count_of(mesh), element_count_of(mesh), contour.element_offsets,
      contour.element_connectivity, values.data(), iso_value);
  return march_crossed_elements(contour, crossed, false, 1);
}

TEST(KeepInterface, TheContourIsTheCallersBitForBitOnEveryElementType) {
  for (MeshShape shape : kShapes) {
    const LevelsetMeshData mesh = sphere_mesh(shape, cells_of(shape));
    const SurfacePrimitives before = contour_of(mesh, mesh.node_phi, 0.0);
    for (double max_distance : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << mesh_shape_name(shape) << " clamp " << max_distance);
      std::vector<double> plain, kept, both;
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 0, 0, 2, &plain), THARNWICK_SUCCESS);
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 1, 0, 2, &kept), THARNWICK_SUCCESS);
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 1, 1, 2, &both), THARNWICK_SUCCESS);
      const SurfacePrimitives after = contour_of(mesh, kept, 0.0);
      EXPECT_TRUE(same_bits(after.corners, before.corners));
      EXPECT_EQ(after.elements, before.elements);
      // Plain distances move it.
      EXPECT_FALSE(same_bits(contour_of(mesh, plain, 0.0).corners, before.corners));
      // Both options: the interface decides.
      EXPECT_TRUE(same_bits(both, kept));
      // Every node of a crossed element kept its value, the others have
      // their distances.
      std::vector<char> crossed(mesh.node_phi.size(), 0);
      for (int e : before.elements) {
        for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
          crossed[mesh.element_connectivity[k]] = 1;
        }
      }
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], crossed[i] ? mesh.node_phi[i] : plain[i]) << "node " << i;
      }
    }
  }
}

TEST(KeepInterface, ANonzeroIsoValueKeepsPhiLessTheIsoValue) {
  LevelsetMeshData mesh = sphere_mesh(MeshShape::hexahedra, 8);
  std::vector<double> plain, kept;
  ASSERT_EQ(call_with(mesh, 0.3, 0.0, 0, 0, 1, &plain), THARNWICK_SUCCESS);
  ASSERT_EQ(call_with(mesh, 0.3, 0.0, 1, 0, 1, &kept), THARNWICK_SUCCESS);
  int kept_count = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == mesh.node_phi[i] - 0.3) {
      ++kept_count;
    } else {
      EXPECT_EQ(kept[i], plain[i]) << "node " << i;
    }
  }
  EXPECT_GT(kept_count, 0);
  // The contour at 0 is the caller's at 0.3 to rounding of the subtraction.
  const SurfacePrimitives before = contour_of(mesh, mesh.node_phi, 0.3);
  const SurfacePrimitives after = contour_of(mesh, kept, 0.0);
  ASSERT_EQ(after.corners.size(), before.corners.size());
  for (std::size_t k = 0; k < after.corners.size(); ++k) {
    EXPECT_NEAR(after.corners[k], before.corners[k], 1e-14);
  }
}

TEST(MassKeeping, OffGivesTodaysBits) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::hybrid}) {
    SCOPED_TRACE(mesh_shape_name(shape));
    const LevelsetMeshData mesh = sphere_mesh(shape, cells_of(shape));
    for (double max_distance : {0.0, 0.3}) {
      std::vector<double> off, today(mesh.node_phi.size());
      ASSERT_EQ(call_with(mesh, 0.0, max_distance, 0, 0, 1, &off), THARNWICK_SUCCESS);
      // A record of the size before these options, and no options at all.
      tharnwick_options short_record;
      tharnwick_options_init_size(&short_record, offsetof(tharnwick_options, keep_interface));
      short_record.thread_count = 1;
      ASSERT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, max_distance,
                                       today.data()),
                          &short_record),
                THARNWICK_SUCCESS);
      EXPECT_TRUE(same_bits(off, today));
      ASSERT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, max_distance,
                                       today.data()),
                          nullptr),
                THARNWICK_SUCCESS);
      EXPECT_TRUE(same_bits(off, today));
    }
  }
}

TEST(KeepVolume, AMeshOfExtremeMagnitudeKeepsItsVolume) {
  for (double scale : {1e-30, 1e30}) {
    SCOPED_TRACE(scale);
    LevelsetMeshData mesh = sphere_mesh(MeshShape::tetrahedra, 8);
    for (double& x : mesh.node_coords) x *= scale;
    for (double& v : mesh.node_phi) v *= scale;
    const double before = mesh_volume_below(mesh, mesh.node_phi, 0.0);
    std::vector<double> kept;
    ASSERT_EQ(call_with(mesh, 0.0, 0.0, 0, 1, 2, &kept), THARNWICK_SUCCESS);
    EXPECT_NEAR(mesh_volume_below(mesh, kept, 0.0), before, 1e-12 * before);
  }
}

TEST(KeepVolume, InPlaceGivesTheSameBits) {
  const LevelsetMeshData mesh = sphere_mesh(MeshShape::wedges, 8);
  std::vector<double> apart;
  ASSERT_EQ(call_with(mesh, 0.0, 0.0, 0, 1, 2, &apart), THARNWICK_SUCCESS);
  std::vector<double> in_place = mesh.node_phi;
  tharnwick_options options = options_with_threads(2);
  options.keep_volume = 1;
  ASSERT_EQ(call_fast(arguments_of(mesh, in_place.data(), 0.0, 0.0, in_place.data()), &options),
            THARNWICK_SUCCESS);
  EXPECT_TRUE(same_bits(apart, in_place));
}

TEST(KeepVolume, AClampNarrowerThanTheElementsIsRefusedWithItsLine) {
  // One layer of tetrahedra crossed, every other node clamped at 1e-3 of
  // the element size: no shift within the clamp can bring the volume back.
  const LevelsetMeshData mesh = sphere_mesh(MeshShape::tetrahedra, 4);
  std::vector<double> out;
  std::string message;
  const int code = call_with(mesh, 0.0, 1e-4, 0, 1, 1, &out, &message);
  EXPECT_EQ(code, THARNWICK_STAGE_FAILURE);
  EXPECT_EQ(message.rfind("no shift of the distances within the clamp keeps the volume below "
                          "the iso value (off by ", 0), 0u)
      << message;
}

}  // namespace
}  // namespace tharnwick
