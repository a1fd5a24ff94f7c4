// The binary hierarchy that came before the wide tree (binary_tree.h).
#include "binary_tree.h"

#include "reinit/vector3.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

namespace tharnwick {
namespace {

constexpr std::uint32_t kLeafSize = 4;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A box is passed over only when it lies farther than the best distance by
// more than rounding: the box distance and a primitive's distance inside it
// are rounded differently, and a tie must not lose the primitive.
constexpr double kPruneSlack = 1.0 + 1e-12;

// Twice the area of triangle abc times its unit normal.
inline void triangle_normal(const double a[3], const double b[3], const double c[3],
                            double normal[3]) {
  double ab[3], ac[3];
  subtract(b, a, ab);
  subtract(c, a, ac);
  cross(ab, ac, normal);
}

// A lower bound of the squared distance from p to anything in the node: the
// larger of the distances to its box and to its slab; 0 inside both.
inline double squared_distance_to_node(const double p[3], const SurfaceTree::Node& node,
                                       double* box_only = nullptr) {
  double sum = 0.0;
  for (int d = 0; d < 3; ++d) {
    const double below = node.lower[d] - p[d];
    const double above = p[d] - node.upper[d];
    const double gap = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
    sum += gap * gap;
  }
  if (box_only) *box_only = sum;
  const double height = dot(node.slab_normal, p);
  const double slab_gap = height > node.slab_high  ? height - node.slab_high
                          : height < node.slab_low ? node.slab_low - height
                                                   : 0.0;
  return std::max(sum, slab_gap * slab_gap);
}

struct Builder {
  SurfaceTree& tree;
  const std::vector<double>& corners;     // in input order
  std::vector<double> centroids;          // 3 per primitive
  std::vector<std::uint32_t> order;       // primitive permutation

  void fit_box(SurfaceTree::Node& node, std::uint32_t begin, std::uint32_t end) const {
    const int k = tree.corners_per_primitive;
    double normal[3] = {0.0, 0.0, 0.0};
    for (int d = 0; d < 3; ++d) {
      node.lower[d] = kInfinity;
      node.upper[d] = -kInfinity;
    }
    for (std::uint32_t i = begin; i < end; ++i) {
      const double* c = &corners[static_cast<std::size_t>(order[i]) * 3 * k];
      for (int v = 0; v < k; ++v) {
        for (int d = 0; d < 3; ++d) {
          node.lower[d] = std::min(node.lower[d], c[3 * v + d]);
          node.upper[d] = std::max(node.upper[d], c[3 * v + d]);
        }
      }
      if (k == 3) {
        // Area-weighted normals, each turned to agree with the sum so far,
        // since the contour's triangles are not consistently oriented.
        double n[3];
        triangle_normal(c, c + 3, c + 6, n);
        const double sign = dot(n, normal) < 0.0 ? -1.0 : 1.0;
        for (int d = 0; d < 3; ++d) normal[d] += sign * n[d];
      }
    }
    // Brought near 1 first: the squares of a tiny normal's components leave
    // the double range, and a length taken from them is not its length.
    const double largest =
        std::max({std::abs(normal[0]), std::abs(normal[1]), std::abs(normal[2])});
    if (largest > 0.0 && largest < kInfinity) {
      for (double& component : normal) component /= largest;
    }
    const double length = std::sqrt(squared_length(normal));
    node.slab_low = -kInfinity;
    node.slab_high = kInfinity;
    for (int d = 0; d < 3; ++d) node.slab_normal[d] = length > 0.0 ? normal[d] / length : 0.0;
    if (length == 0.0) return;
    node.slab_low = kInfinity;
    node.slab_high = -kInfinity;
    for (std::uint32_t i = begin; i < end; ++i) {
      const double* c = &corners[static_cast<std::size_t>(order[i]) * 3 * k];
      for (int v = 0; v < k; ++v) {
        const double height = dot(node.slab_normal, c + 3 * v);
        node.slab_low = std::min(node.slab_low, height);
        node.slab_high = std::max(node.slab_high, height);
      }
    }
    // Rounding of the heights must not cut a corner off the slab.
    const double margin = 1e-12 * (std::abs(node.slab_low) + std::abs(node.slab_high) +
                                   (node.slab_high - node.slab_low));
    node.slab_low -= margin;
    node.slab_high += margin;
  }

  // Splits at the median centroid along the box's longest axis.
  void build(std::uint32_t node_index, std::uint32_t begin, std::uint32_t end) {
    fit_box(tree.nodes[node_index], begin, end);
    if (end - begin <= kLeafSize) {
      tree.nodes[node_index].first = begin;
      tree.nodes[node_index].primitive_count = end - begin;
      return;
    }
    const SurfaceTree::Node& node = tree.nodes[node_index];
    const int axis = longest_axis(node.lower, node.upper);
    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                     [&](std::uint32_t a, std::uint32_t b) {
                       return centroids[3 * static_cast<std::size_t>(a) + axis] <
                              centroids[3 * static_cast<std::size_t>(b) + axis];
                     });
    const auto first_child = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
    tree.nodes.emplace_back();
    tree.nodes[node_index].first = first_child;
    tree.nodes[node_index].primitive_count = 0;
    build(first_child, begin, middle);
    build(first_child + 1, middle, end);
  }
};

}  // namespace

double squared_distance_to_primitive(const SurfaceTree& tree, const double point[3],
                                     std::size_t primitive) {
  const double* c = &tree.corners[primitive * 3 * static_cast<std::size_t>(tree.corners_per_primitive)];
  return tree.corners_per_primitive == 2
             ? squared_distance_to_segment(point, c, c + 3)
             : squared_distance_to_triangle_with_reach(point, c, c + 3, c + 6, tree.plain_reach_squared[primitive]);
}

SurfaceTree build_surface_tree(const SurfacePrimitives& primitives) {
  SurfaceTree tree;
  tree.corners_per_primitive = primitives.corners_per_primitive;
  const std::vector<double>& corners = primitives.corners;

  const std::size_t values_per_primitive = 3 * static_cast<std::size_t>(tree.corners_per_primitive);
  const std::size_t primitive_count = corners.size() / values_per_primitive;
  if (primitive_count == 0) return tree;

  Builder builder{tree, corners, {}, {}};
  builder.centroids.resize(3 * primitive_count);
  for (std::size_t i = 0; i < primitive_count; ++i) {
    for (int d = 0; d < 3; ++d) {
      double sum = 0.0;
      for (int v = 0; v < tree.corners_per_primitive; ++v) {
        sum += corners[i * values_per_primitive + 3 * v + d];
      }
      builder.centroids[3 * i + d] = sum / tree.corners_per_primitive;
    }
  }
  builder.order.resize(primitive_count);
  std::iota(builder.order.begin(), builder.order.end(), 0u);
  tree.nodes.reserve(2 * (primitive_count / kLeafSize + 1));
  tree.nodes.emplace_back();
  builder.build(0, 0, static_cast<std::uint32_t>(primitive_count));

  // Store the primitives in leaf order, so that a leaf reads one run.
  tree.corners.resize(corners.size());
  for (std::size_t i = 0; i < primitive_count; ++i) {
    std::copy_n(&corners[builder.order[i] * values_per_primitive], values_per_primitive,
                &tree.corners[i * values_per_primitive]);
  }
  if (tree.corners_per_primitive == 3) {
    tree.plain_reach_squared.resize(primitive_count);
    for (std::size_t i = 0; i < primitive_count; ++i) {
      const double* c = &tree.corners[i * values_per_primitive];
      tree.plain_reach_squared[i] = triangle_plain_reach_squared(c, c + 3, c + 6);
    }
  }
  return tree;
}

namespace {

template <typename PrimitiveDistance>
double search(const SurfaceTree& tree, const double point[3], double bound_squared,
              std::int64_t hint, std::int64_t* nearest, PrimitiveDistance primitive_distance) {
  if (nearest) *nearest = -1;
  if (tree.nodes.empty()) return kInfinity;
  double best = bound_squared;
  std::int64_t found = -1;
  if (hint >= 0) {
    const double d = primitive_distance(point, static_cast<std::size_t>(hint));
    if (d <= best) {
      best = d;
      found = hint;
    }
  }
  struct Entry {
    std::uint32_t node;
    double squared_distance;
  };
  Entry stack[64];  // the median split keeps the depth near log2 of the size
  int top = 0;
  const double root_distance = squared_distance_to_node(point, tree.nodes[0]);
  if (root_distance <= best * kPruneSlack) stack[top++] = {0, root_distance};
  while (top > 0) {
    const Entry entry = stack[--top];
    if (entry.squared_distance > best * kPruneSlack) continue;
    const SurfaceTree::Node& node = tree.nodes[entry.node];
    if (node.primitive_count > 0) {
      for (std::uint32_t i = 0; i < node.primitive_count; ++i) {
        const std::size_t primitive = node.first + i;
        const double d = primitive_distance(point, primitive);
        if (d < best || (d == best && found < 0)) {
          best = d;
          found = static_cast<std::int64_t>(primitive);
        }
      }
      continue;
    }
    std::uint32_t near_child = node.first, far_child = node.first + 1;
    double near_box, far_box;
    double near_distance = squared_distance_to_node(point, tree.nodes[near_child], &near_box);
    double far_distance = squared_distance_to_node(point, tree.nodes[far_child], &far_box);
    // The child whose box is nearer goes first: on the convex side of a
    // surface the slab bound alone would put the wrong one first.
    if (far_box < near_box) {
      std::swap(near_child, far_child);
      std::swap(near_distance, far_distance);
    }
    // The nearer child goes on top, so it is searched first.
    if (far_distance <= best * kPruneSlack) stack[top++] = {far_child, far_distance};
    if (near_distance <= best * kPruneSlack) stack[top++] = {near_child, near_distance};
  }
  if (nearest) *nearest = found;
  return found >= 0 ? best : kInfinity;
}

}  // namespace

double closest_squared_distance(const SurfaceTree& tree, const double point[3],
                                double bound_squared, std::int64_t hint,
                                std::int64_t* nearest) {
  return search(tree, point, bound_squared, hint, nearest,
                [&tree](const double* p, std::size_t primitive) {
                  return squared_distance_to_primitive(tree, p, primitive);
                });
}

double closest_squared_distance_using(TriangleDistance triangle_distance,
                                      const SurfaceTree& tree, const double point[3],
                                      double bound_squared) {
  if (tree.corners_per_primitive == 2) return closest_squared_distance(tree, point, bound_squared);
  return search(tree, point, bound_squared, -1, nullptr,
                [&tree, triangle_distance](const double* p, std::size_t primitive) {
                  const double* c = &tree.corners[primitive * 9];
                  return triangle_distance(p, c, c + 3, c + 6, tree.plain_reach_squared[primitive]);
                });
}

}  // namespace tharnwick
