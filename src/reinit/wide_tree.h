// An 8-wide bounding-volume hierarchy over the segments or triangles of an
// iso-line or iso-surface, answering closest-distance queries with the
// doubles a search of every primitive gives. Each step bounds eight
// children, or the eight primitives of a leaf, at once in single precision;
// only the primitives that survive are measured, in double precision
// (primitive_distance.h). The bounds are in wide_tree_bounds.h, the build in
// wide_tree_build.cpp, the search in wide_tree_search.cpp.
//
// A child is bounded by an oriented box that follows its patch of surface; a
// primitive by its distance computed in single precision from its corners
// rounded to float. Every bound is a lower bound of the true distance to
// everything below it with all rounding counted against it (see
// wide_tree_bounds.h), so a pruned primitive could never have been the nearest:
// the minimum is the one a search of every primitive finds, whatever the
// width, the order or the instruction set.
#ifndef THARNWICK_SRC_REINIT_WIDE_TREE_H
#define THARNWICK_SRC_REINIT_WIDE_TREE_H

#include "surface_primitives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tharnwick {

// An allocator whose new elements are left uninitialized, for records that
// are written in full later, on several threads.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Arguments>
  void construct(U* p, Arguments&&... arguments) {
    ::new (static_cast<void*>(p)) U(std::forward<Arguments>(arguments)...);
  }
};

struct WideTree {
  static constexpr int kWidth = 8;
  // Eight child slots as structure of arrays, one float vector per field,
  // in the tree's frame (below). Slot s holds every corner x below it within
  // low[k][s] <= dot(axis[k][.][s], x) <= high[k][s], k = 0, 1, 2, its axes
  // orthonormal to within 2^-20.
  struct alignas(32) Inner {
    float axis[3][3][kWidth];  // [axis][coordinate][slot]
    float low[3][kWidth];
    float high[3][kWidth];
    // A corner of a primitive below the slot, rounded to nearest: its
    // distance bounds the nearest primitive's from above.
    float corner[3][kWidth];
    std::int32_t child[kWidth];  // >= 0: inner node; < 0: leaf ~child
    std::uint32_t child_count;
  };
  // Up to eight primitives, first to first + count - 1 of the tree's order,
  // in the tree's frame, as the single-precision bound needs them: the
  // distance to the primitive with these float corners, less what rounding
  // may have taken off it.
  struct alignas(32) Leaf {
    float corner[3][3][kWidth];  // [corner][coordinate][slot], rounded to nearest
    float edge_scale[3][kWidth];  // 1 / |edge|^2 of edges 01, 12, 20; 0: too short
    float edge_allowance[kWidth];  // what the rounded corners may err by
    // Triangles: outward normals of the edges in the rounded triangle's plane,
    // and the allowances of the test that the query lies beyond an edge.
    float side_normal[3][3][kWidth];  // [edge][coordinate][slot]
    float side_margin[kWidth];        // +infinity where the test is not trusted
    float side_slope[kWidth];
    // Triangles: a slab around the plane of the triangle's own corners.
    float normal[3][kWidth];
    float plane_low[kWidth];
    float plane_high[kWidth];
    std::uint32_t first;
    std::uint32_t count;
  };
  int corners_per_primitive = 0;  // 2 for segments, 3 for triangles
  std::vector<double> corners;    // primitive after primitive in the tree's order
  std::vector<std::uint32_t> source;  // each primitive's index in the input
  std::vector<double> element_keys;   // 3 per primitive when the input has them
  // Triangles: each one's triangle_plain_reach_squared.
  std::vector<double> plain_reach_squared;
  std::vector<Inner> inner_nodes;
  std::vector<Leaf, UninitializedAllocator<Leaf>> leaves;  // empty without primitives
  std::int32_t root = 0;     // >= 0: inner node; < 0: leaf ~root
  // The frame of the single-precision bounds: (x - frame_origin) *
  // frame_scale, a power of two that brings the surface within [-1, 1]^3.
  // Where the coordinates are too large, too small or not finite for that,
  // bounds_usable is false and every primitive is measured.
  double frame_origin[3] = {0.0, 0.0, 0.0};
  double frame_scale = 1.0;
  bool bounds_usable = false;
  // Segments all in z = 0 (a 2-D contour), every slot's third axis along z
  // and its range about 0: for a query in z = 0 that axis and every z
  // component add exact zeros to the bounds, which are then taken in the
  // plane alone, to the same bits.
  bool planar = false;
};

// Builds the tree over the primitives, which it copies in its own order.
// Returns an empty tree (no leaves) when there are none. O(n log n).
// The bounds of the nodes are fitted on up to thread_count threads; the tree
// is the same for every thread count.
WideTree build_wide_tree(const SurfacePrimitives& primitives, int thread_count = 1);

// A tree over the same primitives that costs a half to a third as much to
// build, for about the same searches, for a plan's steps, whose primitives
// change every step: the primitives sorted along a Morton curve of their
// centroids, a binary tree split where the keys' highest bit differs (no
// selection; at most 36 levels, within the search's stack, a median split
// where a split by bits could go deeper), opened into nodes of eight slots
// as build_wide_tree opens its own; slots over more than 512 primitives
// bounded along the coordinate axes, every other slot and every leaf fitted
// as build_wide_tree fits them. The search answers in it as in any tree over
// the same primitives (closest_squared_distance, ties included). The same
// tree for every thread count.
WideTree build_wide_tree_along_curve(const SurfacePrimitives& primitives, int thread_count = 1);

// The instructions the single-precision bounds are computed with: SSE2,
// which every x86-64 has, 4 lanes at a time (two steps a node); AVX2, 8
// lanes at a time (one step a node), chosen at run time where the processor
// has it; or a plain loop, one lane at a time, on
// other processors. Each lane makes the same float operations on every
// target, so the bounds are the same floats; the doubles that decide the
// result come from the same portable code on every target, and every target
// gives the same results. automatic: the best this processor runs.
enum class WideTreeTarget { automatic, scalar, sse2, avx2 };

// Whether this build, on this processor, can run target (automatic always).
bool wide_tree_target_available(WideTreeTarget target);

// The smallest squared distance from point to a primitive that is at most
// bound_squared, or +infinity: what measuring every primitive finds. hint,
// when not negative, is a primitive of this tree (in its order) measured
// first; *nearest, when not null, receives the primitive found, in this
// tree's order, or -1. target chooses the instructions of the bounds (one
// that this processor cannot run falls back to SSE2 where the build has it,
// else to the plain loop); the result is the same on each.
double closest_squared_distance(const WideTree& tree, const double point[3],
                                double bound_squared, std::int64_t hint = -1,
                                std::int64_t* nearest = nullptr,
                                WideTreeTarget target = WideTreeTarget::automatic);

// The search of a point that follows another along a node order, as the
// node loops make it: bounded by the previous point's distance plus the step
// between them (the triangle inequality, widened by slack so that rounding
// never prunes the nearest), started at the previous point's nearest
// primitive, and made again up to band when nothing lies within that bound.
// previous is null for the first point; band is +infinity for no clamp.
inline double closest_squared_distance_after(const WideTree& tree, const double point[3],
                                             const double* previous, double previous_distance,
                                             std::int64_t previous_nearest, double band,
                                             double slack, std::int64_t* nearest) {
  double bound = band;
  if (previous && previous_distance < std::numeric_limits<double>::infinity()) {
    const double step[3] = {point[0] - previous[0], point[1] - previous[1],
                            point[2] - previous[2]};
    const double carried =
        (previous_distance + std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2])) *
        (1.0 + slack);
    bound = std::min(bound, carried);
  }
  double squared = closest_squared_distance(tree, point, bound * bound, previous_nearest, nearest);
  if (squared == std::numeric_limits<double>::infinity() && bound < band) {
    squared = closest_squared_distance(tree, point, band * band, -1, nearest);
  }
  return squared;
}

// What a search did: the nodes and leaves whose slots it bounded, and the
// primitives it measured in double (the hint too). For benchmarks.
struct WideTreeVisits {
  std::int64_t inner_steps = 0;
  std::int64_t leaf_steps = 0;
  std::int64_t exact_distances = 0;
};

// closest_squared_distance, adding what it did to *visits.
double closest_squared_distance_counting(const WideTree& tree, const double point[3],
                                         double bound_squared, std::int64_t hint,
                                         std::int64_t* nearest, WideTreeVisits* visits,
                                         WideTreeTarget target = WideTreeTarget::automatic);

// Whether primitive a's corners come before primitive b's, coordinate by
// coordinate, for the same corners its element key before b's, and for the
// same key too its place in the input (source) before b's: how the search
// chooses among primitives exactly as near, the same choice in every tree
// over the same input.
bool primitive_corners_precede(const WideTree& tree, std::size_t a, std::size_t b);

// corners_precede on two primitives' corners of `values` doubles each.
inline bool corners_precede(const double* a, const double* b, std::size_t values) {
  for (std::size_t k = 0; k < values; ++k) {
    if (a[k] != b[k]) return a[k] < b[k];
  }
  return false;
}

// The squared distance from point to primitive i of the tree (in its order),
// as the search measures it.
double squared_distance_to_primitive(const WideTree& tree, const double point[3],
                                     std::size_t primitive);

}  // namespace tharnwick

#endif
