// The 8-wide search structure (wide_tree.h).
//
// Why every single-precision bound is a lower bound (u = 2^-24): the frame
// is an exact similarity (a power-of-two scale), so distances compare in it
// as in the caller's unit. Limits computed in double from the frame's
// corners are widened by far more than their rounding, then rounded
// outwards to float. A dot product of a float axis with the query point,
// rounded to float and taken from the point rounded to float, errs by at
// most 4u |p|_1; every gap has kAllowancePerUnit (|p|_1 + frame_reach + 4)
// taken off first, after which only relative rounding remains, below
// kFloatSlack. Near-orthonormal axes (within 2^-20, Gershgorin) shrink a
// sum of squared gaps by less than kFloatSlack too.
//
// A primitive's bound is its distance from the rounded point to the
// primitive with float corners, less edge_allowance (how far those corners
// moved, and the float arithmetic's error on that distance) and the
// point's allowance. For a triangle that distance is the nearest edge's
// only where the query provably lies beyond an edge's side plane by more
// than the side test's rounding and than the side normal's tilt out of the
// plane can account for, which puts the closest point on the boundary;
// otherwise the bound is the distance to the slab around the triangle's
// plane.
#include "wide_tree.h"

#include "parallel_runs.h"
#include "primitive_distance.h"
#include "vector3.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define THARNWICK_WIDE_TREE_SSE2 1
#include <emmintrin.h>
#endif

namespace tharnwick {
namespace {

constexpr int kWidth = WideTree::kWidth;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();

// Query points farther than this from the surface's centre (frame units)
// are searched without bounds: float gaps there would be too coarse.
constexpr double kFrameLimit = 0x1p40;
// Coordinates the frame serves (see choose_frame).
constexpr double kLargestCoordinate = 0x1p500;
constexpr double kSmallestExtent = 0x1p-500;

// A slot is passed over only when its bound exceeds
// ((1 + kRelativeSlack) d + kAbsoluteSlack)^2 (1 + kFloatSlack), d the best
// distance in frame units: the relative slack covers the rounding of a
// primitive's distance and of this threshold in double, the absolute one
// (far above 2^-52 of the surface's size) the rounding of distances near
// zero, and kFloatSlack the relative rounding of the float bounds (a few
// tens of u).
constexpr double kRelativeSlack = 0x1p-30;
constexpr double kAbsoluteSlack = 0x1p-40;
constexpr double kFloatSlack = 0x1p-16;
// The point's allowance per unit of |p|_1 + frame_reach + 4: 16 u.
constexpr double kAllowancePerUnit = 0x1p-20;
// Limits computed in double are widened by this much (frame units).
constexpr double kLimitMargin = 0x1p-40;
// The float distance to an edge errs by less than 18 u of itself and 16 u
// of the edge's length; these allow 64 u of each.
constexpr float kEdgeShrink = 1.0f - 0x1p-18f;
constexpr float kEdgeGrow = 1.0f + 0x1p-18f;
constexpr double kEdgeAllowancePerLength = 0x1p-18;
// Axes farther than this from orthonormal fall back to the coordinate axes.
constexpr double kAxisTolerance = 0x1p-20;
// Edges shorter than this (squared, frame units) are measured as their
// first corner, their length added to the allowance.
constexpr double kShortestEdgeSquared = 0x1p-100;

// The next float below f, which is a number above -FLT_MAX (the library's
// nextafter is a call, and this runs at every threshold).
inline float step_down(float f) {
  if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = f > 0.0f ? bits - 1u : bits + 1u;
  std::memcpy(&f, &bits, sizeof bits);
  return f;
}

// The largest float not above x, then one step lower: room for the rounding
// of x itself. Values beyond the float range go to the nearest end.
float below(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  if (x > FLT_MAX) return step_down(FLT_MAX);
  if (!(x >= -FLT_MAX)) return -kFloatInfinity;
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = f == -FLT_MAX ? -kFloatInfinity : step_down(f);
  return f == -FLT_MAX || f == -kFloatInfinity ? -kFloatInfinity : step_down(f);
}
float above(double x) { return -below(-x); }

// ---- Lanes: the few float operations the bounds need, 1 or 4 at a time ----

struct ScalarLanes {
  static constexpr int kLanes = 1;
  using F = float;
  using M = bool;
  static F load(const float* p) { return *p; }
  static F set(float x) { return x; }
  static F add(F a, F b) { return a + b; }
  static F sub(F a, F b) { return a - b; }
  static F mul(F a, F b) { return a * b; }
  static F max(F a, F b) { return a > b ? a : b; }
  static F min(F a, F b) { return a < b ? a : b; }
  static F abs(F a) { return std::fabs(a); }
  static F sqrt(F a) { return std::sqrt(a); }
  static M greater(F a, F b) { return a > b; }
  static M either(M a, M b) { return a || b; }
  static F select(M m, F a, F b) { return m ? a : b; }
  static void store(float* p, F a) { *p = a; }
  static M at_most(F a, F b) { return a <= b; }
  static M both(M a, M b) { return a && b; }
  static M lanes_below(int n) { return n > 0; }  // lane i: i < n
  static unsigned bits(M m) { return m ? 1u : 0u; }
  // The float whose bits are those of x (not negative) with lane s + i in
  // the lowest three.
  static F with_slots(F x, int s) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    b = (b & ~7u) | static_cast<std::uint32_t>(s);
    std::memcpy(&x, &b, sizeof b);
    return x;
  }
  static float smallest(F a) { return a; }
};

#ifdef THARNWICK_WIDE_TREE_SSE2
struct Sse2Lanes {
  static constexpr int kLanes = 4;
  using F = __m128;
  using M = __m128;
  static F load(const float* p) { return _mm_loadu_ps(p); }
  static F set(float x) { return _mm_set1_ps(x); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F max(F a, F b) { return _mm_max_ps(a, b); }
  static F min(F a, F b) { return _mm_min_ps(a, b); }
  static F abs(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  static F sqrt(F a) { return _mm_sqrt_ps(a); }
  static M greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static M either(M a, M b) { return _mm_or_ps(a, b); }
  static F select(M m, F a, F b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
  static void store(float* p, F a) { _mm_storeu_ps(p, a); }
  static M at_most(F a, F b) { return _mm_cmple_ps(a, b); }
  static M both(M a, M b) { return _mm_and_ps(a, b); }
  static M lanes_below(int n) {
    return _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n)));
  }
  static unsigned bits(M m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
  static F with_slots(F x, int s) {
    return _mm_or_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(~7))),
                     _mm_castsi128_ps(_mm_setr_epi32(s, s + 1, s + 2, s + 3)));
  }
  static float smallest(F a) {
    const F pairs = _mm_min_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_min_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2))));
  }
};
#endif

// The query point as the bounds take it.
struct FrameQuery {
  float point[3];   // frame coordinates, rounded to nearest
  float allowance;  // taken off every gap first
};

template <class V>
typename V::F dot3(const float* const axis[3], int s, const typename V::F p[3]) {
  return V::add(V::add(V::mul(V::load(axis[0] + s), p[0]), V::mul(V::load(axis[1] + s), p[1])),
                V::mul(V::load(axis[2] + s), p[2]));
}

// The end of each kernel's step: the bounds stored, the used slots whose
// bound is at most the threshold added to mask, and the nearest of them
// kept as a key, the bound's float bits above the slot (a bound rounded
// down; non-negative floats order as their bits, so the smallest key is the
// nearest slot, ties to the lower).
template <class V>
void finish_step(typename V::F bound, typename V::F limit, int s, int used, float bounds[kWidth],
                 unsigned& mask, typename V::F& nearest) {
  const typename V::M survives = V::both(V::at_most(bound, limit), V::lanes_below(used - s));
  V::store(bounds + s, bound);
  mask |= V::bits(survives) << s;
  const typename V::F key = V::with_slots(V::min(bound, V::set(FLT_MAX)), s);
  nearest = V::min(nearest, V::select(survives, key, V::set(kFloatInfinity)));
}

// The nearest survivor's slot from a kernel's key; kWidth when none.
inline int slot_of_key(float key) {
  if (!(key < kFloatInfinity)) return kWidth;
  std::uint32_t bits;
  std::memcpy(&bits, &key, sizeof bits);
  return static_cast<int>(bits & 7u);
}

// Bounds of the squared distance to each child slot into bounds[], the
// mask of those at most threshold, and the nearest survivor's key.
template <class V>
unsigned inner_bounds(const WideTree::Inner& node, const FrameQuery& q, float threshold,
                      float bounds[kWidth], float* nearest_key, float* corner_squared) {
  using F = typename V::F;
  const F zero = V::set(0.0f), allowance = V::set(q.allowance), limit = V::set(threshold);
  const F p[3] = {V::set(q.point[0]), V::set(q.point[1]), V::set(q.point[2])};
  unsigned mask = 0;
  F nearest = V::set(kFloatInfinity), nearest_corner = V::set(kFloatInfinity);
  for (int s = 0; s < kWidth; s += V::kLanes) {
    F squared = zero;
    for (int d = 0; d < 3; ++d) {
      const F offset = V::sub(p[d], V::load(node.corner[d] + s));
      squared = V::add(squared, V::mul(offset, offset));
    }
    nearest_corner = V::min(
        nearest_corner,
        V::select(V::lanes_below(static_cast<int>(node.child_count) - s), squared,
                  V::set(kFloatInfinity)));
    F sum = zero;
    for (int k = 0; k < 3; ++k) {
      const float* const axis[3] = {node.axis[k][0], node.axis[k][1], node.axis[k][2]};
      const F height = dot3<V>(axis, s, p);
      const F outside = V::max(V::sub(height, V::load(node.high[k] + s)),
                               V::sub(V::load(node.low[k] + s), height));
      const F gap = V::max(V::sub(outside, allowance), zero);
      sum = V::add(sum, V::mul(gap, gap));
    }
    finish_step<V>(sum, limit, s, static_cast<int>(node.child_count), bounds, mask, nearest);
  }
  *nearest_key = V::smallest(nearest);
  *corner_squared = V::smallest(nearest_corner);
  return mask;
}

// Bounds of the squared distance to each primitive of a leaf.
template <class V, int kCorners>
unsigned leaf_bounds(const WideTree::Leaf& leaf, const FrameQuery& q, float threshold,
                     float bounds[kWidth], float* nearest_key, float* upper_distance) {
  using F = typename V::F;
  constexpr int kEdges = kCorners == 2 ? 1 : 3;
  const F zero = V::set(0.0f), one = V::set(1.0f), allowance = V::set(q.allowance),
          limit = V::set(threshold);
  const F p[3] = {V::set(q.point[0]), V::set(q.point[1]), V::set(q.point[2])};
  unsigned mask = 0;
  F nearest_so_far = V::set(kFloatInfinity), nearest_upper = V::set(kFloatInfinity);
  for (int s = 0; s < kWidth; s += V::kLanes) {
    F corner[kCorners][3], to_point[kCorners][3];
    for (int c = 0; c < kCorners; ++c) {
      for (int d = 0; d < 3; ++d) {
        corner[c][d] = V::load(leaf.corner[c][d] + s);
        to_point[c][d] = V::sub(p[d], corner[c][d]);
      }
    }
    F nearest = V::set(kFloatInfinity);
    F side[kEdges];
    for (int e = 0; e < kEdges; ++e) {
      const int start = e, end = (e + 1) % kCorners;
      F edge[3];
      for (int d = 0; d < 3; ++d) edge[d] = V::sub(corner[end][d], corner[start][d]);
      const F* w = to_point[start];
      const F along = V::add(V::add(V::mul(w[0], edge[0]), V::mul(w[1], edge[1])),
                             V::mul(w[2], edge[2]));
      const F t = V::min(V::max(V::mul(along, V::load(leaf.edge_scale[e] + s)), zero), one);
      F squared = zero;
      for (int d = 0; d < 3; ++d) {
        const F offset = V::sub(w[d], V::mul(t, edge[d]));
        squared = V::add(squared, V::mul(offset, offset));
      }
      nearest = V::min(nearest, squared);
      if (kCorners == 3) {
        const float* const normal[3] = {leaf.side_normal[e][0], leaf.side_normal[e][1],
                                        leaf.side_normal[e][2]};
        side[e] = dot3<V>(normal, s, w);
      }
    }
    // The nearest edge's distance, less and plus what its rounding allows:
    // the boundary bounds the primitive's distance from above too.
    const F root = V::sqrt(nearest);
    const F edge_slack = V::add(V::load(leaf.edge_allowance + s), allowance);
    const F edge_gap = V::max(V::sub(V::mul(root, V::set(kEdgeShrink)), edge_slack), zero);
    nearest_upper = V::min(
        nearest_upper,
        V::select(V::lanes_below(static_cast<int>(leaf.count) - s),
                  V::add(V::mul(root, V::set(kEdgeGrow)), edge_slack), V::set(kFloatInfinity)));
    F bound = V::mul(edge_gap, edge_gap);
    if (kCorners == 3) {
      const float* const normal[3] = {leaf.normal[0], leaf.normal[1], leaf.normal[2]};
      const F height = dot3<V>(normal, s, p);
      const F outside = V::max(V::sub(height, V::load(leaf.plane_high + s)),
                               V::sub(V::load(leaf.plane_low + s), height));
      const F plane_gap = V::max(V::sub(outside, allowance), zero);
      const F plane = V::mul(plane_gap, plane_gap);
      const F reach = V::add(V::abs(to_point[0][0]),
                             V::add(V::abs(to_point[0][1]), V::abs(to_point[0][2])));
      const F beyond = V::add(V::add(V::load(leaf.side_margin + s), allowance),
                              V::mul(V::load(leaf.side_slope + s), reach));
      const auto on_boundary = V::either(V::greater(side[0], beyond),
                                         V::either(V::greater(side[1], beyond),
                                                   V::greater(side[2], beyond)));
      bound = V::select(on_boundary, V::max(bound, plane), plane);
    }
    finish_step<V>(bound, limit, s, static_cast<int>(leaf.count), bounds, mask, nearest_so_far);
  }
  *nearest_key = V::smallest(nearest_so_far);
  *upper_distance = V::smallest(nearest_upper);
  return mask;
}

#ifdef THARNWICK_WIDE_TREE_SSE2
constexpr WideTreeTarget kBestTarget = WideTreeTarget::sse2;
#else
constexpr WideTreeTarget kBestTarget = WideTreeTarget::scalar;
#endif

std::atomic<int> chosen_target{static_cast<int>(kBestTarget)};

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
      std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                       [&](std::uint32_t a, std::uint32_t b) {
                         return centroids[3 * static_cast<std::size_t>(a) + axis] <
                                centroids[3 * static_cast<std::size_t>(b) + axis];
                       });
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

  // The fits run on threads, each keeping its own largest limit; the
  // largest of those is the tree's whatever the thread count.
  static void note_reach(double& reach, float a, float b) {
    reach = std::max({reach, std::abs(static_cast<double>(a)), std::abs(static_cast<double>(b))});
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
  void fit_slot(WideTree::Inner& node, int s, const BinaryNode& b, double& reach) const {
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
      note_reach(reach, node.low[k][s], node.high[k][s]);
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

  // Slot s of a leaf: tree primitive `primitive`, input primitive `source`.
  void fit_primitive(WideTree::Leaf& leaf, int s, std::uint32_t source, double& reach) const {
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
    note_reach(reach, leaf.plane_low[s], leaf.plane_high[s]);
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
    int count = 0;
    slots[count++] = top.left;
    slots[count++] = top.right;
    while (count < kWidth) {
      int widest = -1;
      double widest_size = -1.0;
      for (int s = 0; s < count; ++s) {
        const BinaryNode& b = binary[slots[s]];
        if (is_leaf(b)) continue;
        const double size =
            (b.upper[0] - b.lower[0]) + (b.upper[1] - b.lower[1]) + (b.upper[2] - b.lower[2]);
        if (size > widest_size) {
          widest_size = size;
          widest = s;
        }
      }
      if (widest < 0) break;
      const BinaryNode& b = binary[slots[widest]];
      slots[widest] = b.left;
      slots[count++] = b.right;
    }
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
  // fields, so the fits run in fixed runs on threads.
  void fit_all(int thread_count) {
    constexpr std::size_t kNodesPerRun = 256;
    const std::size_t inner_runs = (tree.inner_nodes.size() + kNodesPerRun - 1) / kNodesPerRun;
    const std::size_t leaf_runs = (tree.leaves.size() + kNodesPerRun - 1) / kNodesPerRun;
    std::vector<double> reach(inner_runs + leaf_runs, 0.0);
    for_each_run(thread_count, inner_runs + leaf_runs, 4, [&](std::size_t run) {
      if (run < inner_runs) {
        if (!tree.bounds_usable) return true;
        const std::size_t end = std::min(tree.inner_nodes.size(), (run + 1) * kNodesPerRun);
        for (std::size_t n = run * kNodesPerRun; n < end; ++n) {
          WideTree::Inner& node = tree.inner_nodes[n];
          for (std::uint32_t s = 0; s < node.child_count; ++s) {
            fit_slot(node, static_cast<int>(s), binary[inner_slots[n][s]], reach[run]);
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
            fit_primitive(leaf, static_cast<int>(s), order[leaf_begins[l] + s], reach[run]);
          }
        }
      }
      return true;
    });
    for (double r : reach) tree.frame_reach = std::max(tree.frame_reach, r);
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

// ---- Searching ----

// The query in frame units; false where no bound can serve it.
bool frame_query(const WideTree& tree, const double point[3], FrameQuery* q) {
  double l1 = 0.0;
  for (int d = 0; d < 3; ++d) {
    const double x = (point[d] - tree.frame_origin[d]) * tree.frame_scale;
    if (!(std::abs(x) <= kFrameLimit)) return false;  // far, or not a number
    q->point[d] = static_cast<float>(x);
    l1 += std::abs(static_cast<double>(q->point[d]));
  }
  q->allowance = above(kAllowancePerUnit * (l1 + tree.frame_reach + 4.0));
  return true;
}

// What a bound must exceed for its slot to be passed over, with best the
// best squared distance so far (see kRelativeSlack).
float prune_threshold(const WideTree& tree, double best) {
  if (!(best >= 0.0)) return -1.0f;  // nothing has a squared distance below 0
  const double distance =
      std::sqrt(best) * tree.frame_scale * (1.0 + kRelativeSlack) + kAbsoluteSlack;
  return above(distance * distance * (1.0 + kFloatSlack));
}

inline int lowest_bit(unsigned mask) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctz(mask);
#else
  int bit = 0;
  while (!((mask >> bit) & 1u)) ++bit;
  return bit;
#endif
}

// A query's progress: the best distance so far and the bound a slot must
// meet to be searched.
struct Search {
  const WideTree& tree;
  const double* point;
  double best;
  std::int64_t found;
  bool bounded;
  float threshold;
  FrameQuery q;
  double upper_seen = kInfinity;
  float corner_seen = kFloatInfinity;

  void measure(std::size_t primitive) {
    const double d = squared_distance_to_primitive(tree, point, primitive);
    if (d < best || (d == best && found < 0)) {
      if (bounded && d < best) threshold = std::min(threshold, prune_threshold(tree, d));
      best = d;
      found = static_cast<std::int64_t>(primitive);
    }
  }

  // An upper bound (frame units) of the true distance to some primitive
  // prunes as a measured distance does: the threshold's slacks far exceed
  // the rounding of both. Bounds from float arithmetic come grown by 2^-20
  // for their own rounding.
  void tighten(double upper) {
    if (!(upper < upper_seen)) return;
    upper_seen = upper;
    const double distance = upper * (1.0 + kRelativeSlack) + kAbsoluteSlack;
    threshold = std::min(threshold, above(distance * distance * (1.0 + kFloatSlack)));
  }
  // A corner at corner_squared from the rounded point (float, frame units):
  // the point's allowance covers the rounding of both.
  void tighten_by_corner(float corner_squared) {
    if (!(corner_squared < corner_seen)) return;
    corner_seen = corner_squared;
    tighten(std::sqrt(static_cast<double>(corner_squared)) * (1.0 + 0x1p-20) + q.allowance);
  }

  // The bounds of an inner node's children or of a leaf's primitives, the
  // mask of the slots that may hold something nearer, and the nearest of
  // them (kWidth: none).
  template <class V>
  unsigned bound_slots(std::int32_t ref, float bounds[kWidth], int* nearest) {
    unsigned used;
    float key = kFloatInfinity;
    if (ref >= 0) {
      const WideTree::Inner& node = tree.inner_nodes[static_cast<std::size_t>(ref)];
      used = (1u << node.child_count) - 1u;
      if (bounded) {
        float corner_squared;
        used &= inner_bounds<V>(node, q, threshold, bounds, &key, &corner_squared);
        tighten_by_corner(corner_squared);
      }
    } else {
      const WideTree::Leaf& leaf = tree.leaves[static_cast<std::size_t>(~ref)];
      used = (1u << leaf.count) - 1u;
      if (bounded) {
        float upper;
        used &= tree.corners_per_primitive == 2
                    ? leaf_bounds<V, 2>(leaf, q, threshold, bounds, &key, &upper)
                    : leaf_bounds<V, 3>(leaf, q, threshold, bounds, &key, &upper);
        tighten(static_cast<double>(upper) * (1.0 + 0x1p-20));
        // The survivors against the tightened threshold.
        for (unsigned rest = used; rest != 0; rest &= rest - 1) {
          const int s = lowest_bit(rest);
          if (!(bounds[s] <= threshold)) used &= ~(1u << s);
        }
      }
    }
    *nearest = bounded ? slot_of_key(key) : (used != 0 ? lowest_bit(used) : kWidth);
    return used;
  }
};

// A slot waiting to be searched: a node, ref as WideTree::Inner::child.
struct Entry {
  float bound;
  std::int32_t ref;
};

// Depth first, nearest child first, on a stack that the tree's depth bounds:
// a node pushes at most kWidth entries and takes one, and the median split
// keeps the depth within 32 for up to 2^31 primitives.
constexpr int kStackSize = 40 * kWidth + 1;

// A primitive whose bound met the threshold, not yet measured.
struct Candidate {
  float bound;
  std::uint32_t primitive;
};
constexpr int kCandidates = 64;

// Measures the candidates nearest first, each while its bound still meets
// the threshold, and empties the list. Those the threshold has passed by
// are dropped first; both steps without data-dependent jumps.
void measure_pending(Search& search, Candidate candidates[kCandidates], int& pending) {
  int kept = 0;
  for (int i = 0; i < pending; ++i) {
    candidates[kept] = candidates[i];
    kept += static_cast<int>(candidates[i].bound <= search.threshold);
  }
  while (kept > 0) {
    int nearest = 0;
    float nearest_bound = candidates[0].bound;
    for (int i = 1; i < kept; ++i) {
      const bool closer = candidates[i].bound < nearest_bound;
      nearest = closer ? i : nearest;
      nearest_bound = closer ? candidates[i].bound : nearest_bound;
    }
    const Candidate candidate = candidates[nearest];
    candidates[nearest] = candidates[--kept];
    if (!(candidate.bound <= search.threshold)) break;  // nor can any other
    search.measure(candidate.primitive);
  }
  pending = 0;
}

template <class V>
void depth_first(Search& search) {
  const WideTree& tree = search.tree;
  Entry stack[kStackSize];
  int top = 0;
  Candidate candidates[kCandidates];
  int pending = 0;
  std::int32_t ref = tree.root;
  for (;;) {
    float bounds[kWidth] = {};
    int nearest;
    unsigned mask = search.bound_slots<V>(ref, bounds, &nearest);
    if (ref >= 0) {
      // The survivors pushed without jumps, the nearest last, on top.
      const WideTree::Inner& node = tree.inner_nodes[static_cast<std::size_t>(ref)];
      for (int s = 0; s < kWidth; ++s) {
        stack[top] = Entry{bounds[s], node.child[s]};
        top += static_cast<int>(((mask >> s) & 1u) & static_cast<unsigned>(s != nearest));
      }
      if (nearest < kWidth) stack[top++] = Entry{bounds[nearest], node.child[nearest]};
    } else {
      // The leaf's bounds have tightened the threshold already; its
      // survivors wait, so that only those still in it at the end are
      // measured.
      const WideTree::Leaf& leaf = tree.leaves[static_cast<std::size_t>(~ref)];
      for (; mask != 0; mask &= mask - 1) {
        const int s = lowest_bit(mask);
        if (pending == kCandidates) measure_pending(search, candidates, pending);
        candidates[pending++] = Candidate{bounds[s], leaf.first + static_cast<std::uint32_t>(s)};
      }
    }
    while (top > 0 && !(stack[top - 1].bound <= search.threshold)) --top;
    if (top == 0) break;
    ref = stack[--top].ref;
  }
  measure_pending(search, candidates, pending);
}

template <class V>
double search(const WideTree& tree, const double point[3], double bound_squared,
              std::int64_t hint, std::int64_t* nearest) {
  if (nearest) *nearest = -1;
  if (tree.leaves.empty()) return kInfinity;
  const std::size_t primitive_count =
      tree.corners.size() / (3 * static_cast<std::size_t>(tree.corners_per_primitive));
  Search state{tree, point, bound_squared, -1, false, kFloatInfinity, FrameQuery{}};
  if (hint >= 0 && static_cast<std::size_t>(hint) < primitive_count) {
    const double d = squared_distance_to_primitive(tree, point, static_cast<std::size_t>(hint));
    if (d <= state.best) {
      state.best = d;
      state.found = hint;
    }
  }
  state.bounded = tree.bounds_usable && frame_query(tree, point, &state.q);
  if (state.bounded) state.threshold = prune_threshold(tree, state.best);
  depth_first<V>(state);
  if (nearest) *nearest = state.found;
  return state.found >= 0 ? state.best : kInfinity;
}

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
                  primitives.values_per_primitive(), {}, {}, {}, {}, {}, {}, {}};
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
  tree.source = std::move(builder.tree_order);
  return tree;
}

double squared_distance_to_primitive(const WideTree& tree, const double point[3],
                                     std::size_t primitive) {
  const double* c =
      &tree.corners[primitive * 3 * static_cast<std::size_t>(tree.corners_per_primitive)];
  return tree.corners_per_primitive == 2
             ? squared_distance_to_segment(point, c, c + 3)
             : squared_distance_to_triangle_with_reach(point, c, c + 3, c + 6,
                                                       tree.plain_reach_squared[primitive]);
}

double closest_squared_distance(const WideTree& tree, const double point[3],
                                double bound_squared, std::int64_t hint,
                                std::int64_t* nearest) {
#ifdef THARNWICK_WIDE_TREE_SSE2
  if (chosen_target.load(std::memory_order_relaxed) == static_cast<int>(WideTreeTarget::sse2)) {
    return search<Sse2Lanes>(tree, point, bound_squared, hint, nearest);
  }
#endif
  return search<ScalarLanes>(tree, point, bound_squared, hint, nearest);
}

bool force_wide_tree_target(WideTreeTarget target) {
  if (target == WideTreeTarget::automatic) target = kBestTarget;
#ifndef THARNWICK_WIDE_TREE_SSE2
  if (target == WideTreeTarget::sse2) return false;
#endif
  chosen_target.store(static_cast<int>(target), std::memory_order_relaxed);
  return true;
}

WideTreeTarget wide_tree_target() {
  return static_cast<WideTreeTarget>(chosen_target.load(std::memory_order_relaxed));
}

}  // namespace tharnwick
