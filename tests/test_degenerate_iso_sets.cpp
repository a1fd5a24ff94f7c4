// Iso-sets that are, in places, a segment or a point: nodes exactly at the
// iso value beside nodes below it, whole faces at it, level sets clipped at
// it. The contour's pieces collapse there, and they still are the iso-set.
// Every entry point against exact rational distances to the zero set of
// the linear interpolant (simplices) and against each other (every shape).
#include "cell_geometry.h"
#include "entry_point_calls.h"
#include "exact_geometry.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// ---- The oracle: the zero set of the interpolant, exactly ----------------

// The zero set of the linear interpolant of phi - iso in a crossed simplex
// (some corner below iso, some at or above): the convex hull of its corners
// at iso and of the exact crossings of the edges from a corner below to one
// above. Its points are coplanar (collinear in 2-D), so every point of the
// hull lies in a triangle of three of them (Caratheodory).
std::vector<Exact> zero_set_points(const LevelsetMeshData& mesh, int element, double iso) {
  const int begin = mesh.element_offsets[element];
  const int count = mesh.element_offsets[element + 1] - begin;
  const int* corner = &mesh.element_connectivity[begin];
  std::vector<Exact> points;
  const mpq_class level(iso);
  for (int i = 0; i < count; ++i) {
    const double phi_i = mesh.node_phi[corner[i]];
    const Exact x_i = exact(&mesh.node_coords[3 * static_cast<std::size_t>(corner[i])]);
    if (phi_i == iso) points.push_back(x_i);
    for (int j = 0; j < count; ++j) {  // every pair of a simplex is an edge
      const double phi_j = mesh.node_phi[corner[j]];
      if (phi_i < iso && phi_j > iso) {
        const mpq_class t = (level - mpq_class(phi_i)) / (mpq_class(phi_j) - mpq_class(phi_i));
        points.push_back(
            along(x_i, exact(&mesh.node_coords[3 * static_cast<std::size_t>(corner[j])]), t));
      }
    }
  }
  return points;
}

mpq_class squared_distance_to_hull(const Exact& p, const std::vector<Exact>& points) {
  mpq_class best = dot(minus(p, points[0]), minus(p, points[0]));
  const std::size_t n = points.size();
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      best = std::min(best, exact_squared_distance_to_segment(p, points[a], points[b]));
      for (std::size_t c = b + 1; c < n; ++c) {
        best = std::min(best, exact_squared_distance_to_triangle(p, points[a], points[b],
                                                                  points[c]));
      }
    }
  }
  return best;
}

bool is_crossed(const LevelsetMeshData& mesh, int element, double iso) {
  bool below = false, at_or_above = false;
  for (int k = mesh.element_offsets[element]; k < mesh.element_offsets[element + 1]; ++k) {
    const double phi = mesh.node_phi[mesh.element_connectivity[k]];
    below = below || phi < iso;
    at_or_above = at_or_above || phi >= iso;
  }
  return below && at_or_above;
}

// Every node's signed distance to the union of the crossed simplices' zero
// sets, exactly (rounded once at the end). The elements are visited nearest
// box first and passed over once their box lies beyond the best distance,
// so that few rational distances are taken.
std::vector<double> exact_signed_distances(const LevelsetMeshData& mesh, double iso) {
  struct Piece {
    std::vector<Exact> points;
    double lower[3], upper[3];
  };
  std::vector<Piece> pieces;
  for (int e = 0; e < element_count_of(mesh); ++e) {
    if (!is_crossed(mesh, e, iso)) continue;
    Piece piece;
    piece.points = zero_set_points(mesh, e, iso);
    for (int d = 0; d < 3; ++d) {
      piece.lower[d] = std::numeric_limits<double>::infinity();
      piece.upper[d] = -piece.lower[d];
    }
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      const double* x = &mesh.node_coords[3 * static_cast<std::size_t>(mesh.element_connectivity[k])];
      for (int d = 0; d < 3; ++d) {
        piece.lower[d] = std::min(piece.lower[d], x[d]);
        piece.upper[d] = std::max(piece.upper[d], x[d]);
      }
    }
    pieces.push_back(std::move(piece));
  }
  std::vector<double> distances(mesh.node_phi.size());
  std::vector<std::pair<double, std::size_t>> by_box(pieces.size());
  for (std::size_t i = 0; i < distances.size(); ++i) {
    const double* x = &mesh.node_coords[3 * i];
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      double gap2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        const double gap = std::max({pieces[k].lower[d] - x[d], x[d] - pieces[k].upper[d], 0.0});
        gap2 += gap * gap;
      }
      by_box[k] = {gap2, k};
    }
    std::sort(by_box.begin(), by_box.end());
    const Exact p = exact(x);
    mpq_class best = -1;
    double best_double = std::numeric_limits<double>::infinity();
    for (const auto& [box2, k] : by_box) {
      if (box2 > best_double * (1.0 + 1e-9)) break;
      const mpq_class d2 = squared_distance_to_hull(p, pieces[k].points);
      if (best < 0 || d2 < best) {
        best = d2;
        best_double = best.get_d();
      }
    }
    const double distance = std::sqrt(best.get_d());
    distances[i] = mesh.node_phi[i] >= iso ? distance : -distance;
  }
  return distances;
}

// ---- The table -------------------------------------------------------------

struct DegenerateLevelSet {
  const char* name;
  double iso;
  // phi of a node at (x, y, z) of the mesh of [-1, 1]^d with cell size h.
  std::function<double(double x, double y, double z, double h)> phi;
  // Whether every entry point refuses it with code 3 (no node below iso).
  bool empty = false;
};

double radius(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }
bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

const DegenerateLevelSet kLevelSets[] = {
    {"one node at the iso value, the rest below", 0.0,
     [](double x, double y, double z, double) { return near(radius(x, y, z), 0.0) ? 0.0 : -1.0; }},
    {"two neighbouring nodes at the iso value", 0.0,
     [](double x, double y, double z, double h) {
       return near(radius(x, y, z), 0.0) || near(radius(x - h, y, z), 0.0) ? 0.0 : -1.0;
     }},
    {"a layer of nodes at the iso value, the rest below", 0.0,
     [](double x, double, double, double h) { return near(x, h) ? 0.0 : -1.0 - x * x; }},
    {"clipped: min(0, x), a face at the iso value and beyond it", 0.0,
     [](double x, double, double, double) { return std::min(0.0, x); }},
    {"clipped sphere: min(0, r - R)", 0.0,
     [](double x, double y, double z, double) { return std::min(0.0, radius(x, y, z) - 0.55); }},
    {"clipped inside: min(0, R - r)", 0.0,
     [](double x, double y, double z, double) { return std::min(0.0, 0.55 - radius(x, y, z)); }},
    {"values -1, 0 and 1 with iso value 1", 1.0,
     [](double x, double y, double z, double h) {
       return std::clamp(std::round((x + 0.5 * y - 0.25 * z) / h), -1.0, 1.0);
     }},
    {"clipped at the iso value from below: max(0, r - R)", 0.0,
     [](double x, double y, double z, double) { return std::max(0.0, radius(x, y, z) - 0.55); },
     /*empty=*/true},
};


LevelsetMeshData mesh_with(MeshShape shape, int cells, const DegenerateLevelSet& level_set) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  const double h = 2.0 / cells;
  assign_level_set(mesh, [&](double x, double y, double z) { return level_set.phi(x, y, z, h); });
  return mesh;
}

constexpr double kTolerance = 1e-12 * 2.0;  // of the mesh size

class DegenerateIsoSets : public testing::TestWithParam<MeshShape> {};

// Simplices: every entry point gives the exact distance to the zero set of
// the interpolant. Other shapes: the fast function gives the reference's.
// Clamped and not.
TEST_P(DegenerateIsoSets, EveryEntryPointMeasuresTheWholeIsoSet) {
  const MeshShape shape = GetParam();
  const bool simplices = shape == MeshShape::triangles || shape == MeshShape::tetrahedra;
  for (int cells : {4, 6}) {
    for (const DegenerateLevelSet& level_set : kLevelSets) {
      SCOPED_TRACE(testing::Message() << mesh_shape_name(shape) << " " << cells << ": "
                                      << level_set.name);
      const LevelsetMeshData mesh = mesh_with(shape, cells, level_set);
      const std::size_t n = mesh.node_phi.size();
      const std::vector<double> exact =
          simplices && !level_set.empty ? exact_signed_distances(mesh, level_set.iso)
                                        : std::vector<double>();
      for (double max_distance : {0.0, 3.0 * 2.0 / cells}) {
        SCOPED_TRACE(testing::Message() << "max_distance " << max_distance);
        std::vector<double> reference(n, 42.0);
        const int reference_code = call_entry_point(kBaseline, mesh, mesh.node_phi.data(),
                                                    level_set.iso, max_distance,
                                                    reference.data());
        ASSERT_EQ(reference_code,
                  level_set.empty ? THARNWICK_EMPTY_LEVEL_SET : THARNWICK_SUCCESS);
        for (const EntryPoint& entry : kEntryPoints) {
          SCOPED_TRACE(entry.name);
          std::vector<double> out(n, 42.0);
          ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), level_set.iso,
                                     max_distance, out.data()),
                    reference_code);
          if (level_set.empty) {
            ASSERT_EQ(out, std::vector<double>(n, 42.0));
            continue;
          }
          for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::signbit(out[i]), mesh.node_phi[i] < level_set.iso) << "node " << i;
            if (simplices) {
              const double expected =
                  max_distance > 0.0 ? std::clamp(exact[i], -max_distance, max_distance)
                                     : exact[i];
              ASSERT_NEAR(out[i], expected, kTolerance) << "node " << i;
            } else {
              ASSERT_NEAR(out[i], reference[i], kTolerance) << "node " << i;
            }
            // A node at the iso value lies on the iso-set, where it belongs
            // to a crossed element.
            if (mesh.node_phi[i] == level_set.iso && exact.size() == n && exact[i] == 0.0) {
              ASSERT_EQ(out[i], 0.0) << "node " << i;
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, DegenerateIsoSets,
                         testing::Values(MeshShape::triangles, MeshShape::quadrilaterals,
                                         MeshShape::tetrahedra, MeshShape::wedges,
                                         MeshShape::hexahedra, MeshShape::mixed),
                         [](const testing::TestParamInfo<MeshShape>& info) {
                           return std::string(mesh_shape_name(info.param));
                         });

// Pyramids have no reference function: the fast function on the pyramid
// meshes gives exactly 0 at every node at the iso value that shares an
// element's edge with a node below it (the contour passes through it
// there), and the same bits on every thread count.
TEST(DegenerateIsoSets, PyramidMeshesKeepEveryNodeAtTheIsoValueOnTheSet) {
  for (MeshShape shape : {MeshShape::pyramids, MeshShape::hybrid}) {
    for (const DegenerateLevelSet& level_set : kLevelSets) {
      if (level_set.empty) continue;
      SCOPED_TRACE(testing::Message() << mesh_shape_name(shape) << ": " << level_set.name);
      const LevelsetMeshData mesh = mesh_with(shape, 4, level_set);
      std::vector<bool> on_crossed(mesh.node_phi.size(), false);
      for (int e = 0; e < element_count_of(mesh); ++e) {
        const int* corner = &mesh.element_connectivity[mesh.element_offsets[e]];
        for (const std::vector<int>& face : faces_of(mesh.element_types[e])) {
          for (std::size_t k = 0; k < face.size(); ++k) {
            const int a = corner[face[k]], b = corner[face[(k + 1) % face.size()]];
            for (auto [node, other] : {std::pair<int, int>{a, b}, std::pair<int, int>{b, a}}) {
              if (mesh.node_phi[node] == level_set.iso && mesh.node_phi[other] < level_set.iso) {
                on_crossed[static_cast<std::size_t>(node)] = true;
              }
            }
          }
        }
      }
      std::vector<double> first;
      for (const EntryPoint& entry : kFastEntryPoints) {
        std::vector<double> out(mesh.node_phi.size());
        ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), level_set.iso, 0.0,
                                   out.data()),
                  THARNWICK_SUCCESS);
        for (std::size_t i = 0; i < out.size(); ++i) {
          if (on_crossed[i]) {
            ASSERT_EQ(out[i], 0.0) << "node " << i;
          }
        }
        if (first.empty()) first = out;
        ASSERT_EQ(out, first) << entry.name;
      }
    }
  }
}

// ---- The smallest cases, by hand ------------------------------------------

// One tetrahedron whose iso-set is the edge between its nodes 0 and 1 (both
// at the iso value, the others below), as a contour gives it: a
// quadrilateral whose corners are those two nodes twice, rounded to a
// needle. Beside it a translated copy with an ordinary crossing, and a node
// a third of a unit from the edge.
struct TwoTetrahedra {
  std::vector<double> coords;
  std::vector<int> types, offsets, connectivity;
  std::vector<double> phi;
};

TwoTetrahedra edge_and_ordinary_crossing(bool with_ordinary_copy) {
  const double corners[4][3] = {
      {-0.5934145729565133, 0.7889197182864237, -0.23074358166476994},
      {-0.6682648180764146, 0.7383773672648533, -0.09066971066635464},
      {-0.6858299896760846, 0.7018840935463226, -0.25839519534988553},
      {-0.531936669065878, 0.6852886448138209, -0.18214842856415286}};
  const double phi[4] = {0.0, 0.0, -0.02767481339770927, -0.01947656483035309};
  TwoTetrahedra mesh;
  for (const auto& c : corners) mesh.coords.insert(mesh.coords.end(), c, c + 3);
  mesh.phi.assign(phi, phi + 4);
  mesh.types = {THARNWICK_TETRAHEDRON};
  mesh.offsets = {0, 4};
  mesh.connectivity = {0, 1, 2, 3};
  if (with_ordinary_copy) {
    for (const auto& c : corners) {
      mesh.coords.insert(mesh.coords.end(), {c[0] + 10.0, c[1], c[2]});
    }
    mesh.phi.insert(mesh.phi.end(), {0.01, -0.01, -0.02, 0.02});
    mesh.types.push_back(THARNWICK_TETRAHEDRON);
    mesh.offsets.push_back(8);
    mesh.connectivity.insert(mesh.connectivity.end(), {4, 5, 6, 7});
  }
  return mesh;
}

EntryPointArguments arguments_of(const TwoTetrahedra& mesh, double iso, double* out) {
  EntryPointArguments a;
  a.dimension = 3;
  a.node_count = static_cast<int>(mesh.phi.size());
  a.node_coords = mesh.coords.data();
  a.element_count = static_cast<int>(mesh.types.size());
  a.element_types = mesh.types.data();
  a.element_offsets = mesh.offsets.data();
  a.element_connectivity = mesh.connectivity.data();
  a.node_phi = mesh.phi.data();
  a.iso_value = iso;
  a.out_distance = out;
  return a;
}

TEST(DegenerateIsoSets, AnEdgeAtTheIsoValueIsMeasured) {
  // Alone: an iso-set that is only a segment.
  {
    const TwoTetrahedra mesh = edge_and_ordinary_crossing(false);
    for (const EntryPoint& entry : kEntryPoints) {
      SCOPED_TRACE(entry.name);
      std::vector<double> out(4);
      ASSERT_EQ(call_entry_point(entry, arguments_of(mesh, 0.0, out.data())), THARNWICK_SUCCESS);
      EXPECT_EQ(out[0], 0.0);
      EXPECT_EQ(out[1], 0.0);
      for (int i : {2, 3}) {
        const double truth = -std::sqrt(exact_squared_distance_to_segment(
                                            exact(&mesh.coords[3 * i]), exact(&mesh.coords[0]),
                                            exact(&mesh.coords[3]))
                                            .get_d());
        EXPECT_NEAR(out[i], truth, 1e-15) << "node " << i;
      }
    }
  }
  // With the ordinary copy far away and a node a third from the edge's middle,
  // perpendicular to it and to the tetrahedron's face.
  TwoTetrahedra mesh = edge_and_ordinary_crossing(true);
  const std::vector<double> a(mesh.coords.begin(), mesh.coords.begin() + 3);
  const std::vector<double> b(mesh.coords.begin() + 3, mesh.coords.begin() + 6);
  const double edge[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double other[3] = {0.0, 0.0, 1.0};
  double across[3] = {edge[1] * other[2] - edge[2] * other[1], edge[2] * other[0] - edge[0] * other[2],
                      edge[0] * other[1] - edge[1] * other[0]};
  const double across_length = std::sqrt(across[0] * across[0] + across[1] * across[1] +
                                         across[2] * across[2]);
  for (int d = 0; d < 3; ++d) {
    mesh.coords.push_back(0.5 * (a[d] + b[d]) + across[d] / across_length / 3.0);
  }
  mesh.phi.push_back(-1.0);
  const int query = 8;
  const double truth = -std::sqrt(exact_squared_distance_to_segment(
                                      exact(&mesh.coords[3 * query]), exact(a.data()),
                                      exact(b.data()))
                                      .get_d());
  ASSERT_NEAR(truth, -1.0 / 3.0, 1e-15);
  for (const EntryPoint& entry : kEntryPoints) {
    SCOPED_TRACE(entry.name);
    std::vector<double> out(mesh.phi.size());
    ASSERT_EQ(call_entry_point(entry, arguments_of(mesh, 0.0, out.data())), THARNWICK_SUCCESS);
    EXPECT_NEAR(out[query], truth, 1e-14);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
  }
}

// phi = [1, 1, 0, 0] at iso value 1: the edge between nodes 0 and 1, whose
// nodes are at distance 0, alone and beside a far tetrahedron.
TEST(DegenerateIsoSets, NodesOnAnEdgeAtTheIsoValueAreAtDistanceZero) {
  for (bool far_copy : {false, true}) {
    SCOPED_TRACE(far_copy ? "with a far tetrahedron" : "alone");
    TwoTetrahedra mesh;
    mesh.coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    mesh.phi = {1.0, 1.0, 0.0, 0.0};
    mesh.types = {THARNWICK_TETRAHEDRON};
    mesh.offsets = {0, 4};
    mesh.connectivity = {0, 1, 2, 3};
    if (far_copy) {
      mesh.coords.insert(mesh.coords.end(), {5, 0, 0, 6, 0, 0, 5, 1, 0, 5, 0, 1});
      mesh.phi.insert(mesh.phi.end(), {2.0, 0.0, 0.0, 0.0});
      mesh.types.push_back(THARNWICK_TETRAHEDRON);
      mesh.offsets.push_back(8);
      mesh.connectivity.insert(mesh.connectivity.end(), {4, 5, 6, 7});
    }
    for (const EntryPoint& entry : kEntryPoints) {
      SCOPED_TRACE(entry.name);
      std::vector<double> out(mesh.phi.size());
      ASSERT_EQ(call_entry_point(entry, arguments_of(mesh, 1.0, out.data())), THARNWICK_SUCCESS);
      EXPECT_EQ(out[0], 0.0);
      EXPECT_EQ(out[1], 0.0);
      // Nodes 2 and 3 are 1 and 1 from the edge along the x axis.
      EXPECT_NEAR(out[2], -1.0, 1e-15);
      EXPECT_NEAR(out[3], -1.0, 1e-15);
    }
  }
}

// The interface outputs on collapsed pieces: the closest point at the
// node's distance, a constant field bit for bit, a linear one to rounding.
TEST(DegenerateIsoSets, InterfaceOutputsOnCollapsedPieces) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::quadrilaterals, MeshShape::tetrahedra,
                          MeshShape::wedges, MeshShape::hexahedra, MeshShape::pyramids,
                          MeshShape::hybrid}) {
    for (const DegenerateLevelSet& level_set : kLevelSets) {
      if (level_set.empty) continue;
      SCOPED_TRACE(testing::Message() << mesh_shape_name(shape) << ": " << level_set.name);
      const LevelsetMeshData mesh = mesh_with(shape, 4, level_set);
      const std::size_t n = mesh.node_phi.size();
      std::vector<double> fields(2 * n), extended(2 * n), closest(3 * n), out(n);
      for (std::size_t i = 0; i < n; ++i) {
        const double* x = &mesh.node_coords[3 * i];
        fields[i] = 3.25;
        fields[n + i] = 0.5 * x[0] - 2.0 * x[1] + 0.25 * x[2] + 1.0;
      }
      tharnwick_options options = options_with_threads(2);
      options.closest_points = closest.data();
      options.field_count = 2;
      options.fields = fields.data();
      options.extended_fields = extended.data();
      ASSERT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), level_set.iso, 0.0, out.data()),
                          &options),
                THARNWICK_SUCCESS);
      for (std::size_t i = 0; i < n; ++i) {
        const double* x = &mesh.node_coords[3 * i];
        const double* q = &closest[3 * i];
        const double gap = std::hypot(x[0] - q[0], x[1] - q[1], x[2] - q[2]);
        ASSERT_NEAR(gap, std::abs(out[i]), kTolerance) << "node " << i;
        ASSERT_EQ(extended[i], 3.25) << "node " << i;
        ASSERT_NEAR(extended[n + i], 0.5 * q[0] - 2.0 * q[1] + 0.25 * q[2] + 1.0, 1e-12)
            << "node " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tharnwick
