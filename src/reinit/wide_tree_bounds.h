// The single-precision bounds of the wide tree (wide_tree.h): the frame
// they are taken in, the constants that keep them lower bounds, and the
// lanes the node and leaf tests run on (wide_tree_kernels.inc: one, four or
// eight at a time). Shared by the build, which fits the bounds, and the
// search, which evaluates them.
//
// Why every single-precision bound is a lower bound (u = 2^-24): the frame
// is an exact similarity (a power-of-two scale), so distances compare in it
// as in the caller's unit. Limits computed in double from the frame's
// corners are widened by far more than their rounding, then rounded
// outwards to float. The query point x rounded to float moves by at most
// u |x|_1. A dot product of a float axis (components at most 1 + 2^-20)
// with the rounded point errs by at most 3u |p|_1 more, 4u |p|_1 in all:
// that is the only error that is not relative to the result, since a
// difference rounds to within u of itself. So every gap, that height less
// the box's limit, has kAllowancePerUnit |p|_1 (16u |p|_1) taken off, after
// which only relative rounding remains, a few u, which kFloatSlack covers
// with the axes: near-orthonormal axes (within 2^-20, Gershgorin) lengthen
// a sum of squared gaps by at most 2^-20 of itself. (The frame's reach and
// a constant 4 once added to |p|_1 there were not needed, and were most of
// the allowance near the surface.)
//
// A primitive's bound is its distance from the rounded point to the
// primitive with float corners, less edge_allowance (how far those corners
// moved, and the float arithmetic's error on that distance, which is
// computed from differences of the point and the corners and so errs
// relative to that distance and to the edges' lengths) and the point's
// own rounding, kPointAllowancePerUnit |p|_1 (4u |p|_1). For a triangle
// that distance is the nearest edge's only where the query provably lies
// beyond an edge's side plane by more than the side test's rounding (also
// taken from differences) and than the side normal's tilt out of the
// plane can account for, which puts the closest point on the boundary;
// otherwise the bound is the distance to the slab around the triangle's
// plane, a dot product like a box's.
#ifndef THARNWICK_SRC_REINIT_WIDE_TREE_BOUNDS_H
#define THARNWICK_SRC_REINIT_WIDE_TREE_BOUNDS_H

#include "wide_tree.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define THARNWICK_WIDE_TREE_SSE2 1
#include <emmintrin.h>
#endif

namespace tharnwick {
namespace wide_tree_bounds {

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
// zero and of floats near the underflow, and kFloatSlack the axes' 2^-20
// and the relative rounding of the float bounds (a few u): 2^-18 is
// twice both.
constexpr double kRelativeSlack = 0x1p-30;
constexpr double kAbsoluteSlack = 0x1p-40;
constexpr double kFloatSlack = 0x1p-18;
// The allowance of a dot product with the point, per unit of |p|_1: 16u,
// four times its 4u.
constexpr double kAllowancePerUnit = 0x1p-20;
// The point's own rounding per unit of |p|_1: 4u, four times its u.
constexpr double kPointAllowancePerUnit = 0x1p-22;
// Float corners of the frame (|c|_1 <= 3) lie within this of their own
// doubles: 4u of |c|_1, over twice their rounding.
constexpr double kCornerAllowance = 12 * 0x1p-24;
// Absolute room for floats near the underflow, far below kAbsoluteSlack.
constexpr double kUnderflowAllowance = 0x1p-100;
// Limits computed in double are widened by this much (frame units).
constexpr double kLimitMargin = 0x1p-40;
// The float distance to an edge errs by at most about 10 u of itself and
// 10 u of the edge's length, either way: the computed parameter t is off by
// at most 2u + 5u |w| / |e| (w = p - corner, |w| <= distance + |e|), which
// moves the foot by that times |e| (the triangle inequality), the offset
// w - t e rounds by u |w| + 2u |e| + u of itself, and its squared length
// and root by 3u. These allow 32 u of each.
constexpr float kEdgeShrink = 1.0f - 0x1p-19f;
constexpr float kEdgeGrow = 1.0f + 0x1p-19f;
constexpr double kEdgeAllowancePerLength = 0x1p-19;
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
inline float below(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  if (x > FLT_MAX) return step_down(FLT_MAX);
  if (!(x >= -FLT_MAX)) return -kFloatInfinity;
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = f == -FLT_MAX ? -kFloatInfinity : step_down(f);
  return f == -FLT_MAX || f == -kFloatInfinity ? -kFloatInfinity : step_down(f);
}
inline float above(double x) { return -below(-x); }

// A float at least x, at most about 2^-22 of x above it, without above's
// jumps where x lies well within the float range: x (1 + 2^-22) exceeds x
// by more than rounding it to float (2^-24) and to double can take off.
inline float above_in_range(double x) {
  if (x >= 0x1p-100 && x <= 0x1p100) return static_cast<float>(x * (1.0 + 0x1p-22));
  return above(x);
}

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
  float allowance;  // taken off every gap of a dot product with the point
  float point_allowance;  // how far the rounding moved the point
};

// The node and leaf tests themselves are in wide_tree_kernels.inc.

}  // namespace wide_tree_bounds
}  // namespace tharnwick

#endif
