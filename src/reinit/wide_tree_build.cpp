// The wide tree's build (wide_tree.h): a binary tree by median splits of
// the primitives' centroids, its top levels split level by level and the
// subtrees at once on the call's threads, opened into nodes of up to eight
// slots, then every slot's oriented box and every leaf's primitives fitted
// in single precision (wide_tree_bounds.h). And a plan step's build along
// a Morton curve of the centroids (build_wide_tree_along_curve), whose
// splits select nothing, with the same fits.
#include "wide_tree.h"

#include "node_order.h"
#include "parallel_runs.h"
#include "primitive_distance.h"
#include "vector3.h"
#include "wide_tree_bounds.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace tharnwick {
namespace {

using namespace wide_tree_bounds;

// ---- Building ----

// A direction across the primitive, its length the primitive's size: a
// triangle's normal times twice its area; for a segment ab the normal of ab
// in the xy-plane, which is perpendicular to ab in 3-D too.
void primitive_normal(const double* c, int corners, double normal[3]) {
  double ab[3];
  subtract(c + 3, c, ab);
  if (corners == 2) {
    normal[0] = -ab[1];
    normal[1] = ab[0];
    normal[2] = 0.0;
    return;
  }
  double ac[3];
  subtract(c + 6, c, ac);
  cross(ab, ac, normal);
}

struct BinaryNode {
  double lower[3];
  double upper[3];
  std::uint32_t begin, end;   // the primitives order[begin, end)
  std::uint32_t left, right;  // children, when a leaf's worth is exceeded
};

bool is_leaf(const BinaryNode& node) { return node.end - node.begin <= kWidth; }

// Opens the binary tree below node `index` into up to kWidth slots, the
// widest box opened first, so that a node's slots are of about one size;
// returns the slots' count. Shared by the median build and the build along
// the curve, whose nodes differ only in how a leaf is told.
template <typename Node, typename IsLeaf>
int open_widest_first(const std::vector<Node>& binary, std::uint32_t index, IsLeaf is_leaf_node,
                      std::uint32_t slots[kWidth]) {
  int count = 0;
  slots[count++] = binary[index].left;
  slots[count++] = binary[index].right;
  while (count < kWidth) {
    int widest = -1;
    double widest_size = -1.0;
    for (int s = 0; s < count; ++s) {
      const Node& b = binary[slots[s]];
      if (is_leaf_node(b)) continue;
      const double size =
          (b.upper[0] - b.lower[0]) + (b.upper[1] - b.lower[1]) + (b.upper[2] - b.lower[2]);
      if (size > widest_size) {
        widest_size = size;
        widest = s;
      }
    }
    if (widest < 0) break;
    const Node& b = binary[slots[widest]];
    slots[widest] = b.left;
    slots[count++] = b.right;
  }
  return count;
}

// Ranges of at least this many primitives are split on keys copied beside
// them (split_binary).
constexpr std::uint32_t kKeyedSplit = 4096;

struct Builder {
  const SurfacePrimitives& input;
  WideTree& tree;
  int corners;
  std::size_t values;                 // per primitive
  std::vector<double> boxes;          // 6 per input primitive: lower, upper
  std::vector<double> centroids;      // 3 per input primitive
  std::vector<std::uint32_t> order;   // input primitives in binary-tree order
  std::vector<BinaryNode> binary;
  std::vector<std::uint32_t> tree_order;  // input primitive of each tree primitive
  // For the fits after the layout: the binary node of each inner node's
  // slots, and where each leaf's primitives begin in order.
  std::vector<std::array<std::uint32_t, kWidth>> inner_slots;
  std::vector<std::uint32_t> leaf_begins;
  std::vector<std::uint32_t> leaf_firsts;  // each leaf's first primitive in tree_order

  const double* input_corners(std::uint32_t primitive) const {
    return &input.corners[primitive * values];
  }
  void frame_corner(const double* c, double out[3]) const {
    for (int d = 0; d < 3; ++d) out[d] = (c[d] - tree.frame_origin[d]) * tree.frame_scale;
  }

  // A range of m primitives makes a binary subtree of ceil(m / kWidth)
  // leaves (every split leaves whole leaves on the left and at least one
  // primitive on the right) and so of 2 ceil(m / kWidth) - 1 nodes, laid out
  // depth first: each subtree's place is known before it is built, and
  // subtrees can be built at once.
  static std::uint32_t binary_node_count(std::uint32_t primitives) {
    return 2 * ((primitives + kWidth - 1) / kWidth) - 1;
  }

  // Node index for order[begin, end): its box, and for more than a leaf's
  // worth the split at the median centroid along the box's longest axis,
  // in whole leaves of kWidth primitives, so that every leaf but one is
  // full. Returns the split, or end for a leaf.
  std::uint32_t split_binary(std::uint32_t index, std::uint32_t begin, std::uint32_t end) {
    BinaryNode node;
    for (int d = 0; d < 3; ++d) {
      node.lower[d] = kInfinity;
      node.upper[d] = -kInfinity;
    }
    for (std::uint32_t i = begin; i < end; ++i) {
      const double* box = &boxes[6 * static_cast<std::size_t>(order[i])];
      for (int d = 0; d < 3; ++d) {
        node.lower[d] = std::min(node.lower[d], box[d]);
        node.upper[d] = std::max(node.upper[d], box[3 + d]);
      }
    }
    node.begin = begin;
    node.end = end;
    node.left = node.right = 0;
    std::uint32_t middle = end;
    if (!is_leaf(node)) {
      const int axis = longest_axis(node.lower, node.upper);
      const std::uint32_t leaves_in = (end - begin + kWidth - 1) / kWidth;
      middle = begin + kWidth * ((leaves_in + 1) / 2);
      if (end - begin >= kKeyedSplit) {
        // The keys beside the primitives: the selection then reads them in
        // place rather than from all over the centroids. It compares the
        // same keys in the same order, so it makes the same split.
        std::vector<std::pair<double, std::uint32_t>> keyed(end - begin);
        for (std::uint32_t i = begin; i < end; ++i) {
          keyed[i - begin] = {centroids[3 * static_cast<std::size_t>(order[i]) + axis], order[i]};
        }
        std::nth_element(keyed.begin(), keyed.begin() + (middle - begin), keyed.end(),
                         [](const std::pair<double, std::uint32_t>& a,
                            const std::pair<double, std::uint32_t>& b) { return a.first < b.first; });
        for (std::uint32_t i = begin; i < end; ++i) order[i] = keyed[i - begin].second;
      } else {
        std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                         [&](std::uint32_t a, std::uint32_t b) {
                           return centroids[3 * static_cast<std::size_t>(a) + axis] <
                                  centroids[3 * static_cast<std::size_t>(b) + axis];
                         });
      }
      node.left = index + 1;
      node.right = index + 1 + binary_node_count(middle - begin);
    }
    binary[index] = node;
    return middle;
  }

  void build_binary(std::uint32_t index, std::uint32_t begin, std::uint32_t end) {
    const std::uint32_t middle = split_binary(index, begin, end);
    if (middle == end) return;
    build_binary(binary[index].left, begin, middle);
    build_binary(binary[index].right, middle, end);
  }

  // The whole binary tree on up to thread_count threads: level by level,
  // the nodes of a level split at once, until there are enough subtrees to
  // share; then the subtrees at once. Every range is split as a lone build
  // splits it, so the tree is the same for every thread count.
  void build_binary_tree(std::uint32_t count, int thread_count) {
    binary.resize(binary_node_count(count));
    // A thread costs more to start than a small tree takes to build.
    constexpr std::uint32_t kSmallestShared = 1u << 16;
    if (count < kSmallestShared) thread_count = 1;
    struct Subtree {
      std::uint32_t index, begin, end;
    };
    std::vector<Subtree> subtrees{{0, 0, count}};
    std::vector<std::uint32_t> middles;
    const std::size_t enough = 4 * static_cast<std::size_t>(std::max(thread_count, 1));
    while (subtrees.size() < enough) {
      middles.resize(subtrees.size());
      for_each_run(thread_count, subtrees.size(), 1, [&](std::size_t run) {
        const Subtree& t = subtrees[run];
        middles[run] = split_binary(t.index, t.begin, t.end);
        return true;
      });
      std::vector<Subtree> next;
      for (std::size_t k = 0; k < subtrees.size(); ++k) {
        const Subtree& t = subtrees[k];
        if (middles[k] == t.end) continue;
        next.push_back({binary[t.index].left, t.begin, middles[k]});
        next.push_back({binary[t.index].right, middles[k], t.end});
      }
      subtrees.swap(next);
      if (subtrees.empty()) return;
    }
    for_each_run(thread_count, subtrees.size(), 2, [&](std::size_t run) {
      const Subtree& t = subtrees[run];
      build_binary(t.index, t.begin, t.end);
      return true;
    });
  }

  // Axes that follow the patch of a binary node: its mean normal, then the
  // principal direction of its corners across that normal. The coordinate
  // axes where the patch has no normal or rounding spoils the axes.
  void patch_axes(const BinaryNode& b, float axes[3][3]) const {
    double normal[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t i = b.begin; i < b.end; ++i) {
      double n[3];
      primitive_normal(input_corners(order[i]), corners, n);
      // Each turned to agree with the sum so far: the contour's primitives
      // are not consistently oriented.
      const double sign = dot(n, normal) < 0.0 ? -1.0 : 1.0;
      for (int d = 0; d < 3; ++d) normal[d] += sign * n[d];
    }
    const double normal_length = length(normal);
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) axes[k][d] = k == d ? 1.0f : 0.0f;
    }
    if (!(normal_length > 0.0 && normal_length < kInfinity)) return;
    double u[3][3];
    for (int d = 0; d < 3; ++d) u[2][d] = normal[d] / normal_length;
    if (tree.planar) {
      // In the plane: the curve's direction and its normal, then z, which
      // the planar bounds leave out (wide_tree.h).
      const double in_plane[3][3] = {{u[2][1], -u[2][0], 0.0}, {u[2][0], u[2][1], 0.0},
                                     {0.0, 0.0, 1.0}};
      set_checked_axes(in_plane, axes);
      return;
    }
    // Any two directions across the normal, then turned to the principal one.
    int least = 0;
    for (int d = 1; d < 3; ++d) {
      if (std::abs(u[2][d]) < std::abs(u[2][least])) least = d;
    }
    double unit[3] = {0.0, 0.0, 0.0}, t1[3], t2[3];
    unit[least] = 1.0;
    cross(u[2], unit, t1);
    const double t1_length = length(t1);
    for (int d = 0; d < 3; ++d) t1[d] /= t1_length;
    cross(u[2], t1, t2);
    double first[3];
    frame_corner(input_corners(order[b.begin]), first);
    double sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0, sum_yy = 0;
    std::size_t count = 0;
    for (std::uint32_t i = b.begin; i < b.end; ++i) {
      const double* c = input_corners(order[i]);
      for (int v = 0; v < corners; ++v) {
        double x[3];
        frame_corner(c + 3 * v, x);
        subtract(x, first, x);
        const double a = dot(x, t1), bb = dot(x, t2);
        sum_x += a;
        sum_y += bb;
        sum_xx += a * a;
        sum_xy += a * bb;
        sum_yy += bb * bb;
        ++count;
      }
    }
    const double n = static_cast<double>(count);
    const double cxx = sum_xx / n - (sum_x / n) * (sum_x / n);
    const double cxy = sum_xy / n - (sum_x / n) * (sum_y / n);
    const double cyy = sum_yy / n - (sum_y / n) * (sum_y / n);
    const double angle = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
    for (int d = 0; d < 3; ++d) u[0][d] = std::cos(angle) * t1[d] + std::sin(angle) * t2[d];
    cross(u[2], u[0], u[1]);
    set_checked_axes(u, axes);
  }

  // axes as u rounded to float, unless Gershgorin on the Gram matrix of the
  // rounded axes finds them farther than kAxisTolerance from orthonormal.
  static void set_checked_axes(const double u[3][3], float axes[3][3]) {
    float rounded[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) rounded[k][d] = static_cast<float>(u[k][d]);
    }
    // Gershgorin on the Gram matrix of the float axes bounds how much they
    // can shorten a vector.
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
      double row = 0.0;
      for (int j = 0; j < 3; ++j) {
        double g = 0.0;
        for (int d = 0; d < 3; ++d) g += static_cast<double>(rounded[k][d]) * rounded[j][d];
        row += std::abs(g - (k == j ? 1.0 : 0.0));
      }
      worst = std::max(worst, row);
    }
    if (!(worst + 0x1p-50 <= kAxisTolerance)) return;
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) axes[k][d] = rounded[k][d];
    }
  }

  // Slot s of an inner node: the oriented box of the binary node's corners.
  void fit_slot(WideTree::Inner& node, int s, const BinaryNode& b) const {
    float axes[3][3];
    patch_axes(b, axes);
    double low[3] = {kInfinity, kInfinity, kInfinity};
    double high[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (std::uint32_t i = b.begin; i < b.end; ++i) {
      const double* c = input_corners(order[i]);
      for (int v = 0; v < corners; ++v) {
        double x[3];
        frame_corner(c + 3 * v, x);
        for (int k = 0; k < 3; ++k) {
          const double h = static_cast<double>(axes[k][0]) * x[0] +
                           static_cast<double>(axes[k][1]) * x[1] +
                           static_cast<double>(axes[k][2]) * x[2];
          low[k] = std::min(low[k], h);
          high[k] = std::max(high[k], h);
        }
      }
    }
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) node.axis[k][d][s] = axes[k][d];
      node.low[k][s] = below(low[k] - kLimitMargin);
      node.high[k][s] = above(high[k] + kLimitMargin);
    }
    // The corner nearest the middle of the box: near the middle of the patch.
    double middle[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) middle[d] += 0.5 * (low[k] + high[k]) * axes[k][d];
    }
    double representative[3] = {0.0, 0.0, 0.0};
    double nearest = kInfinity;
    for (std::uint32_t i = b.begin; i < b.end; ++i) {
      const double* c = input_corners(order[i]);
      for (int v = 0; v < corners; ++v) {
        double x[3], offset[3];
        frame_corner(c + 3 * v, x);
        subtract(x, middle, offset);
        if (dot(offset, offset) < nearest) {
          nearest = dot(offset, offset);
          std::copy_n(x, 3, representative);
        }
      }
    }
    for (int d = 0; d < 3; ++d) node.corner[d][s] = static_cast<float>(representative[d]);
  }

  // Slot s of an inner node along the coordinate axes: the box lower to
  // upper of the corners of order[begin, end) (caller's coordinates, taken to
  // the frame, which keeps their order), and for its corner that of the
  // middle primitive.
  void fit_box_slot(WideTree::Inner& node, int s, const double lower[3], const double upper[3],
                    std::uint32_t begin, std::uint32_t end) const {
    double low[3], high[3], representative[3];
    frame_corner(lower, low);
    frame_corner(upper, high);
    frame_corner(input_corners(order[begin + (end - begin) / 2]), representative);
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) node.axis[k][d][s] = k == d ? 1.0f : 0.0f;
      node.low[k][s] = below(low[k] - kLimitMargin);
      node.high[k][s] = above(high[k] + kLimitMargin);
      node.corner[k][s] = static_cast<float>(representative[k]);
    }
  }

  // Slot s of a leaf: tree primitive `primitive`, input primitive `source`.
  void fit_primitive(WideTree::Leaf& leaf, int s, std::uint32_t source) const {
    const double* c = input_corners(source);
    double x[3][3];       // frame corners in double
    double rounded[3][3]; // the same rounded to float
    double moved = 0.0;   // how far rounding moved a corner, at most
    for (int v = 0; v < corners; ++v) {
      frame_corner(c + 3 * v, x[v]);
      double shift[3];
      for (int d = 0; d < 3; ++d) {
        leaf.corner[v][d][s] = static_cast<float>(x[v][d]);
        rounded[v][d] = leaf.corner[v][d][s];
        shift[d] = rounded[v][d] - x[v][d];
      }
      moved = std::max(moved, length(shift));
    }
    // The double frame corners err by 2^-53 of their size, |x| <= 1.
    moved += 0x1p-50;
    const int edges = corners == 2 ? 1 : 3;
    double edge[3][3];
    double longest = 0.0;
    bool short_edge = false;
    for (int e = 0; e < edges; ++e) {
      subtract(rounded[(e + 1) % corners], rounded[e], edge[e]);
      const double squared = dot(edge[e], edge[e]);
      longest = std::max(longest, std::sqrt(squared));
      if (squared >= kShortestEdgeSquared) {
        leaf.edge_scale[e][s] = static_cast<float>(1.0 / squared);
      } else {
        leaf.edge_scale[e][s] = 0.0f;
        short_edge = true;
      }
    }
    leaf.edge_allowance[s] =
        above(kEdgeAllowancePerLength * longest + moved + (short_edge ? longest : 0.0));
    if (corners == 2) return;

    // The side test, on the rounded triangle; off where its normal is not
    // good to well within 2^-20 (needles, slivers, near-collinear corners).
    leaf.side_margin[s] = kFloatInfinity;
    leaf.side_slope[s] = 0.0f;
    const double* ab = edge[0];
    const double ac[3] = {-edge[2][0], -edge[2][1], -edge[2][2]};
    const double n[3] = {difference_of_products(ab[1], ac[2], ab[2], ac[1]),
                         difference_of_products(ab[2], ac[0], ab[0], ac[2]),
                         difference_of_products(ab[0], ac[1], ab[1], ac[0])};
    const double n_length = length(n);
    const double sides = length(ab) * length(ac);
    const double sine = sides > 0.0 ? n_length / sides : 0.0;
    if (n_length > 0.0 && sine > 0x1p-20) {
      double unit[3];
      for (int d = 0; d < 3; ++d) unit[d] = n[d] / n_length;
      // The normal's direction errs by about 2^-51 / sine.
      double tilt = 0x1p-48 / sine + 0x1p-40;
      double margin = 0.0;
      for (int e = 0; e < 3; ++e) {
        double m[3];
        cross(edge[e], unit, m);
        const double m_length = length(m);
        const double* opposite = rounded[(e + 2) % 3];
        double to_opposite[3];
        subtract(opposite, rounded[e], to_opposite);
        const double sign = dot(m, to_opposite) > 0.0 ? -1.0 : 1.0;
        double m_rounded[3];
        for (int d = 0; d < 3; ++d) {
          leaf.side_normal[e][d][s] = static_cast<float>(sign * m[d] / m_length);
          m_rounded[d] = leaf.side_normal[e][d][s];
        }
        tilt = std::max(tilt, std::abs(dot(m_rounded, unit)) + 0x1p-48 / sine + 0x1p-40);
        // The rounded triangle lies within dot(m, x - corner e) <= margin.
        double to_end[3];
        subtract(rounded[(e + 1) % 3], rounded[e], to_end);
        margin = std::max({margin, dot(m_rounded, to_end), dot(m_rounded, to_opposite)});
      }
      if (tilt <= 0.25) {
        // The float side test errs by 5 u of |p - corner e|_1 <= |p - corner 0|_1
        // + 1.8 longest: 16 u of each allowed.
        leaf.side_slope[s] = above(tilt + kAllowancePerUnit);
        leaf.side_margin[s] =
            above(margin + 0x1p-50 * longest + 2.0 * kAllowancePerUnit * longest + 0x1p-60);
      }
    }

    // The slab around the plane of the triangle's own corners, from the
    // frame corners, and the normal brought near 1 before its length is
    // taken: the caller's corners (or a tiny triangle's edges) may be so
    // small that the squares of its components leave the double range, and
    // a length taken from them is not its length.
    double normal[3];
    primitive_normal(&x[0][0], 3, normal);
    const double largest =
        std::max({std::abs(normal[0]), std::abs(normal[1]), std::abs(normal[2])});
    if (largest > 0.0 && largest < kInfinity) {
      for (double& component : normal) component /= largest;
    }
    const double normal_length = length(normal);
    double unit[3];
    bool unit_normal = normal_length > 0.0 && normal_length < kInfinity;
    if (unit_normal) {
      for (int d = 0; d < 3; ++d) {
        leaf.normal[d][s] = static_cast<float>(normal[d] / normal_length);
        unit[d] = leaf.normal[d][s];
      }
      // A distance along it must not exceed the true one by more than the
      // float slack covers.
      unit_normal = std::abs(dot(unit, unit) - 1.0) <= 0x1p-20;
    }
    if (!unit_normal) {
      for (int d = 0; d < 3; ++d) leaf.normal[d][s] = 0.0f;
      leaf.plane_low[s] = -kFloatInfinity;
      leaf.plane_high[s] = kFloatInfinity;
      return;
    }
    double low = kInfinity, high = -kInfinity;
    for (int v = 0; v < 3; ++v) {
      low = std::min(low, dot(unit, x[v]));
      high = std::max(high, dot(unit, x[v]));
    }
    leaf.plane_low[s] = below(low - kLimitMargin);
    leaf.plane_high[s] = above(high + kLimitMargin);
  }

  // A leaf's place; fit_all writes the leaf itself, on the call's threads.
  std::int32_t build_leaf(const BinaryNode& b) {
    const auto index = static_cast<std::int32_t>(leaf_begins.size());
    leaf_firsts.push_back(static_cast<std::uint32_t>(tree_order.size()));
    for (std::uint32_t i = b.begin; i < b.end; ++i) tree_order.push_back(order[i]);
    leaf_begins.push_back(b.begin);
    return ~index;
  }

  // Opens the binary tree below a node into up to 8 slots, the largest
  // boxes first, so that a node's slots are of about one size.
  std::int32_t build_wide(std::uint32_t binary_index) {
    const BinaryNode& top = binary[binary_index];
    if (is_leaf(top)) return build_leaf(top);
    std::uint32_t slots[kWidth];
    const int count = open_widest_first(
        binary, binary_index, [](const BinaryNode& b) { return is_leaf(b); }, slots);
    const auto index = static_cast<std::int32_t>(tree.inner_nodes.size());
    tree.inner_nodes.emplace_back();
    inner_slots.emplace_back();
    std::int32_t children[kWidth];
    for (int s = 0; s < count; ++s) children[s] = build_wide(slots[s]);
    WideTree::Inner& node = tree.inner_nodes[static_cast<std::size_t>(index)];
    node.child_count = static_cast<std::uint32_t>(count);
    for (int s = 0; s < count; ++s) {
      node.child[s] = children[s];
      inner_slots[static_cast<std::size_t>(index)][s] = slots[s];
    }
    return index;
  }

  // The bounds of every slot, once build_wide has laid out the nodes: each
  // slot's fit reads only the primitives below it and writes only its own
  // fields, so the fits run in fixed runs on threads. The slots over many
  // primitives (the top levels, each of which reads every primitive) are
  // runs of their own, largest first, so that no thread is left with the
  // top of the tree while the others wait.
  void fit_all(int thread_count) {
    constexpr std::size_t kNodesPerRun = 256;
    constexpr std::uint32_t kOwnRunPrimitives = 2048;
    struct Slot {
      std::uint32_t node, slot, size;
    };
    std::vector<Slot> large;
    if (tree.bounds_usable) {
      for (std::size_t n = 0; n < tree.inner_nodes.size(); ++n) {
        for (std::uint32_t s = 0; s < tree.inner_nodes[n].child_count; ++s) {
          const BinaryNode& b = binary[inner_slots[n][s]];
          if (b.end - b.begin >= kOwnRunPrimitives) {
            large.push_back({static_cast<std::uint32_t>(n), s, b.end - b.begin});
          }
        }
      }
      std::stable_sort(large.begin(), large.end(),
                       [](const Slot& a, const Slot& b) { return a.size > b.size; });
    }
    const std::size_t inner_runs = (tree.inner_nodes.size() + kNodesPerRun - 1) / kNodesPerRun;
    const std::size_t leaf_runs = (tree.leaves.size() + kNodesPerRun - 1) / kNodesPerRun;
    for_each_run(thread_count, large.size() + inner_runs + leaf_runs, 4, [&](std::size_t run) {
      if (run < large.size()) {
        const Slot& slot = large[run];
        fit_slot(tree.inner_nodes[slot.node], static_cast<int>(slot.slot),
                 binary[inner_slots[slot.node][slot.slot]]);
        return true;
      }
      run -= large.size();
      if (run < inner_runs) {
        if (!tree.bounds_usable) return true;
        const std::size_t end = std::min(tree.inner_nodes.size(), (run + 1) * kNodesPerRun);
        for (std::size_t n = run * kNodesPerRun; n < end; ++n) {
          WideTree::Inner& node = tree.inner_nodes[n];
          for (std::uint32_t s = 0; s < node.child_count; ++s) {
            const BinaryNode& b = binary[inner_slots[n][s]];
            if (b.end - b.begin >= kOwnRunPrimitives) continue;  // a run of its own
            fit_slot(node, static_cast<int>(s), b);
          }
        }
      } else {
        const std::size_t leaf_run = run - inner_runs;
        const std::size_t end = std::min(tree.leaves.size(), (leaf_run + 1) * kNodesPerRun);
        for (std::size_t l = leaf_run * kNodesPerRun; l < end; ++l) {
          // The leaves were left unwritten: each is first written here, so
          // that its pages are touched on the threads too.
          WideTree::Leaf& leaf = tree.leaves[l];
          std::memset(static_cast<void*>(&leaf), 0, sizeof leaf);
          leaf.first = leaf_firsts[l];
          const std::size_t next = l + 1 < leaf_firsts.size() ? leaf_firsts[l + 1] : tree_order.size();
          leaf.count = static_cast<std::uint32_t>(next - leaf_firsts[l]);
          if (!tree.bounds_usable) continue;
          for (std::uint32_t s = 0; s < leaf.count; ++s) {
            fit_primitive(leaf, static_cast<int>(s), order[leaf_begins[l] + s]);
          }
        }
      }
      return true;
    });
  }
};

// The frame (wide_tree.h): centred on the surface's box, scaled by a power
// of two, exactly, to bring it within [-1, 1]^3. Within kLargestCoordinate
// and kSmallestExtent, a difference of coordinates that the scale turns
// tiny errs by less than a float step of the frame.
void choose_frame(WideTree& tree, const BinaryNode& root) {
  double half = 0.0;
  for (int d = 0; d < 3; ++d) {
    if (!(std::abs(root.lower[d]) <= kLargestCoordinate &&
          std::abs(root.upper[d]) <= kLargestCoordinate)) {
      return;  // not finite, or too large: bounds_usable stays false
    }
    half = std::max(half, root.upper[d] / 2 - root.lower[d] / 2);
  }
  if (half != 0.0 && half < kSmallestExtent) return;
  for (int d = 0; d < 3; ++d) tree.frame_origin[d] = root.lower[d] / 2 + root.upper[d] / 2;
  int exponent = 0;
  if (half > 0.0) std::frexp(half, &exponent);  // half = m 2^exponent, m in [0.5, 1)
  tree.frame_scale = std::ldexp(1.0, -exponent);
  tree.bounds_usable = true;
}

// A node of a binary tree along the curve: primitives begin to end - 1 of
// the sorted order; left 0 for a leaf (node 0 is no node's child). In the
// tree above the subtrees, a leaf stands for subtree `subtree`.
struct CurveNode {
  std::uint32_t begin, end;
  std::uint32_t left, right;
  std::int32_t subtree;
  double lower[3], upper[3];
};

// The binary levels below a range of m primitives split at its median in
// whole leaves: ceil(log2(ceil(m / kWidth))).
int median_levels(std::uint32_t m) {
  const std::uint32_t leaves = (m + kWidth - 1) / kWidth;
  int levels = 0;
  while ((std::uint64_t{1} << levels) < leaves) ++levels;
  return levels;
}

// The deepest binary level a tree along the curve reaches. The search's
// stack holds kWidth - 1 slots a level of the wide tree, which is no deeper
// than the binary tree (wide_tree_walk.inc); a median split's tree of 2^31
// primitives reaches level 28.
constexpr int kDeepestCurveLevel = 36;

// A range of the tree along the curve to split further: primitives begin to
// end - 1, its node at binary level depth.
struct CurveRange {
  std::uint32_t begin, end;
  int depth;
};

// The binary tree over keyed[range] (key in the high 32 bits), depth first
// into *nodes, down to leaves of at most leaf_size primitives: a range
// splits where its keys' highest differing bit turns to 1, unless that
// could take its tree below kDeepestCurveLevel, and a range of one key (or
// such a range) in whole leaves at its middle. With subtrees, each leaf is
// a subtree, its range added there.
std::uint32_t split_along_curve(const std::vector<std::uint64_t>& keyed, CurveRange range,
                                std::uint32_t leaf_size, std::vector<CurveNode>* nodes,
                                std::vector<CurveRange>* subtrees) {
  const std::uint32_t begin = range.begin, end = range.end;
  const auto index = static_cast<std::uint32_t>(nodes->size());
  nodes->push_back(CurveNode{begin, end, 0, 0, -1, {}, {}});
  if (end - begin <= leaf_size) {
    if (subtrees) {
      (*nodes)[index].subtree = static_cast<std::int32_t>(subtrees->size());
      subtrees->push_back(range);
    }
    return index;
  }
  const std::uint32_t first_key = static_cast<std::uint32_t>(keyed[begin] >> 32);
  const std::uint32_t last_key = static_cast<std::uint32_t>(keyed[end - 1] >> 32);
  std::uint32_t middle = end;
  if (first_key != last_key) {
    int bit = 31;
    while (!(((first_key ^ last_key) >> bit) & 1u)) --bit;
    middle = static_cast<std::uint32_t>(
        std::partition_point(keyed.begin() + begin, keyed.begin() + end,
                             [bit](std::uint64_t k) { return !((k >> (32 + bit)) & 1u); }) -
        keyed.begin());
    if (range.depth + 1 + median_levels(std::max(middle - begin, end - middle)) >
        kDeepestCurveLevel) {
      middle = end;
    }
  }
  if (middle == end) {
    const std::uint32_t leaves_in = (end - begin + kWidth - 1) / kWidth;
    middle = begin + kWidth * ((leaves_in + 1) / 2);
  }
  const std::uint32_t left = split_along_curve(keyed, {begin, middle, range.depth + 1},
                                               leaf_size, nodes, subtrees);
  const std::uint32_t right = split_along_curve(keyed, {middle, end, range.depth + 1},
                                                leaf_size, nodes, subtrees);
  (*nodes)[index].left = left;
  (*nodes)[index].right = right;
  return index;
}

// Each node's box: a leaf's of its primitives' corners (primitive order[i]
// of corners for i in its range; or the box given for its subtree), an
// inner node's of its children's.
void curve_boxes(std::vector<CurveNode>* nodes, const double* corners,
                 const std::uint32_t* order, std::size_t values,
                 const std::vector<CurveNode>* subtree_roots) {
  for (std::size_t b = nodes->size(); b-- > 0;) {
    CurveNode& node = (*nodes)[b];
    if (node.left != 0) {
      const CurveNode& l = (*nodes)[node.left];
      const CurveNode& r = (*nodes)[node.right];
      for (int d = 0; d < 3; ++d) {
        node.lower[d] = std::min(l.lower[d], r.lower[d]);
        node.upper[d] = std::max(l.upper[d], r.upper[d]);
      }
    } else if (node.subtree >= 0) {
      const CurveNode& root = (*subtree_roots)[static_cast<std::size_t>(node.subtree)];
      std::copy_n(root.lower, 3, node.lower);
      std::copy_n(root.upper, 3, node.upper);
    } else {
      for (int d = 0; d < 3; ++d) {
        node.lower[d] = kInfinity;
        node.upper[d] = -kInfinity;
      }
      for (std::uint32_t i = node.begin; i < node.end; ++i) {
        const double* c = corners + order[i] * values;
        for (std::size_t k = 0; k < values; k += 3) {
          for (int d = 0; d < 3; ++d) {
            node.lower[d] = std::min(node.lower[d], c[k + d]);
            node.upper[d] = std::max(node.upper[d], c[k + d]);
          }
        }
      }
    }
  }
}

// A binary tree along the curve opened into nodes of up to eight slots as
// Builder::build_wide opens the other build's, the largest boxes first:
// each node's children (>= 0 a node, < 0 ~leaf, both in this layout's own
// numbering), its slots' binary nodes, and each leaf's binary node.
struct CurveLayout {
  std::vector<std::array<std::int32_t, kWidth>> children;
  std::vector<std::uint32_t> child_counts;
  std::vector<std::array<std::uint32_t, kWidth>> slot_nodes;
  std::vector<std::uint32_t> leaf_nodes;
  std::int32_t root = 0;
};

std::int32_t open_along_curve(const std::vector<CurveNode>& binary, std::uint32_t index,
                              CurveLayout* layout) {
  if (binary[index].left == 0) {
    layout->leaf_nodes.push_back(index);
    return ~static_cast<std::int32_t>(layout->leaf_nodes.size() - 1);
  }
  std::uint32_t slots[kWidth];
  const int count = open_widest_first(
      binary, index, [](const CurveNode& b) { return b.left == 0; }, slots);
  const std::size_t inner = layout->children.size();
  layout->children.emplace_back();
  layout->child_counts.push_back(static_cast<std::uint32_t>(count));
  layout->slot_nodes.emplace_back();
  for (int s = 0; s < count; ++s) {
    const std::int32_t child = open_along_curve(binary, slots[s], layout);
    layout->children[inner][s] = child;
    layout->slot_nodes[inner][s] = slots[s];
  }
  return static_cast<std::int32_t>(inner);
}

// A subtree of the tree along the curve: its binary tree and its layout.
struct CurveSubtree {
  std::vector<CurveNode> binary;
  CurveLayout layout;
  std::size_t first_inner = 0;  // where its nodes and leaves go in the tree
  std::size_t first_leaf = 0;
  std::int32_t ref(std::int32_t local) const {
    return local >= 0 ? static_cast<std::int32_t>(first_inner + static_cast<std::size_t>(local))
                      : ~static_cast<std::int32_t>(first_leaf + static_cast<std::size_t>(~local));
  }
};

}  // namespace

WideTree build_wide_tree(const SurfacePrimitives& primitives, int thread_count) {
  WideTree tree;
  tree.corners_per_primitive = primitives.corners_per_primitive;
  const std::size_t count = primitives.count();
  if (count == 0) return tree;
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("too many primitives for the wide tree");
  }
  Builder builder{primitives, tree, primitives.corners_per_primitive,
                  primitives.values_per_primitive(), {}, {}, {}, {}, {}, {}, {}, {}};
  builder.boxes.resize(6 * count);
  builder.centroids.resize(3 * count);
  builder.order.resize(count);
  // Loops over every primitive run in fixed runs of this many on the call's
  // threads; each writes only its own primitives' entries.
  constexpr std::size_t kPrimitivesPerRun = 4096;
  const std::size_t runs = (count + kPrimitivesPerRun - 1) / kPrimitivesPerRun;
  const auto each_primitive = [&](auto&& work) {
    for_each_run(thread_count, runs, 4, [&](std::size_t run) {
      const std::size_t end = std::min(count, (run + 1) * kPrimitivesPerRun);
      for (std::size_t i = run * kPrimitivesPerRun; i < end; ++i) work(i);
      return true;
    });
  };
  each_primitive([&](std::size_t i) {
    const double* c = &primitives.corners[i * builder.values];
    double* box = &builder.boxes[6 * i];
    for (int d = 0; d < 3; ++d) {
      box[d] = kInfinity;
      box[3 + d] = -kInfinity;
      double sum = 0.0;
      for (int v = 0; v < builder.corners; ++v) {
        box[d] = std::min(box[d], c[3 * v + d]);
        box[3 + d] = std::max(box[3 + d], c[3 * v + d]);
        sum += c[3 * v + d];
      }
      builder.centroids[3 * i + d] = sum / builder.corners;
    }
    builder.order[i] = static_cast<std::uint32_t>(i);
  });
  builder.build_binary_tree(static_cast<std::uint32_t>(count), thread_count);
  choose_frame(tree, builder.binary[0]);
  // Every corner's z exactly 0 (not a NaN that the boxes pass over): the
  // frame's origin is then 0 in z, and so is every corner in the frame.
  tree.planar = tree.bounds_usable && tree.corners_per_primitive == 2;
  for (std::size_t k = 2; tree.planar && k < primitives.corners.size(); k += 3) {
    tree.planar = primitives.corners[k] == 0.0;
  }
  tree.inner_nodes.reserve(count / (kWidth * (kWidth - 1)) + 1);
  builder.tree_order.reserve(count);
  builder.leaf_begins.reserve(count / kWidth + 1);
  builder.leaf_firsts.reserve(count / kWidth + 1);
  tree.root = builder.build_wide(0);
  tree.leaves.resize(builder.leaf_begins.size());
  builder.fit_all(thread_count);

  tree.corners.resize(primitives.corners.size());
  if (tree.corners_per_primitive == 3) tree.plain_reach_squared.resize(count);
  each_primitive([&](std::size_t i) {
    double* c = &tree.corners[i * builder.values];
    std::copy_n(builder.input_corners(builder.tree_order[i]), builder.values, c);
    if (tree.corners_per_primitive == 3) {
      tree.plain_reach_squared[i] = triangle_plain_reach_squared(c, c + 3, c + 6);
    }
  });
  if (!primitives.element_keys.empty()) {
    tree.element_keys.resize(3 * count);
    each_primitive([&](std::size_t i) {
      std::copy_n(&primitives.element_keys[3 * static_cast<std::size_t>(builder.tree_order[i])], 3,
                  &tree.element_keys[3 * i]);
    });
  }
  tree.source = std::move(builder.tree_order);
  return tree;
}


WideTree build_wide_tree_along_curve(const SurfacePrimitives& primitives, int thread_count) {
  WideTree tree;
  tree.corners_per_primitive = primitives.corners_per_primitive;
  const std::size_t count = primitives.count();
  if (count == 0) return tree;
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("too many primitives for the wide tree");
  }
  // Handing runs to threads costs more than a small tree takes to build;
  // such a tree is one subtree (below).
  constexpr std::size_t kSmallestShared = 8192;
  const bool shared = count >= kSmallestShared;
  if (!shared) thread_count = 1;
  const int corners = primitives.corners_per_primitive;
  const std::size_t values = primitives.values_per_primitive();
  constexpr std::size_t kPrimitivesPerRun = 2048;
  const std::size_t runs = (count + kPrimitivesPerRun - 1) / kPrimitivesPerRun;
  const auto run_end = [&](std::size_t run) {
    return std::min(count, (run + 1) * kPrimitivesPerRun);
  };

  // The corners' box (the build's root box: min and max pass over NaNs as
  // its boxes do) and whether every z is 0, run by run, then together.
  std::vector<double> run_boxes(6 * runs);
  std::vector<char> run_flat(runs);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    double* box = &run_boxes[6 * run];
    for (int d = 0; d < 3; ++d) {
      box[d] = kInfinity;
      box[3 + d] = -kInfinity;
    }
    bool flat = true;
    const std::size_t end = run_end(run) * values;
    for (std::size_t k = run * kPrimitivesPerRun * values; k < end; k += 3) {
      for (int d = 0; d < 3; ++d) {
        box[d] = std::min(box[d], primitives.corners[k + d]);
        box[3 + d] = std::max(box[3 + d], primitives.corners[k + d]);
      }
      flat = flat && primitives.corners[k + 2] == 0.0;
    }
    run_flat[run] = flat;
    return true;
  });
  BinaryNode root{};
  for (int d = 0; d < 3; ++d) {
    root.lower[d] = kInfinity;
    root.upper[d] = -kInfinity;
  }
  bool flat = true;
  for (std::size_t run = 0; run < runs; ++run) {
    for (int d = 0; d < 3; ++d) {
      root.lower[d] = std::min(root.lower[d], run_boxes[6 * run + d]);
      root.upper[d] = std::max(root.upper[d], run_boxes[6 * run + 3 + d]);
    }
    flat = flat && run_flat[run] != 0;
  }
  choose_frame(tree, root);
  tree.planar = tree.bounds_usable && corners == 2 && flat;

  // The order: each centroid's cell of 2^10 along each axis of the box (the
  // longest axis's cell size on every axis), cells along a Morton curve, a
  // cell's primitives in input order: the key beside the primitive's index,
  // distinct numbers, spread by the key's top ten bits and each such bucket
  // sorted on the threads.
  const int axes = flat ? 2 : 3;
  double extent = 0.0;
  for (int d = 0; d < axes; ++d) extent = std::max(extent, root.upper[d] - root.lower[d]);
  const double cell_scale = extent > 0.0 && extent < kInfinity ? 1024.0 / extent : 0.0;
  std::vector<std::uint64_t> keyed(count), sorted(count);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    for (std::size_t i = run * kPrimitivesPerRun; i < run_end(run); ++i) {
      const double* c = &primitives.corners[i * values];
      std::uint32_t cell[3] = {0, 0, 0};
      for (int d = 0; d < axes; ++d) {
        double sum = 0.0;
        for (int v = 0; v < corners; ++v) sum += c[3 * v + d];
        cell[d] = grid_cell(sum / corners, root.lower[d], cell_scale, 1023.0);
      }
      keyed[i] = static_cast<std::uint64_t>(morton_key(cell, axes)) << 32 | i;
    }
    return true;
  });
  constexpr std::size_t kBuckets = 1024;
  const int bucket_shift = 32 + 10 * axes - 10;
  std::vector<std::uint32_t> bucket_starts(kBuckets + 1, 0);
  for (std::uint64_t k : keyed) ++bucket_starts[(k >> bucket_shift) + 1];
  for (std::size_t b = 0; b < kBuckets; ++b) bucket_starts[b + 1] += bucket_starts[b];
  {
    std::vector<std::uint32_t> next(bucket_starts.begin(), bucket_starts.end() - 1);
    for (std::uint64_t k : keyed) sorted[next[k >> bucket_shift]++] = k;
  }
  keyed.swap(sorted);
  std::vector<std::uint64_t>().swap(sorted);
  // Runs of whole buckets, about kPrimitivesPerRun primitives each.
  std::vector<std::size_t> run_buckets{0};
  for (std::size_t b = 0; b < kBuckets; ++b) {
    if (bucket_starts[b + 1] - bucket_starts[run_buckets.back()] >= kPrimitivesPerRun) {
      run_buckets.push_back(b + 1);
    }
  }
  if (run_buckets.back() != kBuckets) run_buckets.push_back(kBuckets);
  for_each_run(thread_count, run_buckets.size() - 1, 1, [&](std::size_t run) {
    for (std::size_t b = run_buckets[run]; b < run_buckets[run + 1]; ++b) {
      std::sort(keyed.begin() + bucket_starts[b], keyed.begin() + bucket_starts[b + 1]);
    }
    return true;
  });

  // The fits read the primitives through the order, as the other build's
  // do; the leaves' runs copy them into the tree's order.
  tree.corners.resize(primitives.corners.size());
  if (corners == 3) tree.plain_reach_squared.resize(count);
  const bool keys = !primitives.element_keys.empty();
  if (keys) tree.element_keys.resize(3 * count);
  Builder builder{primitives, tree, corners, values, {}, {}, {}, {}, {}, {}, {}, {}};
  builder.order.resize(count);

  // The tree: above subtrees of at most kSubtreePrimitives a binary tree
  // by the keys' bits, split here; each subtree's binary tree, down to
  // leaves of at most eight, its boxes and its nodes of eight slots on the
  // threads; then the nodes above the subtrees, opened with each subtree
  // whole in a slot (which leaves some of them fewer slots: a tree built on
  // one thread is one subtree). The subtrees are the same for every thread
  // count.
  constexpr std::uint32_t kSubtreePrimitives = 2048;
  const auto primitive_count = static_cast<std::uint32_t>(count);
  std::vector<CurveNode> top;
  std::vector<CurveRange> ranges;
  if (shared && primitive_count > kSubtreePrimitives) {
    split_along_curve(keyed, {0, primitive_count, 0}, kSubtreePrimitives, &top, &ranges);
  } else {
    ranges.push_back({0, primitive_count, 0});
  }
  std::vector<CurveSubtree> subtrees(ranges.size());
  for_each_run(thread_count, subtrees.size(), 1, [&](std::size_t k) {
    CurveSubtree& subtree = subtrees[k];
    for (std::uint32_t i = ranges[k].begin; i < ranges[k].end; ++i) {
      builder.order[i] = static_cast<std::uint32_t>(keyed[i]);
    }
    subtree.binary.reserve(2 * ((ranges[k].end - ranges[k].begin) / kWidth) + 8);
    split_along_curve(keyed, ranges[k], kWidth, &subtree.binary, nullptr);
    curve_boxes(&subtree.binary, primitives.corners.data(), builder.order.data(), values,
                nullptr);
    subtree.layout.root = open_along_curve(subtree.binary, 0, &subtree.layout);
    return true;
  });
  std::vector<std::uint64_t>().swap(keyed);
  CurveLayout top_layout;
  if (!top.empty()) {
    std::vector<CurveNode> roots(subtrees.size());
    for (std::size_t k = 0; k < subtrees.size(); ++k) roots[k] = subtrees[k].binary[0];
    curve_boxes(&top, nullptr, nullptr, values, &roots);
    top_layout.root = open_along_curve(top, 0, &top_layout);
  }
  std::size_t inner_count = top_layout.children.size();
  std::size_t leaf_count = 0;
  for (CurveSubtree& subtree : subtrees) {
    subtree.first_inner = inner_count;
    subtree.first_leaf = leaf_count;
    inner_count += subtree.layout.children.size();
    leaf_count += subtree.layout.leaf_nodes.size();
  }
  // Node and leaf indices fit 32 bits: fewer than 2 * 2^31 / kWidth.
  const auto top_ref = [&](std::int32_t local) {
    if (local >= 0) return local;
    const CurveNode& leaf = top[top_layout.leaf_nodes[static_cast<std::size_t>(~local)]];
    const CurveSubtree& subtree = subtrees[static_cast<std::size_t>(leaf.subtree)];
    return subtree.ref(subtree.layout.root);
  };
  tree.root = top.empty() ? subtrees[0].ref(subtrees[0].layout.root) : top_ref(top_layout.root);
  tree.inner_nodes.resize(inner_count);
  tree.leaves.resize(leaf_count);

  // The nodes written and their bounds fitted, the nodes above the subtrees
  // a run and each subtree a run. A slot over more than kBoxedSlot
  // primitives takes the coordinate axes and its binary node's box (the
  // frame keeps the order of coordinates: the box of the corners' frame
  // coordinates); every other slot, and every leaf, is fitted as the other
  // build fits it.
  constexpr std::uint32_t kBoxedSlot = 512;
  const auto write_nodes = [&](const CurveLayout& layout, const std::vector<CurveNode>& binary,
                               std::size_t first_inner, const auto& ref) {
    for (std::size_t n = 0; n < layout.children.size(); ++n) {
      WideTree::Inner& node = tree.inner_nodes[first_inner + n];
      node.child_count = layout.child_counts[n];
      for (std::uint32_t s = 0; s < node.child_count; ++s) {
        node.child[s] = ref(layout.children[n][s]);
        if (!tree.bounds_usable) continue;
        const CurveNode& c = binary[layout.slot_nodes[n][s]];
        if (c.end - c.begin > kBoxedSlot) {
          builder.fit_box_slot(node, static_cast<int>(s), c.lower, c.upper, c.begin, c.end);
        } else {
          BinaryNode b{};
          b.begin = c.begin;
          b.end = c.end;
          builder.fit_slot(node, static_cast<int>(s), b);
        }
      }
    }
  };
  // Each leaf's binary node, in the tree's numbering.
  std::vector<const CurveNode*> leaf_nodes(leaf_count);
  for (const CurveSubtree& subtree : subtrees) {
    for (std::size_t l = 0; l < subtree.layout.leaf_nodes.size(); ++l) {
      leaf_nodes[subtree.first_leaf + l] = &subtree.binary[subtree.layout.leaf_nodes[l]];
    }
  }
  constexpr std::size_t kLeavesPerRun = 128;
  const std::size_t leaf_runs = (leaf_count + kLeavesPerRun - 1) / kLeavesPerRun;
  for_each_run(thread_count, subtrees.size() + 1 + leaf_runs, 1, [&](std::size_t run) {
    if (run < subtrees.size()) {
      const CurveSubtree& subtree = subtrees[run];
      write_nodes(subtree.layout, subtree.binary, subtree.first_inner,
                  [&](std::int32_t local) { return subtree.ref(local); });
      return true;
    }
    if (run == subtrees.size()) {
      write_nodes(top_layout, top, 0, top_ref);
      return true;
    }
    // The leaves, with each triangle's reach, read while its corners are at
    // hand.
    const std::size_t leaf_run = run - subtrees.size() - 1;
    const std::size_t end = std::min(leaf_count, (leaf_run + 1) * kLeavesPerRun);
    for (std::size_t l = leaf_run * kLeavesPerRun; l < end; ++l) {
      WideTree::Leaf& leaf = tree.leaves[l];
      std::memset(static_cast<void*>(&leaf), 0, sizeof leaf);
      leaf.first = leaf_nodes[l]->begin;
      leaf.count = leaf_nodes[l]->end - leaf_nodes[l]->begin;
      for (std::uint32_t s = 0; s < leaf.count; ++s) {
        const std::size_t i = leaf.first + s;
        const std::uint32_t source = builder.order[i];
        double* c = &tree.corners[i * values];
        std::copy_n(builder.input_corners(source), values, c);
        if (corners == 3) tree.plain_reach_squared[i] = triangle_plain_reach_squared(c, c + 3, c + 6);
        if (keys) {
          std::copy_n(&primitives.element_keys[3 * std::size_t{source}], 3, &tree.element_keys[3 * i]);
        }
        if (tree.bounds_usable) builder.fit_primitive(leaf, static_cast<int>(s), source);
      }
    }
    return true;
  });
  tree.source = std::move(builder.order);
  return tree;
}

}  // namespace tharnwick
