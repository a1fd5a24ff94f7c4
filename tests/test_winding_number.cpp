// The stages under the signs: the exact orientation against GMP's
// rationals on points within rounding of lines and planes, and the
// winding number tree against the plain sum over every face, within its
// error budget, on closed, open and scrambled surfaces, points near the
// faces included; and the surface call's winding-number signs, which it
// carries from point to point where no face lies between them, the tree's
// own at every point.
#include "exact_geometry.h"
#include "reinit/exact_orientation.h"
#include "reinit/surface_call.h"
#include "reinit/surface_distance.h"
#include "reinit/surface_faces.h"
#include "reinit/surface_sign.h"
#include "reinit/wide_tree.h"
#include "reinit/winding_number_tree.h"
#include "surface_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tharnwick {
namespace {

int exact_sign(const mpq_class& value) { return sgn(value); }

// Points a hair off the plane (line) of random triangles (segments), and
// exactly on it where the coordinates allow: the filtered sign is the
// rational one every time.
TEST(ExactOrientation, MatchesRationals) {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int exact_zeros = 0;
  for (int k = 0; k < 20000; ++k) {
    double a[3], b[3], c[3], p[3];
    for (int d = 0; d < 3; ++d) {
      a[d] = unit(random);
      b[d] = unit(random);
      c[d] = unit(random);
    }
    const double s = unit(random), t = unit(random);
    const double tiny = k % 3 == 0 ? 0.0 : std::ldexp(unit(random), -40 - k % 20);
    for (int d = 0; d < 3; ++d) {
      p[d] = a[d] + s * (b[d] - a[d]) + t * (c[d] - a[d]) + (d == k % 3 ? tiny : 0.0);
    }
    if (k % 7 == 0) std::copy_n(b, 3, p);  // exactly a corner: 0
    const Exact ea = exact(a), eb = exact(b), ec = exact(c), ep = exact(p);
    const int expected3 = exact_sign(dot(minus(ep, ea), cross(minus(eb, ea), minus(ec, ea))));
    exact_zeros += expected3 == 0;
    ASSERT_EQ(orientation_3d(a, b, c, p), expected3) << k;
    const Exact u = minus(ea, ep), v = minus(eb, ep), w = minus(ec, ep);
    const double du[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
    const double dv[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
    const double dw[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    const double det = du[0] * (dv[1] * dw[2] - dv[2] * dw[1]) + du[1] * (dv[2] * dw[0] - dv[0] * dw[2]) +
                       du[2] * (dv[0] * dw[1] - dv[1] * dw[0]);
    const double permanent = std::fabs(du[0]) * (std::fabs(dv[1] * dw[2]) + std::fabs(dv[2] * dw[1])) +
                             std::fabs(du[1]) * (std::fabs(dv[2] * dw[0]) + std::fabs(dv[0] * dw[2])) +
                             std::fabs(du[2]) * (std::fabs(dv[0] * dw[1]) + std::fabs(dv[1] * dw[0]));
    ASSERT_EQ(checked_sign_3d(det, permanent, a, b, c, p), exact_sign(dot(u, cross(v, w)))) << k;
    // In the x-y plane, p near the line a-b.
    double q[3] = {a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]) + tiny, 0.0};
    const Exact eq = exact(q);
    const mpq_class cross2 = (eb.x[0] - ea.x[0]) * (eq.x[1] - ea.x[1]) -
                             (eb.x[1] - ea.x[1]) * (eq.x[0] - ea.x[0]);
    ASSERT_EQ(orientation_2d(a, b, q), exact_sign(cross2)) << k;
  }
  EXPECT_GT(exact_zeros, 1000);
}

WideTree tree_of(const SurfaceMesh& mesh) {
  SurfacePrimitives primitives;
  primitives.corners_per_primitive = mesh.dimension == 2 ? 2 : 3;
  for (int f = 0; f < mesh.face_count(); ++f) {
    const int* v = mesh.face(f);
    auto put = [&](int k) {
      const double* x = &mesh.vertices[3 * static_cast<std::size_t>(v[k])];
      primitives.corners.insert(primitives.corners.end(), x, x + 3);
    };
    if (mesh.face_size(f) == 2) {
      put(0);
      put(1);
    } else {
      put(0);
      put(1);
      put(2);
      if (mesh.face_size(f) == 4) {
        put(0);
        put(2);
        put(3);
      }
    }
  }
  return build_wide_tree(primitives);
}

TEST(WindingNumberTree, WithinItsBudgetOfThePlainSum) {
  std::mt19937_64 random(3);
  // A scrambled soup: the icosphere's triangles half flipped, a third
  // removed, moved about a little.
  SurfaceMesh soup = icosphere(3);
  {
    SurfaceMesh scrambled;
    scrambled.vertices = soup.vertices;
    for (int f = 0; f < soup.face_count(); ++f) {
      if (f % 3 == 0) continue;
      const int* v = soup.face(f);
      if (f % 2) {
        scrambled.add_face({v[0], v[2], v[1]});
      } else {
        scrambled.add_face({v[0], v[1], v[2]});
      }
    }
    soup = scrambled;
  }
  const SurfaceMesh meshes[] = {icosphere(4), torus(1.0, 0.3, 64, 32), soup,
                                regular_polygon(500)};
  std::uniform_real_distribution<double> unit(-1.6, 1.6);
  for (const SurfaceMesh& mesh : meshes) {
    const WideTree tree = tree_of(mesh);
    const WindingNumberTree fast = build_winding_number_tree(tree);
    double largest = 0.0;
    for (int k = 0; k < 2000; ++k) {
      double p[3] = {unit(random), unit(random), mesh.dimension == 2 ? 0.0 : unit(random)};
      if (k % 4 == 0) {  // near a vertex of the surface
        const double* v = &mesh.vertices[3 * static_cast<std::size_t>(k % mesh.vertex_count())];
        for (int d = 0; d < 3; ++d) p[d] = v[d] * (1.0 + 1e-6 * unit(random));
      }
      const double plain = winding_number(tree, p);
      const double tree_value = fast_winding_number(fast, p);
      largest = std::max(largest, std::fabs(plain - tree_value));
      ASSERT_LE(std::fabs(plain - tree_value), kWindingErrorBudget) << k;
    }
    // The budget is spent: the dipoles are used, not every face summed.
    EXPECT_GT(largest, 0.0);
  }
}

SurfaceFaces faces_of(const SurfaceMesh& mesh) {
  SurfaceCall call;
  call.dimension = mesh.dimension;
  call.vertex_count = mesh.vertex_count();
  call.face_count = mesh.face_count();
  call.face_offsets = mesh.offsets.data();
  call.face_connectivity = mesh.connectivity.data();
  return surface_faces(call, mesh.vertices.data());
}

// Which faces bound nothing, so that their winding number is an integer.
TEST(WindingNumberTree, FacesThatBoundNothing) {
  auto changed = [](SurfaceMesh mesh, int face, int how) {
    SurfaceMesh out;
    out.dimension = mesh.dimension;
    out.vertices = mesh.vertices;
    for (int f = 0; f < mesh.face_count(); ++f) {
      const int* v = mesh.face(f);
      const int n = mesh.face_size(f);
      std::vector<int> corners(v, v + n), reversed(corners.rbegin(), corners.rend());
      auto add = [&](const std::vector<int>& c) {
        out.connectivity.insert(out.connectivity.end(), c.begin(), c.end());
        out.offsets.push_back(static_cast<int>(out.connectivity.size()));
      };
      if (f != face) {
        add(corners);
      } else if (how == 1) {  // flipped
        add(reversed);
      } else if (how == 2) {  // duplicated
        add(corners);
        add(corners);
      } else if (how == 3) {  // a pair of opposite faces added
        add(corners);
        add(corners);
        add(reversed);
      }  // how == 0: removed
    }
    return out;
  };
  SurfaceMesh welded_apart = icosphere(1);  // every triangle its own vertices, as STL gives
  {
    SurfaceMesh soup;
    for (int f = 0; f < welded_apart.face_count(); ++f) {
      const int* v = welded_apart.face(f);
      for (int k = 0; k < 3; ++k) {
        soup.vertices.insert(soup.vertices.end(), &welded_apart.vertices[3 * v[k]],
                             &welded_apart.vertices[3 * v[k]] + 3);
      }
      soup.add_face({3 * f, 3 * f + 1, 3 * f + 2});
    }
    welded_apart = soup;
  }
  SurfaceMesh two = icosphere(1);
  {
    const SurfaceMesh other = icosphere(1, 0.5);
    const int base = two.vertex_count();
    two.vertices.insert(two.vertices.end(), other.vertices.begin(), other.vertices.end());
    for (int f = 0; f < other.face_count(); ++f) {
      const int* v = other.face(f);
      two.add_face({base + v[0], base + v[2], base + v[1]});  // a cavity: inward
    }
  }
  SurfaceMesh collapsed = icosphere(1);
  collapsed.add_face({0, 1, 1});
  const struct {
    const char* name;
    SurfaceMesh mesh;
    bool bounds_nothing;
  } cases[] = {
      {"icosphere", icosphere(2), true},
      {"torus of quadrilaterals", torus(1.0, 0.3, 12, 8), true},
      {"torus of triangles", torus(1.0, 0.3, 12, 8, false), true},
      {"polygon", regular_polygon(9), true},
      {"separate triangles", welded_apart, true},
      {"sphere with a cavity", two, true},
      {"a collapsed triangle added", collapsed, true},
      {"an opposite pair added", changed(icosphere(2), 5, 3), true},
      {"one face removed", changed(icosphere(2), 5, 0), false},
      {"one face flipped", changed(icosphere(2), 5, 1), false},
      {"one face duplicated", changed(icosphere(2), 5, 2), false},
      {"one quadrilateral flipped", changed(torus(1.0, 0.3, 12, 8), 3, 1), false},
      {"one segment removed", changed(regular_polygon(9), 2, 0), false},
      {"one segment flipped", changed(regular_polygon(9), 2, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(faces_bound_nothing(faces_of(c.mesh), c.mesh.dimension), c.bounds_nothing) << c.name;
  }
}

// The surface call on mesh at points, signed by the winding number, with
// its sides carried from point to point or evaluated at every point.
std::vector<double> winding_call(const SurfaceMesh& mesh, const std::vector<double>& points,
                                 double clamp, bool carry) {
  std::vector<double> distance(points.size() / 3, -7.0);
  SurfaceCall call;
  call.dimension = mesh.dimension;
  call.point_count = static_cast<int>(distance.size());
  call.points = points.data();
  call.vertex_count = mesh.vertex_count();
  call.vertex_coords = mesh.vertices.data();
  call.face_count = mesh.face_count();
  call.face_offsets = mesh.offsets.data();
  call.face_connectivity = mesh.connectivity.data();
  call.max_distance = clamp;
  call.out_distance = distance.data();
  call.thread_count = 2;
  call.sign = SurfaceSign::winding_number;
  call.carry_winding_sides = carry;
  EXPECT_EQ(run_surface_pipeline(call), THARNWICK_SUCCESS);
  return distance;
}

// Closed surfaces, whose sides are carried, and open ones, whose are not
// (the soup's winding numbers near 1/2 within, the cap's through 1/2 at its
// rim), with points dense enough that most lie within the empty ball of
// the one before: the results are those of the tree at every point, bit
// for bit, clamped or not.
TEST(WindingNumberTree, CarriedSidesAreThePointsOwn) {
  SurfaceMesh soup = icosphere(3), cap = icosphere(3);
  {
    SurfaceMesh scrambled, open;
    scrambled.vertices = soup.vertices;
    open.vertices = soup.vertices;
    for (int f = 0; f < soup.face_count(); ++f) {
      const int* v = soup.face(f);
      // A third removed and a tenth of the rest flipped.
      if (f % 3 != 0) {
        if (f % 10 == 1) {
          scrambled.add_face({v[0], v[2], v[1]});
        } else {
          scrambled.add_face({v[0], v[1], v[2]});
        }
      }
      // The cap above z = -0.5: w runs from 0 to 1 through 1/2 across its rim.
      if (soup.vertices[3 * static_cast<std::size_t>(v[0]) + 2] > -0.5) {
        open.add_face({v[0], v[1], v[2]});
      }
    }
    soup = scrambled;
    cap = open;
  }
  std::mt19937_64 random(8);
  std::uniform_real_distribution<double> unit(-1.5, 1.5);
  std::vector<double> points(3 * 30000);
  for (double& x : points) x = unit(random);
  const SurfaceMesh meshes[] = {icosphere(3), torus(1.0, 0.3, 32, 16), soup, cap,
                                regular_polygon(100)};
  for (const SurfaceMesh& mesh : meshes) {
    std::vector<double> at = points;
    if (mesh.dimension == 2) {
      for (std::size_t i = 0; i < at.size(); i += 3) at[i + 2] = 0.0;
    }
    for (const double clamp : {0.0, 0.2}) {
      const std::vector<double> carried = winding_call(mesh, at, clamp, true);
      const std::vector<double> own = winding_call(mesh, at, clamp, false);
      int inside = 0;
      for (std::size_t i = 0; i < own.size(); ++i) {
        ASSERT_EQ(std::memcmp(&carried[i], &own[i], sizeof(double)), 0)
            << "surface " << (&mesh - meshes) << ", point " << i << ", clamp " << clamp << ": "
            << carried[i] << " carried, " << own[i] << " at the point";
        inside += std::signbit(own[i]);
      }
      EXPECT_GT(inside, 100) << "surface " << (&mesh - meshes);
    }
  }
}

// The tree's clusters are fitted a depth at a time on threads: every
// thread count must give the same tree, byte for byte.
TEST(WindingNumberTree, TheSameTreeOnEveryThreadCount) {
  for (const SurfaceMesh& mesh : {icosphere(5), torus(1.0, 0.3, 200, 100), regular_polygon(20000)}) {
    const WideTree tree = tree_of(mesh);
    const WindingNumberTree one = build_winding_number_tree(tree, 1);
    for (const int threads : {2, 5}) {
      const WindingNumberTree many = build_winding_number_tree(tree, threads);
      ASSERT_EQ(one.nodes.size(), many.nodes.size());
      EXPECT_EQ(std::memcmp(one.nodes.data(), many.nodes.data(),
                            one.nodes.size() * sizeof(WindingNumberTree::Node)),
                0)
          << threads << " threads";
      EXPECT_EQ(one.corners, many.corners) << threads << " threads";
      EXPECT_EQ(one.acceptance, many.acceptance) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tharnwick
