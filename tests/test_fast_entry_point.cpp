// The fast entry point: the same results as the reference one to rounding
// (kBaseline: in a build without VTK the fast one on one thread), bit for
// bit the same for every thread count, its options, and pyramids.
#include "cell_geometry.h"
#include "entry_point_calls.h"
#include "reinit/element_types.h"
#include "reinit/primitive_distance.h"
#include "stage_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace tharnwick {
namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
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

TEST(FastEntryPoint, EqualsTheReferenceForEveryThreadCount) {
  for (const Case& c : kCases) {
    LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -c.scale, c.scale);
    const double s = c.scale;
    // Zero on a sphere off the centre, and not a distance.
    assign_level_set(mesh, [s](double x, double y, double z) {
      x /= s, y /= s, z /= s;
      return 3.0 * ((x - 0.1) * (x - 0.1) + y * y + (z + 0.05) * (z + 0.05) - 0.3);
    });
    const double tolerance = 1e-12 * 2.0 * c.scale;  // of the mesh size
    for (double max_distance : {0.0, 0.15 * c.scale}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << " scale "
                                      << c.scale << " max_distance " << max_distance);
      std::vector<double> reference(mesh.node_phi.size());
      ASSERT_EQ(call_entry_point(kBaseline, mesh, mesh.node_phi.data(), 0.0, max_distance,
                                 reference.data()),
                THARNWICK_SUCCESS);

      std::vector<double> first;
      for (const EntryPoint& fast : kFastEntryPoints) {
        SCOPED_TRACE(fast.name);
        std::vector<double> out(mesh.node_phi.size());
        ASSERT_EQ(call_entry_point(fast, mesh, mesh.node_phi.data(), 0.0, max_distance, out.data()),
                  THARNWICK_SUCCESS);
        for (std::size_t i = 0; i < out.size(); ++i) {
          ASSERT_NEAR(out[i], reference[i], tolerance) << "node " << i;
          ASSERT_EQ(std::signbit(out[i]), std::signbit(reference[i])) << "node " << i;
        }
        if (first.empty()) {
          first = out;
        } else {
          EXPECT_TRUE(same_bits(first, out));
        }
      }
    }
  }
}

// On every entry point that takes options.
// The numbering of the nodes changes no bit of the results: the same mesh
// numbered at random gives each node the distance it had.
TEST(FastEntryPoint, ResultsDoNotDependOnTheNodeNumbering) {
  for (MeshShape shape : {MeshShape::quadrilaterals, MeshShape::tetrahedra, MeshShape::mixed}) {
    SCOPED_TRACE(static_cast<int>(shape));
    const int cells = shape == MeshShape::quadrilaterals ? 60 : 14;
    LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
    assign_level_set(mesh, [](double x, double y, double z) {
      return 3.0 * ((x - 0.1) * (x - 0.1) + y * y + (z + 0.05) * (z + 0.05) - 0.3);
    });
    const std::size_t nodes = mesh.node_coords.size() / 3;
    std::vector<int> old_of_new(nodes);
    for (std::size_t i = 0; i < nodes; ++i) old_of_new[i] = static_cast<int>(i);
    std::mt19937 random(7);
    std::shuffle(old_of_new.begin(), old_of_new.end(), random);
    std::vector<int> new_of_old(nodes);
    for (std::size_t i = 0; i < nodes; ++i) new_of_old[old_of_new[i]] = static_cast<int>(i);
    LevelsetMeshData shuffled = mesh;
    for (std::size_t i = 0; i < nodes; ++i) {
      for (int c = 0; c < 3; ++c) {
        shuffled.node_coords[3 * i + c] = mesh.node_coords[3 * old_of_new[i] + c];
      }
      shuffled.node_phi[i] = mesh.node_phi[old_of_new[i]];
    }
    for (int& node : shuffled.element_connectivity) node = new_of_old[node];
    for (double max_distance : {0.0, 0.2}) {
      std::vector<double> out(nodes), shuffled_out(nodes);
      ASSERT_EQ(call_entry_point(kFastFourThreads, mesh, mesh.node_phi.data(), 0.0, max_distance,
                                 out.data()),
                THARNWICK_SUCCESS);
      ASSERT_EQ(call_entry_point(kFastFourThreads, shuffled, shuffled.node_phi.data(), 0.0,
                                 max_distance, shuffled_out.data()),
                THARNWICK_SUCCESS);
      for (std::size_t i = 0; i < nodes; ++i) {
        ASSERT_EQ(std::memcmp(&shuffled_out[i], &out[old_of_new[i]], sizeof(double)), 0)
            << "node " << i << ": " << shuffled_out[i] << " instead of " << out[old_of_new[i]];
      }
    }
  }
}

TEST(FastEntryPoint, OptionsAreCheckedAndAnOlderRecordGetsDefaults) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 8, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return x - 0.3 * y; });

  tharnwick_options options;
  tharnwick_options_init(&options);
  EXPECT_EQ(options.struct_size, sizeof(tharnwick_options));
  EXPECT_EQ(options.thread_count, 0);

  struct Row {
    size_t struct_size;
    int thread_count;
    int expected;
  };
  const Row rows[] = {
      {sizeof(tharnwick_options), 0, THARNWICK_SUCCESS},
      {sizeof(tharnwick_options), 3, THARNWICK_SUCCESS},
      {sizeof(tharnwick_options), -1, THARNWICK_INVALID_INPUT},
      {sizeof(size_t), -1, THARNWICK_SUCCESS},  // a record without thread_count: default
      {sizeof(size_t) - 1, 1, THARNWICK_INVALID_INPUT},
      {0, 1, THARNWICK_INVALID_INPUT},
  };
  int entry_points_with_options = 0;
  for (const EntryPoint& entry : kEntryPoints) {
    if (!entry.takes_options) continue;
    ++entry_points_with_options;
    SCOPED_TRACE(entry.name);
    std::vector<double> expected(mesh.node_phi.size());
    // Null options: the defaults.
    ASSERT_EQ(
        entry.call(arguments_of(mesh, mesh.node_phi.data(), 0.0, 0.0, expected.data()), nullptr),
        THARNWICK_SUCCESS);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.struct_size << " " << row.thread_count);
      options.struct_size = row.struct_size;
      options.thread_count = row.thread_count;
      std::vector<double> out(mesh.node_phi.size(), 42.0);
      EXPECT_EQ(
          entry.call(arguments_of(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()), &options),
          row.expected);
      if (row.expected == THARNWICK_SUCCESS) {
        EXPECT_TRUE(same_bits(out, expected));
      } else {
        for (double value : out) ASSERT_EQ(value, 42.0);
      }
    }
  }
  EXPECT_GT(entry_points_with_options, 0);
}

// Values that trip up shortcuts in the contouring give the reference
// answer on every entry point: a constant field has no interface (code 3,
// no crash).
TEST(FastEntryPoint, AwkwardValuesGiveTheReferenceAnswer) {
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
    std::vector<double> reference(mesh.node_phi.size(), 42.0);
    EXPECT_EQ(call_entry_point(kBaseline, mesh, mesh.node_phi.data(), row.iso_value, 0.0,
                               reference.data()),
              row.expected);
    for (const EntryPoint& fast : kFastEntryPoints) {
      SCOPED_TRACE(fast.name);
      std::vector<double> out(mesh.node_phi.size(), 42.0);
      EXPECT_EQ(call_entry_point(fast, mesh, mesh.node_phi.data(), row.iso_value, 0.0, out.data()),
                row.expected);
      for (std::size_t i = 0; i < reference.size(); ++i) {
        ASSERT_NEAR(out[i], reference[i], 2e-12) << "node " << i;
      }
    }
  }
}

TEST(FastEntryPoint, SameCodesAsTheReferenceFunction) {
  for (const EntryPoint& fast : kFastEntryPoints) {
    SCOPED_TRACE(fast.name);
    LevelsetMeshData mesh = make_structured_mesh(MeshShape::quadrilaterals, 4, 0.0, 1.0);
    assign_level_set(mesh, [](double x, double, double) { return x; });
    std::vector<double> out(mesh.node_phi.size(), 42.0);
    EXPECT_EQ(call_entry_point(fast, mesh, mesh.node_phi.data(), 5.0, 0.0, out.data()),
              THARNWICK_EMPTY_LEVEL_SET);
    mesh.element_types[2] = THARNWICK_TETRAHEDRON;
    EXPECT_EQ(call_entry_point(fast, mesh, mesh.node_phi.data(), 0.5, 0.0, out.data()),
              THARNWICK_UNUSABLE_ELEMENT_TYPE);
    for (double value : out) ASSERT_EQ(value, 42.0);

    // A node so far away that its squared distance would overflow: the same
    // answer as the reference function's, clamped or not.
    LevelsetMeshData far = make_structured_mesh(MeshShape::triangles, 4, 0.0, 1.0);
    far.node_coords.insert(far.node_coords.end(), {1e200, 0.0, 0.0});
    assign_level_set(far, [](double x, double, double) { return x - 0.5; });
    std::vector<double> far_out(far.node_phi.size());
    std::vector<double> far_expected(far.node_phi.size());
    ASSERT_EQ(call_entry_point(kBaseline, far, far.node_phi.data(), 0.0, 0.0, far_expected.data()),
              THARNWICK_SUCCESS);
    EXPECT_EQ(call_entry_point(fast, far, far.node_phi.data(), 0.0, 0.0, far_out.data()),
              THARNWICK_SUCCESS);
    EXPECT_EQ(far_out.back(), far_expected.back());
    // With a clamp it is simply beyond the band.
    EXPECT_EQ(call_entry_point(fast, far, far.node_phi.data(), 0.0, 0.5, far_out.data()),
              THARNWICK_SUCCESS);
    EXPECT_EQ(far_out.back(), 0.5);
  }
}

// ---- Pyramids: hybrid meshes against exact distances ----------------------

Point node_at(const LevelsetMeshData& mesh, int node) {
  const double* p = &mesh.node_coords[3 * static_cast<std::size_t>(node)];
  return {p[0], p[1], p[2]};
}

double tetrahedron_volume(const Point& a, const Point& b, const Point& c, const Point& d) {
  return dot(cross(minus(b, a), minus(c, a)), minus(d, a)) / 6.0;
}

LevelsetMeshData pyramid_mesh(MeshShape shape, int cells) {
  return make_structured_mesh(shape, cells, -1.0, 1.0);
}

struct PyramidMeshCase {
  MeshShape shape;
  int cells;
};

// The hybrid mesh's layers repeat every 4 cells, so 12 cells hold each
// kind three times.
const PyramidMeshCase kPyramidMeshes[] = {{MeshShape::hybrid, 12}, {MeshShape::pyramids, 8}};

// The meshes the tests below rely on are conforming: every inner face is the
// face of exactly two elements with the same corners, quadrilaterals against
// quadrilaterals; the others lie on the box. The elements fill the box, and
// those around a cell centre have positive volume in VTK's orientation.
TEST(Pyramids, TheGeneratedMeshesAreConformingAndFillTheBox) {
  for (const PyramidMeshCase& c : kPyramidMeshes) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    const LevelsetMeshData mesh = pyramid_mesh(c.shape, c.cells);
    const int grid_nodes = (c.cells + 1) * (c.cells + 1) * (c.cells + 1);
    std::map<std::vector<int>, int> face_uses;
    double volume = 0.0;
    int counts[7] = {};
    for (int e = 0; e < element_count_of(mesh); ++e) {
      const int type = mesh.element_types[e];
      ++counts[type];
      const int* corner = &mesh.element_connectivity[mesh.element_offsets[e]];
      const int n = mesh.element_offsets[e + 1] - mesh.element_offsets[e];
      ASSERT_EQ(n, nodes_per_element_type(type, ElementTypeSet::with_pyramid));
      for (const auto& face : faces_of(type)) {
        std::vector<int> key;
        for (int k : face) key.push_back(corner[k]);
        std::sort(key.begin(), key.end());
        ++face_uses[key];
      }
      double element_volume = 0.0;
      if (type == THARNWICK_TETRAHEDRON) {
        element_volume = tetrahedron_volume(node_at(mesh, corner[0]), node_at(mesh, corner[1]),
                                            node_at(mesh, corner[2]), node_at(mesh, corner[3]));
      } else if (type == THARNWICK_PYRAMID) {
        const Point apex = node_at(mesh, corner[4]);
        element_volume = tetrahedron_volume(node_at(mesh, corner[0]), node_at(mesh, corner[1]),
                                            node_at(mesh, corner[2]), apex) +
                         tetrahedron_volume(node_at(mesh, corner[0]), node_at(mesh, corner[2]),
                                            node_at(mesh, corner[3]), apex);
      } else {
        ASSERT_EQ(type, THARNWICK_HEXAHEDRON);
        const Point a = node_at(mesh, corner[0]), g = node_at(mesh, corner[6]);
        element_volume = (g[0] - a[0]) * (g[1] - a[1]) * (g[2] - a[2]);
      }
      const bool around_centre = *std::max_element(corner, corner + n) >= grid_nodes;
      if (around_centre) ASSERT_GT(element_volume, 0.0) << "element " << e;
      volume += std::abs(element_volume);
    }
    EXPECT_NEAR(volume, 8.0, 1e-12);
    EXPECT_GT(counts[THARNWICK_PYRAMID], 0);
    if (c.shape == MeshShape::hybrid) {
      EXPECT_GT(counts[THARNWICK_HEXAHEDRON], 0);
      EXPECT_GT(counts[THARNWICK_TETRAHEDRON], 0);
    }
    for (const auto& [face, uses] : face_uses) {
      ASSERT_LE(uses, 2);
      if (uses == 2) continue;
      // A face of one element only must lie in a side of the box.
      bool on_box = false;
      for (int axis = 0; axis < 3; ++axis) {
        for (double side : {-1.0, 1.0}) {
          bool all = true;
          for (int node : face) all = all && node_at(mesh, node)[axis] == side;
          on_box = on_box || all;
        }
      }
      ASSERT_TRUE(on_box) << "a face of one element inside the box";
    }
  }
}

// The iso-surface as the fast pipeline's own stages extract it: triangles,
// and how many of its edges belong to one triangle only.
struct ExtractedSurface {
  std::vector<std::array<Point, 3>> triangles;
  int open_edges = 0;
};

ExtractedSurface extract_surface(const LevelsetMeshData& mesh) {
  ExtractedSurface surface;
  surface.triangles = contour_triangles(fast_contour(mesh, 0.0));
  // Edges by their ends' coordinates: each element's primitives have corners
  // of their own, so neighbours share coordinates, not corner indices.
  std::map<std::array<Point, 2>, int> edge_uses;
  for (const auto& corners : surface.triangles) {
    for (std::size_t k = 0; k < corners.size(); ++k) {
      std::array<Point, 2> edge = {corners[k], corners[(k + 1) % corners.size()]};
      std::sort(edge.begin(), edge.end());
      ++edge_uses[edge];
    }
  }
  for (const auto& [edge, uses] : edge_uses) surface.open_edges += uses == 1;
  return surface;
}

double clamped(double distance, double max_distance) {
  return max_distance > 0.0 ? std::clamp(distance, -max_distance, max_distance) : distance;
}

// Results on every row of the fast function, which must be bit for bit equal.
std::vector<double> fast_results_on_every_thread_count(const LevelsetMeshData& mesh,
                                                       double max_distance) {
  std::vector<double> first;
  for (const EntryPoint& fast : kFastEntryPoints) {
    SCOPED_TRACE(fast.name);
    std::vector<double> out(mesh.node_phi.size());
    EXPECT_EQ(call_entry_point(fast, mesh, mesh.node_phi.data(), 0.0, max_distance, out.data()),
              THARNWICK_SUCCESS);
    if (first.empty()) {
      first = out;
    } else {
      EXPECT_TRUE(same_bits(first, out));
    }
  }
  return first;
}

// A sphere: the distance of every node to the extracted triangles, found by
// measuring every triangle, on meshes where the surface crosses hexahedra,
// pyramids and tetrahedra. The surface is closed (no crack anywhere) and
// near the true sphere.
TEST(Pyramids, SphereOnHybridMeshesEqualsTheDistanceToEveryTriangle) {
  const Point centre = {0.1, 0.0, -0.05};
  const double radius = std::sqrt(0.3);
  for (const PyramidMeshCase& c : kPyramidMeshes) {
    LevelsetMeshData mesh = pyramid_mesh(c.shape, c.cells);
    assign_level_set(mesh, [&](double x, double y, double z) {
      const Point d = minus({x, y, z}, centre);
      return 3.0 * (dot(d, d) - radius * radius);
    });
    const ExtractedSurface surface = extract_surface(mesh);
    ASSERT_GT(surface.triangles.size(), 100u);
    EXPECT_EQ(surface.open_edges, 0);
    // The interface crosses elements of every type of the mesh.
    bool crossed[7] = {};
    for (int e = 0; e < element_count_of(mesh); ++e) {
      const int begin = mesh.element_offsets[e];
      crossed[mesh.element_types[e]] =
          crossed[mesh.element_types[e]] ||
          element_crosses(&mesh.element_connectivity[begin], mesh.element_offsets[e + 1] - begin,
                          mesh.node_phi.data(), 0.0);
    }
    EXPECT_TRUE(crossed[THARNWICK_PYRAMID]);
    if (c.shape == MeshShape::hybrid) {
      EXPECT_TRUE(crossed[THARNWICK_HEXAHEDRON] && crossed[THARNWICK_TETRAHEDRON]);
    }

    std::vector<double> exact(mesh.node_phi.size());
    for (int i = 0; i < node_count_of(mesh); ++i) {
      double nearest = std::numeric_limits<double>::infinity();
      const Point p = node_at(mesh, i);
      for (const auto& t : surface.triangles) {
        nearest = std::min(nearest, squared_distance_to_triangle(p.data(), t[0].data(),
                                                                  t[1].data(), t[2].data()));
      }
      exact[i] = mesh.node_phi[i] >= 0.0 ? std::sqrt(nearest) : -std::sqrt(nearest);
    }
    const double tolerance = 1e-12 * 2.0;  // of the mesh size
    for (double max_distance : {0.0, 0.15}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape)
                                      << ", max_distance " << max_distance);
      const std::vector<double> out = fast_results_on_every_thread_count(mesh, max_distance);
      double worst_to_sphere = 0.0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], clamped(exact[i], max_distance), tolerance) << "node " << i;
        ASSERT_EQ(std::signbit(out[i]), mesh.node_phi[i] < 0.0) << "node " << i;
        const double to_sphere = std::sqrt(dot(minus(node_at(mesh, static_cast<int>(i)), centre),
                                               minus(node_at(mesh, static_cast<int>(i)), centre))) -
                                 radius;
        worst_to_sphere =
            std::max(worst_to_sphere, std::abs(out[i] - clamped(to_sphere, max_distance)));
      }
      // The piecewise-linear surface lies within a small part of a cell of the sphere.
      EXPECT_LT(worst_to_sphere, 0.2 * 2.0 / c.cells);
    }
  }
}

// A plane: the iso-surface is the plane itself inside the box, so a node
// whose foot on the plane lies in the box is exactly its distance to the
// plane away, and every other node at least that far. Also a plane through
// a layer of nodes, where elements touch the plane with whole faces.
TEST(Pyramids, PlaneOnHybridMeshesIsExact) {
  const struct {
    Point normal;
    double offset;  // the plane: normal . x = offset
  } planes[] = {{{2.0, 1.0, 0.5}, 0.2}, {{1.0, 0.0, 0.0}, 0.0}, {{0.3, -0.4, 1.0}, -0.1}};
  for (const PyramidMeshCase& c : kPyramidMeshes) {
    for (const auto& plane : planes) {
      LevelsetMeshData mesh = pyramid_mesh(c.shape, c.cells);
      const double length = std::sqrt(dot(plane.normal, plane.normal));
      assign_level_set(mesh, [&](double x, double y, double z) {
        return dot(plane.normal, {x, y, z}) - plane.offset;
      });
      for (double max_distance : {0.0, 0.3}) {
        SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << ", plane "
                                        << plane.normal[0] << " " << plane.normal[1] << " "
                                        << plane.normal[2] << ", max_distance " << max_distance);
        const std::vector<double> out = fast_results_on_every_thread_count(mesh, max_distance);
        int exact_nodes = 0;
        for (int i = 0; i < node_count_of(mesh); ++i) {
          const Point p = node_at(mesh, i);
          const double to_plane = (dot(plane.normal, p) - plane.offset) / length;
          const double expected = mesh.node_phi[i] >= 0.0 ? std::abs(to_plane) : -std::abs(to_plane);
          bool foot_in_box = true;
          for (int k = 0; k < 3; ++k) {
            const double foot = p[k] - to_plane * plane.normal[k] / length;
            foot_in_box = foot_in_box && std::abs(foot) <= 1.0;
          }
          ASSERT_EQ(std::signbit(out[i]), mesh.node_phi[i] < 0.0) << "node " << i;
          if (foot_in_box) {
            ++exact_nodes;
            ASSERT_NEAR(out[i], clamped(expected, max_distance), 1e-12 * 2.0) << "node " << i;
          } else {
            ASSERT_GE(std::abs(out[i]), std::abs(clamped(expected, max_distance)) - 1e-12 * 2.0)
                << "node " << i;
          }
        }
        EXPECT_GT(exact_nodes, node_count_of(mesh) / 2);
      }
    }
  }
}

// The reference entry point keeps its five codes: a mesh with pyramids is
// refused with code 2 and nothing written, on either mesh; the others take
// it.
TEST(Pyramids, OnlyTheEntryPointsThatAcceptThemTakeThem) {
  for (const PyramidMeshCase& c : kPyramidMeshes) {
    LevelsetMeshData mesh = pyramid_mesh(c.shape, 4);
    assign_level_set(mesh, [](double x, double, double) { return x - 0.1; });
    for (const EntryPoint& entry : kEntryPoints) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << ", "
                                      << entry.name);
      std::vector<double> out(mesh.node_phi.size(), 42.0);
      const int code = call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data());
      if (entry.accepts_pyramids) {
        EXPECT_EQ(code, THARNWICK_SUCCESS);
      } else {
        EXPECT_EQ(code, THARNWICK_UNUSABLE_ELEMENT_TYPE);
        for (double value : out) ASSERT_EQ(value, 42.0);
      }
    }
  }
}

}  // namespace
}  // namespace tharnwick
