#include "winding_number_tree.h"

#include "parallel_runs.h"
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

  // The tree's shape follows from the count alone (halves, down to leaves
  // of kLeafSize): nodes depth first, each node's range and children, and
  // the nodes of each depth, before any primitive is read.
  std::vector<std::vector<std::int32_t>> depths;
  std::vector<std::int32_t> range_firsts, range_counts;  // of each node
  std::int32_t lay_out(std::int32_t index, std::int32_t first, std::int32_t count, std::size_t depth) {
    WindingNumberTree::Node& node = tree.nodes[static_cast<std::size_t>(index)];
    range_firsts[static_cast<std::size_t>(index)] = first;
    range_counts[static_cast<std::size_t>(index)] = count;
    if (depths.size() <= depth) depths.emplace_back();
    depths[depth].push_back(index);
    if (count <= kLeafSize) {
      node.first = first;
      node.count = count;
      return index + 1;
    }
    const std::int32_t half = count / 2;
    node.children[0] = index + 1;
    node.children[1] = lay_out(index + 1, first, half, depth + 1);
    return lay_out(node.children[1], first + half, count - half, depth + 1);
  }
  static std::int32_t nodes_of(std::int32_t count) {
    if (count <= kLeafSize) return 1;
    return 1 + nodes_of(count / 2) + nodes_of(count - count / 2);
  }

  // What a node's cluster sums over its primitives, in parts that are
  // added in a fixed order.
  struct Sums {
    double lower[3] = {INFINITY, INFINITY, INFINITY};
    double upper[3] = {-INFINITY, -INFINITY, -INFINITY};
    double radius2 = 0.0;
    double area_vector[3] = {0.0, 0.0, 0.0};
    double area = 0.0;
    double moment[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  };
  // The box of order[first .. end - 1] into *sums.
  void add_box(std::int32_t first, std::int32_t end, Sums* sums) const {
    for (std::int32_t k = first; k < end; ++k) {
      const double* c = &source.corners[order[k] * values];
      for (std::size_t v = 0; v < values; ++v) {
        sums->lower[v % 3] = std::min(sums->lower[v % 3], c[v]);
        sums->upper[v % 3] = std::max(sums->upper[v % 3], c[v]);
      }
    }
  }
  // The radius, area vector, area and moments of order[first .. end - 1]
  // about centre into *sums.
  void add_cluster(std::int32_t first, std::int32_t end, const double centre[3],
                   Sums* sums) const {
    for (std::int32_t k = first; k < end; ++k) {
      const std::size_t j = order[k];
      const double* c = &source.corners[j * values];
      for (std::size_t v = 0; v < values; v += 3) {
        double offset[3];
        subtract(c + v, centre, offset);
        sums->radius2 = std::max(sums->radius2, squared_length(offset));
      }
      const double* a = &area_vectors[3 * j];
      for (int d = 0; d < 3; ++d) sums->area_vector[d] += a[d];
      sums->area += areas[j];
      // The moments about the centre.
      const double* centroid = &centroids[3 * j];
      for (int i = 0; i < 3; ++i) {
        for (int d = 0; d < 3; ++d) sums->moment[i][d] += a[i] * (centroid[d] - centre[d]);
      }
    }
  }
  // Node index's cluster from its sums, and for an inner node the split of
  // its range at its median along the longest axis, which its children's
  // clusters then read.
  void finish(std::int32_t index, const Sums& sums) {
    WindingNumberTree::Node& node = tree.nodes[static_cast<std::size_t>(index)];
    for (int d = 0; d < 3; ++d) node.area_vector[d] = sums.area_vector[d];
    node.area = sums.area;
    for (int i = 0; i < 3; ++i) {
      for (int d = 0; d < 3; ++d) node.moment[i][d] = sums.moment[i][d];
    }
    // Rounded up a little, so that every corner lies within it.
    node.radius = std::sqrt(sums.radius2) * (1.0 + 1e-12);
    split_range(index, sums);
  }
  void split_range(std::int32_t index, const Sums& sums) {
    if (tree.nodes[static_cast<std::size_t>(index)].count > 0) return;
    const std::int32_t first = range_firsts[static_cast<std::size_t>(index)];
    const std::int32_t count = range_counts[static_cast<std::size_t>(index)];
    const int axis = longest_axis(sums.lower, sums.upper);
    const std::int32_t half = count / 2;
    std::nth_element(order.begin() + first, order.begin() + first + half,
                     order.begin() + first + count, [&](std::uint32_t a, std::uint32_t b) {
                       const double ca = centroids[3 * a + axis], cb = centroids[3 * b + axis];
                       return ca != cb ? ca < cb : a < b;
                     });
  }
  void set_centre(std::int32_t index, const Sums& sums) {
    WindingNumberTree::Node& node = tree.nodes[static_cast<std::size_t>(index)];
    for (int d = 0; d < 3; ++d) node.centre[d] = 0.5 * (sums.lower[d] + sums.upper[d]);
  }
  // A node whose primitives one thread reads.
  void fit(std::int32_t index) {
    const std::int32_t first = range_firsts[static_cast<std::size_t>(index)];
    const std::int32_t end = first + range_counts[static_cast<std::size_t>(index)];
    Sums sums;
    add_box(first, end, &sums);
    set_centre(index, sums);
    add_cluster(first, end, tree.nodes[static_cast<std::size_t>(index)].centre, &sums);
    finish(index, sums);
  }
  // The nodes of one depth, each in fixed parts of part_size primitives,
  // every part of every node on up to thread_count threads, each node's
  // parts' sums added in their order; then every node's split.
  template <typename InRuns>
  void fit_depth_in_parts(const std::vector<std::int32_t>& depth, std::int32_t part_size,
                          InRuns&& in_runs) {
    struct Part {
      std::size_t node;  // in depth
      std::int32_t begin, end;
    };
    std::vector<Part> parts;
    std::vector<std::size_t> first_part(depth.size() + 1, 0);
    for (std::size_t k = 0; k < depth.size(); ++k) {
      const std::int32_t first = range_firsts[static_cast<std::size_t>(depth[k])];
      const std::int32_t end = first + range_counts[static_cast<std::size_t>(depth[k])];
      for (std::int32_t begin = first; begin < end; begin += part_size) {
        parts.push_back({k, begin, std::min(end, begin + part_size)});
      }
      first_part[k + 1] = parts.size();
    }
    std::vector<Sums> part_sums(parts.size());
    std::vector<Sums> sums(depth.size());
    in_runs(parts.size(), 1, [&](std::size_t q) {
      add_box(parts[q].begin, parts[q].end, &part_sums[q]);
    });
    in_runs(depth.size(), 1, [&](std::size_t k) {
      Sums& node = sums[k];
      for (std::size_t q = first_part[k]; q < first_part[k + 1]; ++q) {
        for (int d = 0; d < 3; ++d) {
          node.lower[d] = std::min(node.lower[d], part_sums[q].lower[d]);
          node.upper[d] = std::max(node.upper[d], part_sums[q].upper[d]);
        }
      }
      set_centre(depth[k], node);
    });
    in_runs(parts.size(), 1, [&](std::size_t q) {
      const double* centre = tree.nodes[static_cast<std::size_t>(depth[parts[q].node])].centre;
      add_cluster(parts[q].begin, parts[q].end, centre, &part_sums[q]);
    });
    in_runs(depth.size(), 1, [&](std::size_t k) {
      Sums& node = sums[k];
      for (std::size_t q = first_part[k]; q < first_part[k + 1]; ++q) {
        const Sums& part = part_sums[q];
        node.radius2 = std::max(node.radius2, part.radius2);
        for (int d = 0; d < 3; ++d) node.area_vector[d] += part.area_vector[d];
        node.area += part.area;
        for (int i = 0; i < 3; ++i) {
          for (int d = 0; d < 3; ++d) node.moment[i][d] += part.moment[i][d];
        }
      }
      finish(depth[k], node);
    });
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

WindingNumberTree build_winding_number_tree(const WideTree& source, int thread_count) {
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
                  tree,
                  {},
                  {},
                  {}};
  // Loops over every primitive, and over the nodes of a depth, in fixed
  // runs on the call's threads; each writes only its own entries.
  constexpr std::size_t kPerRun = 4096;
  const auto in_runs = [&](std::size_t items, std::size_t per_run, auto&& work) {
    const std::size_t runs = (items + per_run - 1) / per_run;
    for_each_run(thread_count, runs, 1, [&](std::size_t run) {
      const std::size_t end = std::min(items, (run + 1) * per_run);
      for (std::size_t i = run * per_run; i < end; ++i) work(i);
      return true;
    });
  };
  in_runs(count, kPerRun, [&](std::size_t j) {
    builder.order[j] = static_cast<std::uint32_t>(j);
    const double* c = &source.corners[j * values];
    const int corners = source.corners_per_primitive;
    for (int d = 0; d < 3; ++d) {
      double sum = 0.0;
      for (int k = 0; k < corners; ++k) sum += c[3 * k + d];
      builder.centroids[3 * j + d] = sum / corners;
    }
    area_vector_of(source, j, &builder.area_vectors[3 * j]);
    builder.areas[j] = length(&builder.area_vectors[3 * j]);
  });
  double total = 0.0;
  for (std::size_t j = 0; j < count; ++j) total += builder.areas[j];
  const auto nodes = static_cast<std::size_t>(Builder::nodes_of(static_cast<std::int32_t>(count)));
  tree.nodes.resize(nodes);
  builder.range_firsts.resize(nodes);
  builder.range_counts.resize(nodes);
  builder.lay_out(0, 0, static_cast<std::int32_t>(count), 0);
  // A node of the top reads many primitives, in parts on every thread; one
  // of the bottom, few, and many such nodes share a run. The parts' size
  // is fixed, so the sums are the same for every thread count.
  constexpr std::int32_t kPartSize = 1024;
  for (const std::vector<std::int32_t>& depth : builder.depths) {
    const std::size_t per_node = count / depth.size() + 1;
    if (per_node >= 2 * static_cast<std::size_t>(kPartSize)) {
      builder.fit_depth_in_parts(depth, kPartSize, in_runs);
      continue;
    }
    const std::size_t per_run = std::max<std::size_t>(1, kPerRun / per_node);
    in_runs(depth.size(), per_run, [&](std::size_t k) { builder.fit(depth[k]); });
  }
  tree.corners.resize(count * values);
  in_runs(count, kPerRun, [&](std::size_t k) {
    std::copy_n(&source.corners[builder.order[k] * values], values, &tree.corners[k * values]);
  });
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
