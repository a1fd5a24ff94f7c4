// CGAL's AABB tree over the primitives, with its accelerated distance
// queries (a kd-tree of sample points that starts each query's bound).
#include "alternative_searches.h"

#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <chrono>

namespace tharnwick {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Clock = std::chrono::steady_clock;

// Answers nearest-primitive queries and times them in two parts, the tree build and the queries.
// The entry point picks the segment or triangle primitive by corner count and hands one shared
// template a lambda that turns raw coordinates into the shape. That template copies the shapes,
// builds the tree over them and writes one squared distance per point, at the point's own index
// whichever order the queries ran in.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Primitive, typename Shape, typename MakeShape>
std::vector<double> squared_distances(const PrimitiveSoup& soup, const double* coords,
                                      std::size_t points, SearchSeconds* seconds,
                                      const std::uint32_t* order, MakeShape make_shape) {
  const auto start = Clock::now();
  const std::size_t values = 3 * static_cast<std::size_t>(soup.corners_per_primitive);
  // The tree's primitives hold iterators into this vector, so it must be filled before the tree is
  // built and stay unchanged while queries run.
  std::vector<Shape> shapes;
  shapes.reserve(soup.count());
  for (std::size_t i = 0; i < soup.count(); ++i) shapes.push_back(make_shape(&(*soup.corners)[i * values]));
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
  Tree tree(shapes.begin(), shapes.end());
  // Called here so that constructing the kd-tree counts as build time, not query time.
  tree.accelerate_distance_queries();
  const auto queries = Clock::now();
  std::vector<double> result(points);
  if (!order) {
    for (std::size_t i = 0; i < points; ++i) {
      result[i] = tree.squared_distance(
          Kernel::Point_3(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]));
    }
  }
  Kernel::Point_3 hint;
  // With an order, each query starts from the previous closest point. That point lies on a
  // primitive, so its distance to p is an upper bound, tight when successive points are
  // neighbours. The first point has no predecessor and searches without a hint; a null order skips
  // the loop.
  for (std::size_t k = 0; order && k < points; ++k) {
    const std::size_t i = order[k];
    const Kernel::Point_3 p(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]);
    hint = k == 0 ? tree.closest_point(p) : tree.closest_point(p, hint);
    result[i] = CGAL::squared_distance(p, hint);
  }
  if (seconds) {
    seconds->queries = seconds_since(queries);
    seconds->build = std::chrono::duration<double>(queries - start).count();
  }
  return result;
}

Kernel::Point_3 point(const double* p) { return Kernel::Point_3(p[0], p[1], p[2]); }

}  // namespace

std::vector<double> cgal_squared_distances(const PrimitiveSoup& soup, const double* coords,
                                           std::size_t points, SearchSeconds* seconds,
                                           const std::uint32_t* order) {
  using Segment = Kernel::Segment_3;
  using Triangle = Kernel::Triangle_3;
  if (soup.corners_per_primitive == 2) {
    return squared_distances<CGAL::AABB_segment_primitive<Kernel, std::vector<Segment>::iterator>,
                             Segment>(soup, coords, points, seconds, order, [](const double* c) {
      return Segment(point(c), point(c + 3));
    });
  }
  return squared_distances<CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::iterator>,
                           Triangle>(soup, coords, points, seconds, order, [](const double* c) {
    return Triangle(point(c), point(c + 3), point(c + 6));
  });
}

}  // namespace tharnwick
