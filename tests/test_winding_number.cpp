// The stages under the signs: the exact orientation against GMP's
// rationals on points within rounding of lines and planes, and the
// winding number tree against the plain sum over every face, within its
// error budget, on closed, open and scrambled surfaces, points near the
// faces included.
#include "exact_geometry.h"
#include "reinit/exact_orientation.h"
#include "reinit/surface_sign.h"
#include "reinit/wide_tree.h"
#include "reinit/winding_number_tree.h"
#include "surface_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace tharnwick
