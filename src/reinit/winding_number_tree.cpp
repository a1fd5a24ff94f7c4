#include "winding_number_tree.h"

#include "surface_sign.h"
#include "vector3.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace tharnwick {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kLeafSize = 8;

struct Builder {
  const WideTree& source;
  std::size_t values;  // doubles per primitive
  std::vector<std::uint32_t> order;
  std::vector<double> centroids;  // 3 per primitive
  // Each primitive's area vector (2-D: length times normal) and its
  // length, once for every level of the tree.
  std::vector<double> area_vectors;  // 3 per primitive
  std::vector<double> areas;
  WindingNumberTree& tree;

  // The node over order[first .. first + count - 1]; returns its index.
  std::int32_t build(std::int32_t first, std::int32_t count) {
    const std::int32_t index = static_cast<std::int32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
    double lower[3] = {INFINITY, INFINITY, INFINITY}, upper[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::int32_t k = first; k < first + count; ++k) {
      const double* c = &source.corners[order[k] * values];
      for (std::size_t v = 0; v < values; ++v) {
        lower[v % 3] = std::min(lower[v % 3], c[v]);
        upper[v % 3] = std::max(upper[v % 3], c[v]);
      }
    }
    WindingNumberTree::Node node{};
    for (int d = 0; d < 3; ++d) node.centre[d] = 0.5 * (lower[d] + upper[d]);
    double radius2 = 0.0;
    for (std::int32_t k = first; k < first + count; ++k) {
      const std::size_t j = order[k];
      const double* c = &source.corners[j * values];
      for (std::size_t v = 0; v < values; v += 3) {
        double offset[3];
        subtract(c + v, node.centre, offset);
        radius2 = std::max(radius2, squared_length(offset));
      }
      const double* a = &area_vectors[3 * j];
      for (int d = 0; d < 3; ++d) node.area_vector[d] += a[d];
      node.area += areas[j];
      // The moments about the centre.
      const double* centroid = &centroids[3 * j];
      for (int i = 0; i < 3; ++i) {
        for (int d = 0; d < 3; ++d) node.moment[i][d] += a[i] * (centroid[d] - node.centre[d]);
      }
    }
    // Rounded up a little, so that every corner lies within it.
    node.radius = std::sqrt(radius2) * (1.0 + 1e-12);
    if (count <= kLeafSize) {
      node.first = first;
      node.count = count;
      tree.nodes[static_cast<std::size_t>(index)] = node;
      return index;
    }
    const int axis = longest_axis(lower, upper);
    const std::int32_t half = count / 2;
    std::nth_element(order.begin() + first, order.begin() + first + half,
                     order.begin() + first + count, [&](std::uint32_t a, std::uint32_t b) {
                       const double ca = centroids[3 * a + axis], cb = centroids[3 * b + axis];
                       return ca != cb ? ca < cb : a < b;
                     });
    node.count = 0;
    node.children[0] = build(first, half);
    node.children[1] = build(first + half, count - half);
    tree.nodes[static_cast<std::size_t>(index)] = node;
    return index;
  }
};

// Primitive j's area vector: a segment a-b's length times its normal (b -
// a turned clockwise), a triangle's half the cross product of its edges.
void area_vector_of(const WideTree& source, std::size_t j, double area[3]) {
  const std::size_t values = 3 * static_cast<std::size_t>(source.corners_per_primitive);
  const double* a = &source.corners[j * values];
  if (source.corners_per_primitive == 2) {
    area[0] = a[4] - a[1];
    area[1] = -(a[3] - a[0]);
    area[2] = 0.0;
    return;
  }
  double ab[3], ac[3];
  subtract(a + 3, a, ab);
  subtract(a + 6, a, ac);
  cross(ab, ac, area);
  for (int d = 0; d < 3; ++d) area[d] *= 0.5;
}

}  // namespace

WindingNumberTree build_winding_number_tree(const WideTree& source) {
  WindingNumberTree tree;
  tree.corners_per_primitive = source.corners_per_primitive;
  const std::size_t count = source.source.size();
  if (count == 0) return tree;
  const std::size_t values = 3 * static_cast<std::size_t>(source.corners_per_primitive);
  Builder builder{source,
                  values,
                  std::vector<std::uint32_t>(count),
                  std::vector<double>(3 * count),
                  std::vector<double>(3 * count),
                  std::vector<double>(count),
                  tree};
  std::iota(builder.order.begin(), builder.order.end(), 0u);
  double total = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    const double* c = &source.corners[j * values];
    const int corners = source.corners_per_primitive;
    for (int d = 0; d < 3; ++d) {
      double sum = 0.0;
      for (int k = 0; k < corners; ++k) sum += c[3 * k + d];
      builder.centroids[3 * j + d] = sum / corners;
    }
    area_vector_of(source, j, &builder.area_vectors[3 * j]);
    builder.areas[j] = length(&builder.area_vectors[3 * j]);
    total += builder.areas[j];
  }
  tree.nodes.reserve(2 * (count / kLeafSize + 1));
  builder.build(0, static_cast<std::int32_t>(count));
  tree.corners.resize(count * values);
  for (std::size_t k = 0; k < count; ++k) {
    std::copy_n(&source.corners[builder.order[k] * values], values, &tree.corners[k * values]);
  }
  // The budget in the clusters' own units: solid angle 4 pi (3-D) or angle
  // 2 pi (2-D) per unit of winding number, over the constant of the bound
  // (3 in 3-D, 1 in 2-D) and the total area; half of it, the other half
  // left for rounding.
  const double budget = kWindingErrorBudget * (tree.corners_per_primitive == 2 ? 2.0 * kPi : 4.0 * kPi);
  const double constant = tree.corners_per_primitive == 2 ? 1.0 : 3.0;
  tree.acceptance = total > 0.0 ? 0.5 * budget / (constant * total) : INFINITY;
  return tree;
}

namespace {

// A pass over the tree: with first_pass, every cluster with radius at most
// kFirstPassRatio of its distance less its radius is taken as its
// expansion, *bound receiving the sum of the remainders' bounds; otherwise
// only the clusters within their share of the budget. Returns the sum of
// solid angles (angles in 2-D).
// 0.22: on 10^5 triangles, 0.12, 0.17, 0.2, 0.22 and 0.25 cost 8, 4.2,
// 3.1, 2.9 and 6.5 times the unsigned call (icosphere, 10^5 points): a
// looser pass certifies fewer points and the second pass then runs too.
constexpr double kFirstPassRatio = 0.22;

double angle_pass(const WindingNumberTree& tree, const double p[3], bool first_pass,
                  double* bound) {
  const bool planar = tree.corners_per_primitive == 2;
  const std::size_t values = 3 * static_cast<std::size_t>(tree.corners_per_primitive);
  const double constant = planar ? 1.0 : 3.0;
  double sum = 0.0, remainder = 0.0;
  std::int32_t stack[128];
  int depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const WindingNumberTree::Node& node = tree.nodes[static_cast<std::size_t>(stack[--depth])];
    double offset[3];
    subtract(node.centre, p, offset);
    if (planar) offset[2] = 0.0;
    const double distance = length(offset);
    const double gap = distance - node.radius;
    if (gap > 0.0) {
      const double gap2 = gap * gap;
      const double reach = planar ? gap2 * gap : gap2 * gap2;
      const double r2 = node.radius * node.radius;
      const bool taken = first_pass ? node.radius <= kFirstPassRatio * gap
                                    : r2 <= tree.acceptance * reach;
      if (taken) {
        // y = offset: a . g(y) + tr(M) / |y|^k - k y^T M y / |y|^(k+2),
        // k = 3 (3-D) or 2 (2-D).
        const double d2 = distance * distance;
        const double power = planar ? d2 : d2 * distance;
        double quadratic = 0.0;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) quadratic += offset[i] * node.moment[i][j] * offset[j];
        }
        const double trace = node.moment[0][0] + node.moment[1][1] + node.moment[2][2];
        const double k = planar ? 2.0 : 3.0;
        sum += (dot(node.area_vector, offset) + trace - k * quadratic / d2) / power;
        remainder += constant * node.area * r2 / reach;
        continue;
      }
    }
    if (node.count > 0) {
      sum += angle_sum(tree.corners_per_primitive,
                       &tree.corners[static_cast<std::size_t>(node.first) * values],
                       static_cast<std::size_t>(node.count), p);
      continue;
    }
    // The second child first on the stack, so the first is summed first.
    stack[depth++] = node.children[1];
    stack[depth++] = node.children[0];
  }
  if (bound) *bound = remainder;
  return sum;
}

}  // namespace

double fast_winding_number(const WindingNumberTree& tree, const double p[3]) {
  if (tree.nodes.empty()) return 0.0;
  const double full_turn = tree.corners_per_primitive == 2 ? 2.0 * kPi : 4.0 * kPi;
  double bound = 0.0;
  const double first = angle_pass(tree, p, true, &bound) / full_turn;
  // The bound in units of w, widened for the rounding of the sums.
  bound = bound / full_turn * (1.0 + 1e-9) + 1e-9;
  if (bound <= kWindingErrorBudget && std::fabs(first - 0.5) > bound) return first;
  return angle_pass(tree, p, false, nullptr) / full_turn;
}

}  // namespace tharnwick
