#include "alternative_searches.h"

#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

namespace tharnwick {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;

template <typename Primitive, typename Shape, typename MakeShape>
std::vector<double> squared_distances(const SurfaceTree& surface, const double* coords,
                                      std::size_t nodes, MakeShape make_shape) {
  const std::size_t values = 3 * static_cast<std::size_t>(surface.corners_per_primitive);
  std::vector<Shape> shapes;
  for (std::size_t i = 0; i + values <= surface.corners.size(); i += values) {
    shapes.push_back(make_shape(&surface.corners[i]));
  }
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
  Tree tree(shapes.begin(), shapes.end());
  tree.accelerate_distance_queries();
  std::vector<double> result(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    result[i] = tree.squared_distance(
        Kernel::Point_3(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]));
  }
  return result;
}

Kernel::Point_3 point(const double* p) { return Kernel::Point_3(p[0], p[1], p[2]); }

}  // namespace

std::vector<double> cgal_squared_distances(const SurfaceTree& surface, const double* coords,
                                           std::size_t nodes) {
  using Segment = Kernel::Segment_3;
  using Triangle = Kernel::Triangle_3;
  if (surface.corners_per_primitive == 2) {
    return squared_distances<CGAL::AABB_segment_primitive<Kernel, std::vector<Segment>::iterator>,
                             Segment>(surface, coords, nodes, [](const double* c) {
      return Segment(point(c), point(c + 3));
    });
  }
  return squared_distances<CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::iterator>,
                           Triangle>(surface, coords, nodes, [](const double* c) {
    return Triangle(point(c), point(c + 3), point(c + 6));
  });
}

}  // namespace tharnwick
