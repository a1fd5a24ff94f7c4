// The wide tree answers every query with the very double that a search of
// every primitive, and the binary surface tree, answer: on contours, soups,
// needles and slivers, coplanar and coincident primitives, points on the
// surface and ties, thin slabs, tiny and huge scales, with and without
// bounds and hints, on every instruction set this build can run; for the
// tree a plan's steps build along the curve of the primitives as for the
// other, which choose the same primitive among exact ties.
#include "stage_calls.h"
#include "reinit/primitive_distance.h"
#include "reinit/wide_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using Point = std::array<double, 3>;

struct Scene {
  SurfacePrimitives primitives;
  std::vector<Point> points;
};

// The smallest squared distance over every primitive, each measured as the
// trees measure it.
double brute_force(const SurfacePrimitives& primitives, const double p[3]) {
  double best = kInf;
  const std::size_t values = primitives.values_per_primitive();
  for (std::size_t i = 0; i < primitives.count(); ++i) {
    const double* c = &primitives.corners[i * values];
    best = std::min(best, primitives.corners_per_primitive == 2
                              ? squared_distance_to_segment(p, c, c + 3)
                              : squared_distance_to_triangle(p, c, c + 3, c + 6));
  }
  return best;
}

void add_primitive(SurfacePrimitives& primitives, std::initializer_list<Point> corners) {
  for (const Point& c : corners) primitives.corners.insert(primitives.corners.end(), c.begin(), c.end());
}

// Query points for any scene: random ones around its box, every corner and
// edge midpoint (on the surface), points of the faces, far points, and a NaN.
void add_points(Scene& scene, std::mt19937& random, int random_count) {
  const SurfacePrimitives& s = scene.primitives;
  Point lower = {kInf, kInf, kInf}, upper = {-kInf, -kInf, -kInf};
  for (std::size_t i = 0; i < s.corners.size(); ++i) {
    lower[i % 3] = std::min(lower[i % 3], s.corners[i]);
    upper[i % 3] = std::max(upper[i % 3], s.corners[i]);
  }
  double size = 0.0;
  for (int d = 0; d < 3; ++d) size = std::max(size, upper[d] - lower[d]);
  std::uniform_real_distribution<double> unit(-0.25, 1.25);
  for (int i = 0; i < random_count; ++i) {
    Point p;
    for (int d = 0; d < 3; ++d) p[d] = lower[d] + unit(random) * (upper[d] - lower[d] + size * 0.1);
    scene.points.push_back(p);
  }
  const int k = s.corners_per_primitive;
  const std::size_t step = std::max<std::size_t>(1, s.count() / 40);
  for (std::size_t i = 0; i < s.count(); i += step) {
    const double* c = &s.corners[i * s.values_per_primitive()];
    for (int v = 0; v < k; ++v) {
      const double* a = c + 3 * v;
      const double* b = c + 3 * ((v + 1) % k);
      scene.points.push_back({a[0], a[1], a[2]});
      scene.points.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])});
    }
    if (k == 3) {
      scene.points.push_back({(c[0] + c[3] + c[6]) / 3, (c[1] + c[4] + c[7]) / 3,
                              (c[2] + c[5] + c[8]) / 3});
    }
  }
  const Point middle = {0.5 * (lower[0] + upper[0]), 0.5 * (lower[1] + upper[1]),
                        0.5 * (lower[2] + upper[2])};
  scene.points.push_back(middle);
  for (double far : {0x1p20, 0x1p45}) {
    scene.points.push_back({middle[0] + far * size, middle[1] - 0.5 * far * size, middle[2]});
  }
  scene.points.push_back({std::numeric_limits<double>::quiet_NaN(), middle[1], middle[2]});
}

Scene contour(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return x * x + 0.5 * y * y + z * z - 0.4 + 0.2 * std::sin(5 * x);
  });
  Scene scene;
  scene.primitives = fast_contour(mesh, 0.0);
  std::mt19937 random(11);
  add_points(scene, random, 300);
  // The mesh's own nodes, as the distance stage queries them.
  for (std::size_t i = 0; i < mesh.node_coords.size(); i += 3 * 7) {
    scene.points.push_back({mesh.node_coords[i], mesh.node_coords[i + 1], mesh.node_coords[i + 2]});
  }
  return scene;
}

Scene triangle_soup(int count, double largest, unsigned seed) {
  Scene scene;
  scene.primitives.corners_per_primitive = 3;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> position(-1.0, 1.0), offset(-largest, largest);
  for (int i = 0; i < count; ++i) {
    const Point a = {position(random), position(random), position(random)};
    const Point b = {a[0] + offset(random), a[1] + offset(random), a[2] + offset(random)};
    const Point c = {a[0] + offset(random), a[1] + offset(random), a[2] + offset(random)};
    add_primitive(scene.primitives, {a, b, c});
  }
  add_points(scene, random, 400);
  return scene;
}

Scene segment_soup(int count, bool planar, unsigned seed) {
  Scene scene;
  scene.primitives.corners_per_primitive = 2;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> position(-1.0, 1.0), offset(-0.2, 0.2);
  for (int i = 0; i < count; ++i) {
    const Point a = {position(random), position(random), planar ? 0.0 : position(random)};
    const Point b = {a[0] + offset(random), a[1] + offset(random), planar ? 0.0 : a[2] + offset(random)};
    add_primitive(scene.primitives, {a, b});
  }
  add_points(scene, random, 400);
  return scene;
}

// Segments in z = 0 from a rounding's length to the whole scene's, many
// collinear and overlapping, some of one point: a planar tree's needles.
Scene planar_segment_needles(unsigned seed) {
  Scene scene;
  scene.primitives.corners_per_primitive = 2;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> position(-1.0, 1.0), angle(0.0, 6.283185307179586);
  for (int i = 0; i < 600; ++i) {
    const Point a = {position(random), position(random), 0.0};
    const double length = std::ldexp(1.0, -static_cast<int>(random() % 56)) * (i % 7 == 0 ? 0.0 : 1.0);
    const double t = angle(random);
    add_primitive(scene.primitives, {a, {a[0] + length * std::cos(t), a[1] + length * std::sin(t), 0.0}});
  }
  // A line cut into pieces, and the same line whole, overlapping them.
  for (int i = 0; i < 40; ++i) {
    add_primitive(scene.primitives, {{-0.5 + i / 40.0, 0.3, 0.0}, {-0.5 + (i + 1) / 40.0, 0.3, 0.0}});
  }
  add_primitive(scene.primitives, {{-0.5, 0.3, 0.0}, {0.5, 0.3, 0.0}});
  add_points(scene, random, 400);
  for (int i = 0; i <= 40; ++i) scene.points.push_back({-0.5 + i / 40.0, 0.3 + 1e-9 * (i % 3), 0.0});
  return scene;
}

// Needles (one edge or two far shorter than the rest) and slivers (a corner
// almost on the opposite edge), in every direction, at several thinnesses.
Scene needles_and_slivers(unsigned seed) {
  Scene scene;
  scene.primitives.corners_per_primitive = 3;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> position(-1.0, 1.0), unit(-1.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    const double thin = std::ldexp(1.0, -5 - (i % 8) * 6);  // 2^-5 down to 2^-47
    const Point a = {position(random), position(random), position(random)};
    const Point u = {unit(random), unit(random), unit(random)};
    const Point w = {unit(random), unit(random), unit(random)};
    Point b, c;
    for (int d = 0; d < 3; ++d) {
      b[d] = a[d] + 0.3 * u[d];
      c[d] = i % 2 == 0 ? a[d] + 0.3 * u[d] * 0.5 + thin * w[d]  // sliver
                        : a[d] + thin * w[d];                    // needle
    }
    add_primitive(scene.primitives, {a, b, c});
  }
  add_points(scene, random, 400);
  return scene;
}

// A flat grid of triangles in z = 0, the same grid again exactly, and again
// with its corners in another order: coplanar and coincident primitives, and
// points above grid corners that tie for every triangle around them.
Scene coplanar_and_coincident() {
  Scene scene;
  scene.primitives.corners_per_primitive = 3;
  const int n = 12;
  for (int copy = 0; copy < 3; ++copy) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const Point a = {i / 8.0, j / 8.0, 0.0}, b = {(i + 1) / 8.0, j / 8.0, 0.0},
                    c = {(i + 1) / 8.0, (j + 1) / 8.0, 0.0}, d = {i / 8.0, (j + 1) / 8.0, 0.0};
        if (copy < 2) {
          add_primitive(scene.primitives, {a, b, c});
          add_primitive(scene.primitives, {a, c, d});
        } else {
          add_primitive(scene.primitives, {c, a, b});
          add_primitive(scene.primitives, {d, c, a});
        }
      }
    }
  }
  for (int i = 0; i <= n; i += 3) {
    for (int j = 0; j <= n; j += 4) {
      for (double height : {0.0, 1e-300, 0.01, 0.3, 5.0}) {
        scene.points.push_back({i / 8.0, j / 8.0, height});
        scene.points.push_back({(i + 0.5) / 8.0, j / 8.0, -height});  // on an edge
      }
    }
  }
  std::mt19937 random(3);
  add_points(scene, random, 200);
  return scene;
}

// A strip of triangles whose heights differ by 2^-40 of its length: every
// slab and oriented box is nearly flat, and points hover just above it.
Scene thin_slab(unsigned seed) {
  Scene scene;
  scene.primitives.corners_per_primitive = 3;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> wobble(-1.0, 1.0);
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    const double x0 = i * 0.01, x1 = (i + 1) * 0.01;
    const Point a = {x0, 0.0, 0x1p-40 * wobble(random)}, b = {x1, 0.0, 0x1p-40 * wobble(random)},
                c = {x1, 0.01, 0x1p-40 * wobble(random)}, d = {x0, 0.01, 0x1p-40 * wobble(random)};
    add_primitive(scene.primitives, {a, b, c});
    add_primitive(scene.primitives, {a, c, d});
  }
  for (int i = 0; i < 100; ++i) {
    const double height = std::ldexp(1.0, -30 - i % 25) * (i % 2 == 0 ? 1 : -1);
    scene.points.push_back({0.02 * i + 0.003, 0.004, height});
  }
  add_points(scene, random, 200);
  return scene;
}

// The scene scaled by 2^exponent (exactly) and moved by offset.
Scene moved(Scene scene, int exponent, double offset) {
  for (double& x : scene.primitives.corners) x = std::ldexp(x, exponent) + offset;
  for (Point& p : scene.points) {
    for (double& x : p) x = std::ldexp(x, exponent) + offset;
  }
  return scene;
}

// Few primitives: one leaf not full, one full, one and a bit, and segments
// that are points, all at one place.
Scene first_primitives(int count) {
  Scene scene = triangle_soup(count, 0.3, 19);
  return scene;
}
Scene one_point() {
  Scene scene;
  scene.primitives.corners_per_primitive = 2;
  for (int i = 0; i < 20; ++i) add_primitive(scene.primitives, {{0.5, -0.25, 2.0}, {0.5, -0.25, 2.0}});
  std::mt19937 random(5);
  scene.points = {{0.5, -0.25, 2.0}, {0.0, 0.0, 0.0}, {7.0, -3.0, 1.0}};
  for (int i = 0; i < 20; ++i) {
    scene.points.push_back({std::ldexp(1.0, i - 10), 0.25 * i, -0.5});
  }
  return scene;
}

// A triangle of coordinates near 1e-81 with a corner near 1e-158, from a
// mesh whose nodes span far more than its interface: the products of its
// normal in the caller's unit lose their digits.
Scene tiny_triangle() {
  Scene scene;
  scene.primitives.corners_per_primitive = 3;
  add_primitive(scene.primitives,
                {{5.2608038564363256e-82, 1.5803001799666849e-81, 1.5808149357256317e-81},
                 {1.6890945472292547e-158, 0.0, 1.5808149357256317e-81},
                 {1.5797854242077381e-81, 0.0, 1.5805575578461583e-81}});
  scene.points = {{3.7641514872984961e-84, 9.4223912699558239e-89, 9.4223912699558239e-89},
                  {1e-81, 1e-81, 0.0},
                  {0.0, 0.0, 0.0}};
  return scene;
}

// A surface too large for float bounds: every primitive measured.
Scene beyond_float_frame() {
  Scene scene = triangle_soup(100, 0.3, 23);
  add_primitive(scene.primitives, {{0x1p600, 0.0, 0.0}, {0x1p600, 1.0, 0.0}, {0x1p600, 0.0, 1.0}});
  return scene;
}

struct SceneCase {
  const char* name;
  std::function<Scene()> make;
  bool bounds_usable;
};

const std::vector<SceneCase>& scene_cases() {
  static const std::vector<SceneCase> cases = {
      {"tetrahedra contour", [] { return contour(MeshShape::tetrahedra, 12); }, true},
      {"hexahedra contour", [] { return contour(MeshShape::hexahedra, 10); }, true},
      {"mixed contour", [] { return contour(MeshShape::mixed, 9); }, true},
      {"triangles contour (segments)", [] { return contour(MeshShape::triangles, 40); }, true},
      {"quadrilaterals contour (segments)", [] { return contour(MeshShape::quadrilaterals, 30); }, true},
      {"triangle soup", [] { return triangle_soup(1500, 0.2, 7); }, true},
      {"large triangle soup", [] { return triangle_soup(200, 1.5, 8); }, true},
      {"planar segment soup", [] { return segment_soup(800, true, 9); }, true},
      {"segment soup in space", [] { return segment_soup(800, false, 10); }, true},
      {"planar segment needles", [] { return planar_segment_needles(11); }, true},
      {"planar segment needles at 2^-200",
       [] { return moved(planar_segment_needles(12), -200, 0.0); }, true},
      {"needles and slivers", [] { return needles_and_slivers(13); }, true},
      {"coplanar and coincident", coplanar_and_coincident, true},
      {"thin slab", [] { return thin_slab(17); }, true},
      {"contour at 2^-60", [] { return moved(contour(MeshShape::tetrahedra, 8), -60, 0.0); }, true},
      {"contour at 2^60", [] { return moved(contour(MeshShape::tetrahedra, 8), 60, 0.0); }, true},
      {"soup at 2^-60", [] { return moved(triangle_soup(500, 0.2, 29), -60, 0.0); }, true},
      {"soup at 2^60", [] { return moved(triangle_soup(500, 0.2, 31), 60, 0.0); }, true},
      {"needles at 2^60", [] { return moved(needles_and_slivers(37), 60, 0.0); }, true},
      {"segments at 2^-60", [] { return moved(segment_soup(300, true, 41), -60, 0.0); }, true},
      {"soup far from the origin", [] { return moved(triangle_soup(500, 0.2, 43), 0, 0x1p30); }, true},
      // The pipeline brings the largest coordinate within 2^64, but a small
      // interface in a large mesh keeps coordinates far smaller.
      {"contour at 2^-270", [] { return moved(contour(MeshShape::tetrahedra, 8), -270, 0.0); }, true},
      {"needles at 2^-400", [] { return moved(needles_and_slivers(47), -400, 0.0); }, true},
      {"segments at 2^-300", [] { return moved(segment_soup(300, false, 53), -300, 0.0); }, true},
      {"a triangle near 1e-81", tiny_triangle, true},
      {"one triangle", [] { return first_primitives(1); }, true},
      {"one full leaf", [] { return first_primitives(8); }, true},
      {"a leaf and one more", [] { return first_primitives(9); }, true},
      {"segments that are one point", one_point, true},
      {"beyond the float frame", beyond_float_frame, false},
  };
  return cases;
}

std::vector<WideTreeTarget> runnable_targets() {
  std::vector<WideTreeTarget> targets;
  for (WideTreeTarget target :
       {WideTreeTarget::scalar, WideTreeTarget::sse2, WideTreeTarget::avx2}) {
    if (wide_tree_target_available(target)) targets.push_back(target);
  }
  return targets;
}

// Both builds of the tree: by median splits, and along the curve.
struct TreeBuild {
  const char* name;
  WideTree (*build)(const SurfacePrimitives&, int);
};
const TreeBuild kBuilds[] = {{"median splits", build_wide_tree},
                             {"along the curve", build_wide_tree_along_curve}};

// Every way of asking about one point: unbounded, bounds met exactly, just
// missed and loose, hints near and far, with the primitive reported.
void check_point(const SurfacePrimitives& primitives, const WideTree& wide, WideTreeTarget target,
                 const double p[3], std::mt19937& random) {
  const double brute = brute_force(primitives, p);
  std::int64_t nearest = -2;
  ASSERT_EQ(closest_squared_distance(wide, p, kInf, -1, &nearest, target), brute);
  // -1 only when nothing is nearer than infinity; a distance that overflows
  // to infinity is found as measuring every primitive finds it.
  if (nearest >= 0) {
    ASSERT_EQ(squared_distance_to_primitive(wide, p, static_cast<std::size_t>(nearest)), brute);
  } else {
    ASSERT_EQ(nearest, -1);
    ASSERT_EQ(brute, kInf);
  }
  const double below = brute > 0.0 ? std::nextafter(brute, 0.0) : -1.0;
  for (double bound : {brute, below, 2.0 * brute + 1e-300, 0.0}) {
    const double expected = brute <= bound ? brute : kInf;
    ASSERT_EQ(closest_squared_distance(wide, p, bound, -1, nullptr, target), expected)
        << "bound " << bound;
  }
  const auto count = static_cast<std::int64_t>(primitives.count());
  std::uniform_int_distribution<std::int64_t> any(0, count - 1);
  for (std::int64_t hint : {std::max<std::int64_t>(nearest, 0), std::int64_t{0}, count - 1, any(random)}) {
    std::int64_t found = -2;
    ASSERT_EQ(closest_squared_distance(wide, p, kInf, hint, &found, target), brute)
        << "hint " << hint;
    if (found >= 0) {
      ASSERT_EQ(squared_distance_to_primitive(wide, p, static_cast<std::size_t>(found)), brute);
    } else {
      ASSERT_EQ(brute, kInf);
    }
    ASSERT_EQ(closest_squared_distance(wide, p, below, hint, &found, target),
              brute <= below ? brute : kInf);
    if (!(brute <= below)) ASSERT_EQ(found, -1);
  }
}

TEST(WideTree, EveryQueryEqualsBruteForceOnEveryTarget) {
  const std::vector<WideTreeTarget> targets = runnable_targets();
  ASSERT_FALSE(targets.empty());
  for (const SceneCase& scene_case : scene_cases()) {
    SCOPED_TRACE(scene_case.name);
    const Scene scene = scene_case.make();
    ASSERT_GT(scene.primitives.count(), 0u);
    for (const TreeBuild& build : kBuilds) {
      SCOPED_TRACE(build.name);
      const WideTree wide = build.build(scene.primitives, 1);
      EXPECT_EQ(wide.bounds_usable, scene_case.bounds_usable);
      for (WideTreeTarget target : targets) {
        SCOPED_TRACE(static_cast<int>(target));
        std::mt19937 random(1);
        for (const Point& point : scene.points) {
          SCOPED_TRACE(testing::Message() << point[0] << " " << point[1] << " " << point[2]);
          check_point(scene.primitives, wide, target, point.data(), random);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A fine polygon of a circle in z = 0, its corners a rounding off the
// circle, queried near its centre, where every segment is nearly as far as
// every other (the float bounds cannot tell them apart), and anywhere
// around it; also tiny and far from the origin. Each time the very double
// of measuring every segment, on every target, with every hint and bound.
TEST(WideTree, NearTiesOfAFineCircleEqualBruteForce) {
  constexpr int kSegments = 1024;
  const double pi = std::acos(-1.0);
  std::mt19937 random(23);
  std::uniform_real_distribution<double> jitter(-1e-12, 1e-12), unit(-1.0, 1.0),
      angle(0.0, 2.0 * pi);
  Scene circle;
  circle.primitives.corners_per_primitive = 2;
  std::vector<Point> corners;
  for (int k = 0; k < kSegments; ++k) {
    const double r = 0.5 + jitter(random), t = 2.0 * pi * k / kSegments;
    corners.push_back({r * std::cos(t), r * std::sin(t), 0.0});
  }
  for (int k = 0; k < kSegments; ++k) {
    add_primitive(circle.primitives, {corners[k], corners[(k + 1) % kSegments]});
  }
  circle.points.push_back({0.0, 0.0, 0.0});
  for (int e = 1; e <= 12; ++e) {
    const double r = std::pow(10.0, -e / 2.0), t = angle(random);
    circle.points.push_back({r * std::cos(t), r * std::sin(t), 0.0});
  }
  for (int i = 0; i < 150; ++i) circle.points.push_back({unit(random), unit(random), 0.0});
  for (int i = 0; i < 20; ++i) circle.points.push_back({8.0 * unit(random), 8.0 * unit(random), 0.0});
  const std::vector<WideTreeTarget> targets = runnable_targets();
  for (const auto& [name, scene] : std::vector<std::pair<const char*, Scene>>{
           {"at unit size", circle},
           {"at 2^-200", moved(circle, -200, 0.0)},
           {"far from the origin", moved(circle, 0, 0x1p20)}}) {
    SCOPED_TRACE(name);
    const WideTree wide = build_wide_tree(scene.primitives);
    ASSERT_TRUE(wide.bounds_usable);
    for (WideTreeTarget target : targets) {
      SCOPED_TRACE(static_cast<int>(target));
      std::mt19937 hints(1);
      for (const Point& point : scene.points) {
        SCOPED_TRACE(testing::Message() << point[0] << " " << point[1] << " " << point[2]);
        check_point(scene.primitives, wide, target, point.data(), hints);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Every target computes the same float bounds, lane for lane: the same
// slots visited, the same primitives measured, the same one found.
TEST(WideTree, EveryTargetTakesTheSameSteps) {
  const std::vector<WideTreeTarget> targets = runnable_targets();
  for (const SceneCase& scene_case : scene_cases()) {
    SCOPED_TRACE(scene_case.name);
    const Scene scene = scene_case.make();
    const WideTree wide = build_wide_tree(scene.primitives);
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
      const Point& point = scene.points[i];
      SCOPED_TRACE(testing::Message() << point[0] << " " << point[1] << " " << point[2]);
      const std::int64_t hint =
          static_cast<std::int64_t>(i % scene.primitives.count()) - static_cast<std::int64_t>(i % 2);
      WideTreeVisits first;
      std::int64_t first_found = -2;
      const double first_distance = closest_squared_distance_counting(
          wide, point.data(), kInf, hint, &first_found, &first, targets.front());
      for (WideTreeTarget target : targets) {
        WideTreeVisits visits;
        std::int64_t found = -2;
        const double distance = closest_squared_distance_counting(wide, point.data(), kInf, hint,
                                                                  &found, &visits, target);
        ASSERT_EQ(std::isnan(distance), std::isnan(first_distance));
        if (!std::isnan(distance)) ASSERT_EQ(distance, first_distance);
        ASSERT_EQ(found, first_found) << static_cast<int>(target);
        ASSERT_EQ(visits.inner_steps, first.inner_steps) << static_cast<int>(target);
        ASSERT_EQ(visits.leaf_steps, first.leaf_steps) << static_cast<int>(target);
        ASSERT_EQ(visits.exact_distances, first.exact_distances) << static_cast<int>(target);
      }
    }
  }
}

// A square lattice of segments in z = 0, each also reversed (coincident,
// its corners in the other order): lattice points, cell centres and edge
// midpoints tie for up to eight segments.
Scene segment_lattice() {
  Scene scene;
  scene.primitives.corners_per_primitive = 2;
  const int n = 9;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const Point a = {i / 8.0, j / 8.0, 0.0}, b = {(i + 1) / 8.0, j / 8.0, 0.0},
                  c = {i / 8.0, (j + 1) / 8.0, 0.0};
      add_primitive(scene.primitives, {a, b});
      add_primitive(scene.primitives, {c, a});
      add_primitive(scene.primitives, {b, a});
      add_primitive(scene.primitives, {a, c});
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (double height : {0.0, 0.25}) {
        scene.points.push_back({i / 8.0, j / 8.0, height});
        scene.points.push_back({(i + 0.5) / 8.0, (j + 0.5) / 8.0, height});
        scene.points.push_back({(i + 0.5) / 8.0, j / 8.0, height});
      }
    }
  }
  return scene;
}

// Of primitives exactly as near, the search reports the one whose corners
// come first, whatever primitive it is told to measure first: the hint is
// not measured a second time, and that must change nothing.
TEST(WideTree, ExactTiesGoToTheCornersThatComeFirstWhateverTheHint) {
  const std::vector<WideTreeTarget> targets = runnable_targets();
  for (const auto& [name, make] :
       std::vector<std::pair<const char*, std::function<Scene()>>>{
           {"segment lattice", segment_lattice},
           {"coplanar and coincident", coplanar_and_coincident},
           {"hexahedra contour", [] { return contour(MeshShape::hexahedra, 6); }},
           {"quadrilaterals contour", [] { return contour(MeshShape::quadrilaterals, 12); }}}) {
    SCOPED_TRACE(name);
    const Scene scene = make();
    const SurfacePrimitives& primitives = scene.primitives;
    for (const TreeBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    const WideTree wide = build.build(primitives, 1);
    const std::size_t values = primitives.values_per_primitive();
    std::size_t ties = 0;
    for (const Point& point : scene.points) {
      SCOPED_TRACE(testing::Message() << point[0] << " " << point[1] << " " << point[2]);
      const double brute = brute_force(primitives, point.data());
      if (!(brute < kInf)) continue;  // a NaN point: check_point's case
      // Every primitive at that distance, in the tree's order, and the one
      // whose corners come first.
      std::vector<std::int64_t> nearest;
      for (std::size_t i = 0; i < primitives.count(); ++i) {
        if (squared_distance_to_primitive(wide, point.data(), i) == brute) {
          nearest.push_back(static_cast<std::int64_t>(i));
        }
      }
      ASSERT_FALSE(nearest.empty());
      ties += nearest.size() > 1;
      std::int64_t first = nearest[0];
      for (std::int64_t i : nearest) {
        if (corners_precede(&wide.corners[static_cast<std::size_t>(i) * values],
                            &wide.corners[static_cast<std::size_t>(first) * values], values)) {
          first = i;
        }
      }
      std::vector<std::int64_t> hints = nearest;
      hints.push_back(-1);
      hints.push_back(static_cast<std::int64_t>(primitives.count()) - 1);
      for (WideTreeTarget target : targets) {
        for (std::int64_t hint : hints) {
          for (double bound : {kInf, brute}) {
            std::int64_t found = -2;
            ASSERT_EQ(closest_squared_distance(wide, point.data(), bound, hint, &found, target),
                      brute)
                << "hint " << hint;
            // Exact copies (the same corners, no element keys) are one choice.
            ASSERT_GE(found, 0);
            ASSERT_TRUE(std::equal(&wide.corners[static_cast<std::size_t>(found) * values],
                                   &wide.corners[static_cast<std::size_t>(found + 1) * values],
                                   &wide.corners[static_cast<std::size_t>(first) * values]))
                << "hint " << hint << " found " << found << " first " << first;
          }
        }
      }
    }
    EXPECT_GT(ties, 0u);  // the scene has ties to decide
    }
  }
}

// Segments in z = 0 make a planar tree, whose bounds for queries in the
// plane leave out exact zeros: the same bounds as taken in space, so the
// same slots visited and primitives measured, and the same answers.
TEST(WideTree, PlanarBoundsAreTheBoundsInSpace) {
  const std::vector<WideTreeTarget> targets = runnable_targets();
  for (const auto& [name, make, planar] :
       std::vector<std::tuple<const char*, std::function<Scene()>, bool>>{
           {"triangles contour", [] { return contour(MeshShape::triangles, 40); }, true},
           {"quadrilaterals contour", [] { return contour(MeshShape::quadrilaterals, 30); }, true},
           {"planar segment soup", [] { return segment_soup(800, true, 9); }, true},
           {"segment lattice", segment_lattice, true},
           {"planar segment needles", [] { return planar_segment_needles(11); }, true},
           {"segments at 2^-60", [] { return moved(segment_soup(300, true, 41), -60, 0.0); }, true},
           {"segment soup in space", [] { return segment_soup(800, false, 10); }, false},
           {"a planar soup but for one z that is not a number",
            [] {
              Scene scene = segment_soup(100, true, 3);
              scene.primitives.corners[6 * 50 + 5] = std::nan("");
              return scene;
            },
            false},
           {"coplanar triangles", coplanar_and_coincident, false}}) {
    SCOPED_TRACE(name);
    Scene scene = make();
    const WideTree tree = build_wide_tree(scene.primitives);
    EXPECT_EQ(tree.planar, planar);
    if (!planar) continue;
    WideTree in_space = tree;
    in_space.planar = false;
    // Points off the plane too, which take the bounds in space.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    for (int i = 0; i < 50; ++i) scene.points.push_back({unit(random), unit(random), 0.01 * unit(random)});
    for (WideTreeTarget target : targets) {
      for (const Point& point : scene.points) {
        SCOPED_TRACE(testing::Message() << point[0] << " " << point[1] << " " << point[2]);
        WideTreeVisits planar_visits, space_visits;
        std::int64_t planar_found = -2, space_found = -2;
        const double brute = brute_force(scene.primitives, point.data());
        const double d = closest_squared_distance_counting(tree, point.data(), kInf, -1,
                                                           &planar_found, &planar_visits, target);
        const double e = closest_squared_distance_counting(in_space, point.data(), kInf, -1,
                                                           &space_found, &space_visits, target);
        if (std::isnan(brute)) continue;
        ASSERT_EQ(d, brute);
        ASSERT_EQ(e, brute);
        ASSERT_EQ(planar_found, space_found);
        ASSERT_EQ(planar_visits.inner_steps, space_visits.inner_steps);
        ASSERT_EQ(planar_visits.leaf_steps, space_visits.leaf_steps);
        ASSERT_EQ(planar_visits.exact_distances, space_visits.exact_distances);
      }
    }
  }
}

// The tree holds each primitive once, corners unchanged, every leaf's run
// within the primitives and every leaf reached once from the root.
TEST(WideTree, HoldsEveryPrimitiveOnce) {
  for (const SceneCase& scene_case : scene_cases()) {
    SCOPED_TRACE(scene_case.name);
    const Scene scene = scene_case.make();
    for (const TreeBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    const WideTree wide = build.build(scene.primitives, 1);
    const std::size_t values = scene.primitives.values_per_primitive();
    auto rows = [values](const std::vector<double>& corners) {
      std::vector<std::vector<double>> result;
      for (std::size_t i = 0; i < corners.size(); i += values) {
        result.emplace_back(corners.begin() + static_cast<std::ptrdiff_t>(i),
                            corners.begin() + static_cast<std::ptrdiff_t>(i + values));
      }
      std::sort(result.begin(), result.end());
      return result;
    };
    EXPECT_EQ(rows(wide.corners), rows(scene.primitives.corners));

    std::vector<int> reached(wide.leaves.size(), 0);
    std::vector<std::int32_t> pending = {wide.root};
    while (!pending.empty()) {
      const std::int32_t ref = pending.back();
      pending.pop_back();
      if (ref < 0) {
        ++reached[static_cast<std::size_t>(~ref)];
        continue;
      }
      const WideTree::Inner& node = wide.inner_nodes[static_cast<std::size_t>(ref)];
      ASSERT_GE(node.child_count, 2u);
      ASSERT_LE(node.child_count, 8u);
      for (std::uint32_t s = 0; s < node.child_count; ++s) pending.push_back(node.child[s]);
    }
    std::vector<std::size_t> covered;
    for (std::size_t leaf = 0; leaf < wide.leaves.size(); ++leaf) {
      EXPECT_EQ(reached[leaf], 1);
      for (std::uint32_t i = 0; i < wide.leaves[leaf].count; ++i) {
        covered.push_back(wide.leaves[leaf].first + i);
      }
    }
    std::sort(covered.begin(), covered.end());
    std::vector<std::size_t> all(scene.primitives.count());
    std::iota(all.begin(), all.end(), std::size_t{0});
    EXPECT_EQ(covered, all);
    // Each primitive's place in the input, once each.
    std::vector<std::uint32_t> sources = wide.source;
    std::sort(sources.begin(), sources.end());
    for (std::size_t i = 0; i < sources.size(); ++i) ASSERT_EQ(sources[i], i);
    }
  }
}

TEST(WideTree, NoPrimitivesNoDistance) {
  SurfacePrimitives none;
  none.corners_per_primitive = 3;
  const WideTree wide = build_wide_tree(none);
  EXPECT_TRUE(wide.leaves.empty());
  const double p[3] = {0.0, 0.0, 0.0};
  std::int64_t nearest = 5;
  EXPECT_EQ(closest_squared_distance(wide, p, kInf, 0, &nearest), kInf);
  EXPECT_EQ(nearest, -1);
}

// SSE2 on every x86-64 build; the plain loop everywhere.
TEST(WideTree, TargetsThisBuildRuns) {
  EXPECT_TRUE(wide_tree_target_available(WideTreeTarget::scalar));
  EXPECT_TRUE(wide_tree_target_available(WideTreeTarget::automatic));
#if defined(__SSE2__) || defined(_M_X64)
  EXPECT_TRUE(wide_tree_target_available(WideTreeTarget::sse2));
#endif
}

}  // namespace
}  // namespace tharnwick

namespace tharnwick {
namespace {

// The bounds are fitted on threads: every byte of the tree is the same for
// every thread count.
TEST(WideTree, TheSameTreeForEveryThreadCount) {
  // Contours, and a soup of small triangles large enough for the layout to
  // be shared among threads too (from 2^16 primitives).
  SurfacePrimitives soup;
  soup.corners_per_primitive = 3;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int t = 0; t < 70000; ++t) {
    const double centre[3] = {unit(random), unit(random), 0.2 * unit(random)};
    for (int c = 0; c < 3; ++c) {
      for (int d = 0; d < 3; ++d) soup.corners.push_back(centre[d] + 0.01 * unit(random));
    }
  }
  for (int surface = 0; surface < 3; ++surface) {
    const SurfacePrimitives primitives =
        surface == 2 ? soup
                     : contour(surface == 0 ? MeshShape::triangles : MeshShape::tetrahedra,
                               surface == 0 ? 600 : 30)
                           .primitives;
    for (const TreeBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    const WideTree one = build.build(primitives, 1);
    ASSERT_GT(one.leaves.size(), 256u);  // several runs of leaves
    for (int threads : {3, 16}) {
      const WideTree many = build.build(primitives, threads);
      ASSERT_EQ(many.inner_nodes.size(), one.inner_nodes.size());
      ASSERT_EQ(many.leaves.size(), one.leaves.size());
      EXPECT_EQ(std::memcmp(many.inner_nodes.data(), one.inner_nodes.data(),
                            one.inner_nodes.size() * sizeof(WideTree::Inner)),
                0);
      EXPECT_EQ(std::memcmp(many.leaves.data(), one.leaves.data(),
                            one.leaves.size() * sizeof(WideTree::Leaf)),
                0);
      EXPECT_EQ(many.corners, one.corners);
      EXPECT_EQ(many.source, one.source);
      EXPECT_EQ(many.plain_reach_squared, one.plain_reach_squared);
      EXPECT_EQ(std::memcmp(many.frame_origin, one.frame_origin, sizeof one.frame_origin), 0);
      EXPECT_EQ(many.frame_scale, one.frame_scale);
      EXPECT_EQ(many.root, one.root);
    }
    // And the tree answers as measuring every primitive does.
    for (int q = 0; q < 200; ++q) {
      const double point[3] = {1.5 * unit(random), 1.5 * unit(random), 1.5 * unit(random)};
      const double infinity = std::numeric_limits<double>::infinity();
      EXPECT_EQ(closest_squared_distance(one, point, infinity), brute_force(primitives, point));
    }
    }
  }
}

// Primitives of one element met in the same points (the same corners and
// element key) differ in what they carry (their corners' edges): of those,
// the search reports the one the contour made first, in every tree, whatever
// the hint; of the same corners with other keys, the smallest key. The
// contour of a hexahedral mesh, each primitive twice more with its key, once
// more with a larger key, in an order that scatters the copies.
TEST(WideTree, ExactTiesOfOnePieceGoToTheFirstInTheInput) {
  const Scene base = contour(MeshShape::hexahedra, 22);
  const SurfacePrimitives& original = base.primitives;
  const std::size_t count = original.count();
  const std::size_t values = original.values_per_primitive();
  SurfacePrimitives primitives;
  primitives.corners_per_primitive = original.corners_per_primitive;
  std::vector<std::size_t> copies;  // each input primitive's original
  for (int copy = 0; copy < 4; ++copy) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = copy % 2 == 0 ? k : count - 1 - k;
      const double* c = &original.corners[i * values];
      primitives.corners.insert(primitives.corners.end(), c, c + values);
      // Keys: the primitive's number, and for the last copy one more.
      const double key = static_cast<double>(i) + (copy == 3 ? 0.5 : 0.0);
      primitives.element_keys.insert(primitives.element_keys.end(), {key, 0.0, 1.0});
      copies.push_back(i);
    }
  }
  ASSERT_GT(primitives.count(), 8192u);  // the build along the curve on threads
  const std::vector<WideTreeTarget> targets = runnable_targets();
  std::vector<WideTree> trees;
  for (const TreeBuild& build : kBuilds) trees.push_back(build.build(primitives, 3));
  std::size_t ties = 0;
  for (std::size_t q = 0; q < base.points.size(); q += 5) {
    const Point& point = base.points[q];
    const double brute = brute_force(primitives, point.data());
    if (!(brute < kInf)) continue;
    // The one to find: the first corners, then the smallest key, then the
    // first in the input.
    std::size_t expected = primitives.count();
    for (std::size_t i = 0; i < primitives.count(); ++i) {
      const double* c = &primitives.corners[i * values];
      const double d = primitives.corners_per_primitive == 2
                           ? squared_distance_to_segment(point.data(), c, c + 3)
                           : squared_distance_to_triangle(point.data(), c, c + 3, c + 6);
      if (d != brute) continue;
      if (expected == primitives.count()) {
        expected = i;
        continue;
      }
      ++ties;
      const double* e = &primitives.corners[expected * values];
      if (corners_precede(c, e, values) ||
          (!corners_precede(e, c, values) &&
           corners_precede(&primitives.element_keys[3 * i],
                           &primitives.element_keys[3 * expected], 3))) {
        expected = i;
      }
    }
    ASSERT_LT(expected, primitives.count());
    for (std::size_t t = 0; t < trees.size(); ++t) {
      SCOPED_TRACE(kBuilds[t].name);
      const WideTree& tree = trees[t];
      // Hints: nothing, and each of the tied primitives in the tree's order.
      std::vector<std::int64_t> hints = {-1};
      for (std::size_t j = 0; j < tree.source.size(); ++j) {
        if (copies[tree.source[j]] == copies[expected]) hints.push_back(static_cast<std::int64_t>(j));
      }
      for (WideTreeTarget target : targets) {
        for (std::int64_t hint : hints) {
          std::int64_t found = -2;
          ASSERT_EQ(closest_squared_distance(tree, point.data(), kInf, hint, &found, target), brute);
          ASSERT_GE(found, 0);
          ASSERT_EQ(tree.source[static_cast<std::size_t>(found)], expected)
              << "hint " << hint << " point " << q;
        }
      }
    }
  }
  EXPECT_GT(ties, 0u);
}

// The depth of a tree: the search's stack holds kWidth - 1 slots a level.
int tree_depth(const WideTree& tree, std::int32_t ref) {
  if (ref < 0) return 1;
  const WideTree::Inner& node = tree.inner_nodes[static_cast<std::size_t>(ref)];
  int deepest = 0;
  for (std::uint32_t s = 0; s < node.child_count; ++s) {
    deepest = std::max(deepest, tree_depth(tree, node.child[s]));
  }
  return deepest + 1;
}

// Groups of primitives each in a cell of the curve whose key has one bit of
// its own, one bit after the other, above a crowd in one cell: split by the
// keys' bits, a chain of thirty binary levels above the crowd's own. The
// tree along the curve stays within the levels the search's stack holds,
// and answers as measuring every primitive does.
TEST(WideTree, TheTreeAlongTheCurveStaysShallowWhereTheCurveSplitsOneGroupALevel) {
  Scene scene;
  SurfacePrimitives& primitives = scene.primitives;
  primitives.corners_per_primitive = 3;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto add_near = [&](const double centre[3], double size) {
    for (int c = 0; c < 3; ++c) {
      for (int d = 0; d < 3; ++d) primitives.corners.push_back(centre[d] + size * unit(random));
    }
  };
  // The box [0, 1]^3 (2^10 cells an axis), from one triangle at its far corner.
  const double far[3] = {1.0 - 1e-6, 1.0 - 1e-6, 1.0 - 1e-6};
  add_near(far, 1e-7);
  for (int bit = 29; bit >= 0; --bit) {
    double centre[3] = {1e-5, 1e-5, 1e-5};
    centre[bit % 3] = std::ldexp(1.0, bit / 3 - 10) + 1e-5;
    for (int t = 0; t < 9; ++t) add_near(centre, 1e-6);
  }
  const double crowd[3] = {1e-4, 1e-4, 1e-4};
  for (int t = 0; t < 20000; ++t) add_near(crowd, 1e-4);
  for (int q = 0; q < 200; ++q) {
    const double scale = std::ldexp(1.0, -(q % 12));
    scene.points.push_back({scale * unit(random), scale * unit(random), scale * unit(random)});
  }
  const WideTree along = build_wide_tree_along_curve(primitives, 3);
  EXPECT_LE(tree_depth(along, along.root), 36);
  for (const Point& point : scene.points) {
    ASSERT_EQ(closest_squared_distance(along, point.data(), kInf),
              brute_force(primitives, point.data()));
  }
}

}  // namespace
}  // namespace tharnwick
