// The wide tree's search (wide_tree.h): depth first, nearest slot first,
// each node's eight slots bounded at once, the primitives that survive
// measured in double, nearest bound first, by primitive_distance.h.
#include "wide_tree.h"

#include "primitive_distance.h"
#include "wide_tree_bounds.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tharnwick {
namespace {

using namespace wide_tree_bounds;

#ifdef THARNWICK_WIDE_TREE_SSE2
constexpr WideTreeTarget kBestTarget = WideTreeTarget::sse2;
#else
constexpr WideTreeTarget kBestTarget = WideTreeTarget::scalar;
#endif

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
  q->allowance = above_in_range(kAllowancePerUnit * l1 + kUnderflowAllowance);
  q->point_allowance = above_in_range(kPointAllowancePerUnit * l1 + kUnderflowAllowance);
  return true;
}

// What a bound must exceed for its slot to be passed over, with best the
// best squared distance so far (see kRelativeSlack).
float prune_threshold(const WideTree& tree, double best) {
  if (!(best >= 0.0)) return -1.0f;  // nothing has a squared distance below 0
  const double distance =
      std::sqrt(best) * tree.frame_scale * (1.0 + kRelativeSlack) + kAbsoluteSlack;
  return above_in_range(distance * distance * (1.0 + kFloatSlack));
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
  // The primitive measured before the walk (the hint), or -1: measuring it
  // again could change nothing.
  std::int64_t measured_first = -1;
  WideTreeVisits* visits = nullptr;

  void measure(std::size_t primitive) {
    if (visits) ++visits->exact_distances;
    const double d = squared_distance_to_primitive(tree, point, primitive);
    // Of primitives exactly as near, the one whose corners come first: the
    // same choice whatever else the tree holds (another rank's tree too).
    if (d < best ||
        (d == best && (found < 0 || primitive_corners_precede(
                                        tree, primitive, static_cast<std::size_t>(found))))) {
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
    // Nothing at least as far as the threshold can lower it: the new
    // threshold would exceed upper^2.
    if (!(upper < upper_seen) || !(upper * upper < static_cast<double>(threshold))) return;
    upper_seen = upper;
    const double distance = upper * (1.0 + kRelativeSlack) + kAbsoluteSlack;
    threshold = std::min(threshold, above_in_range(distance * distance * (1.0 + kFloatSlack)));
  }
  // A corner at corner_squared from the rounded point (float, frame units):
  // the point's rounding and the corner's allowance cover both.
  void tighten_by_corner(float corner_squared) {
    if (!(corner_squared < corner_seen) || !(corner_squared < threshold)) return;
    corner_seen = corner_squared;
    tighten(std::sqrt(static_cast<double>(corner_squared)) * (1.0 + 0x1p-20) +
            static_cast<double>(q.point_allowance) + kCornerAllowance);
  }

  // The bounds of an inner node's children or of a leaf's primitives, the
  // mask of the slots that may hold something nearer, and the nearest of
  // them (kWidth: none).
  template <class V, bool kPlanar>
  unsigned bound_slots(std::int32_t ref, float bounds[kWidth], int* nearest) {
    unsigned used;
    float key = kFloatInfinity;
    if (ref >= 0) {
      const WideTree::Inner& node = tree.inner_nodes[static_cast<std::size_t>(ref)];
      used = (1u << node.child_count) - 1u;
      if (visits) ++visits->inner_steps;
      if (bounded) {
        float corner_squared;
        used &= inner_bounds<V, kPlanar>(node, q, threshold, bounds, &key, &corner_squared);
        tighten_by_corner(corner_squared);
      }
    } else {
      const WideTree::Leaf& leaf = tree.leaves[static_cast<std::size_t>(~ref)];
      used = (1u << leaf.count) - 1u;
      if (visits) ++visits->leaf_steps;
      if (bounded) {
        float upper;
        used &= kPlanar ? leaf_bounds<V, 2, true>(leaf, q, threshold, bounds, &key, &upper)
                : tree.corners_per_primitive == 2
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

template <class V, bool kPlanar>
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
    unsigned mask = search.template bound_slots<V, kPlanar>(ref, bounds, &nearest);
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
      const std::int64_t first_slot = search.measured_first - static_cast<std::int64_t>(leaf.first);
      if (first_slot >= 0 && first_slot < kWidth) mask &= ~(1u << first_slot);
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
              std::int64_t hint, std::int64_t* nearest, WideTreeVisits* visits) {
  if (nearest) *nearest = -1;
  if (tree.leaves.empty()) return kInfinity;
  const std::size_t primitive_count =
      tree.corners.size() / (3 * static_cast<std::size_t>(tree.corners_per_primitive));
  Search state{tree, point, bound_squared, -1, false, kFloatInfinity, FrameQuery{}};
  state.visits = visits;
  if (hint >= 0 && static_cast<std::size_t>(hint) < primitive_count) {
    state.measure(static_cast<std::size_t>(hint));
    state.measured_first = hint;
  }
  state.bounded = tree.bounds_usable && frame_query(tree, point, &state.q);
  if (state.bounded) state.threshold = prune_threshold(tree, state.best);
  // A planar tree's query in its plane takes the bounds in the plane alone.
  if (state.bounded && tree.planar && state.q.point[2] == 0.0f) {
    depth_first<V, true>(state);
  } else {
    depth_first<V, false>(state);
  }
  if (nearest) *nearest = state.found;
  return state.found >= 0 ? state.best : kInfinity;
}

}  // namespace

bool primitive_corners_precede(const WideTree& tree, std::size_t a, std::size_t b) {
  const std::size_t values = 3 * static_cast<std::size_t>(tree.corners_per_primitive);
  const double* ca = &tree.corners[a * values];
  const double* cb = &tree.corners[b * values];
  if (corners_precede(ca, cb, values)) return true;
  if (tree.element_keys.empty() || corners_precede(cb, ca, values)) return false;
  return corners_precede(&tree.element_keys[3 * a], &tree.element_keys[3 * b], 3);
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
                                std::int64_t* nearest, WideTreeTarget target) {
  return closest_squared_distance_counting(tree, point, bound_squared, hint, nearest, nullptr,
                                           target);
}

double closest_squared_distance_counting(const WideTree& tree, const double point[3],
                                         double bound_squared, std::int64_t hint,
                                         std::int64_t* nearest, WideTreeVisits* visits,
                                         WideTreeTarget target) {
  if (target == WideTreeTarget::automatic) target = kBestTarget;
#ifdef THARNWICK_WIDE_TREE_SSE2
  if (target == WideTreeTarget::sse2) {
    return search<Sse2Lanes>(tree, point, bound_squared, hint, nearest, visits);
  }
#endif
  return search<ScalarLanes>(tree, point, bound_squared, hint, nearest, visits);
}

bool wide_tree_target_available(WideTreeTarget target) {
#ifndef THARNWICK_WIDE_TREE_SSE2
  if (target == WideTreeTarget::sse2) return false;
#endif
  (void)target;
  return true;
}

}  // namespace tharnwick
