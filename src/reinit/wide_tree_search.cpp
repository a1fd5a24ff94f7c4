// The wide tree's search (wide_tree.h): depth first, nearest slot first,
// each node's eight slots bounded at once, the primitives that survive
// measured in double, nearest bound first, by primitive_distance.h.
//
// The walk (wide_tree_walk.inc) and the bounds (wide_tree_kernels.inc) are
// compiled twice: for the lanes every x86-64 has, and within a region
// compiled for AVX2, eight lanes at once, chosen at run time where the
// processor has it. Only the float bounds differ in their instructions, lane
// for lane the same operations, so they are the same floats; the doubles
// that decide the result come from primitive_distance.h, compiled once, for
// every target.
#include "wide_tree.h"

#include "primitive_distance.h"
#include "wide_tree_bounds.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// AVX2 where the compiler can target it function by function. On Windows
// only where the build makes the assembler turn aligned vector moves into
// unaligned ones (CMakeLists.txt): mingw-w64's GCC does not align the stack
// for the 32-byte spills of AVX code (GCC bug 54412).
#if defined(THARNWICK_WIDE_TREE_SSE2) && (defined(__GNUC__) || defined(__clang__)) && \
    (!defined(_WIN32) || defined(THARNWICK_UNALIGNED_VECTOR_MOVES))
#define THARNWICK_WIDE_TREE_AVX2 1
#include <immintrin.h>
#endif

namespace tharnwick {
namespace {

using namespace wide_tree_bounds;

namespace portable {
#include "wide_tree_kernels.inc"
#include "wide_tree_walk.inc"
}  // namespace portable

}  // namespace
}  // namespace tharnwick

#ifdef THARNWICK_WIDE_TREE_AVX2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace tharnwick {
namespace {
namespace avx2 {

using namespace wide_tree_bounds;

// Eight lanes: Sse2Lanes's operations, each on eight floats at once, with
// the same comparisons (ordered: false where a lane is not a number).
struct Avx2Lanes {
  static constexpr int kLanes = 8;
  using F = __m256;
  using M = __m256;
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static F set(float x) { return _mm256_set1_ps(x); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F max(F a, F b) { return _mm256_max_ps(a, b); }
  static F min(F a, F b) { return _mm256_min_ps(a, b); }
  static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static F sqrt(F a) { return _mm256_sqrt_ps(a); }
  static M greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static M either(M a, M b) { return _mm256_or_ps(a, b); }
  static F select(M m, F a, F b) {
    return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b));
  }
  static void store(float* p, F a) { _mm256_storeu_ps(p, a); }
  static M at_most(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
  static M both(M a, M b) { return _mm256_and_ps(a, b); }
  static M lanes_below(int n) {
    return _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  }
  static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
  static F with_slots(F x, int s) {
    return _mm256_or_ps(
        _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(~7))),
        _mm256_castsi256_ps(_mm256_setr_epi32(s, s + 1, s + 2, s + 3, s + 4, s + 5, s + 6, s + 7)));
  }
  static float smallest(F a) {
    const __m128 half = _mm_min_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    const __m128 pairs = _mm_min_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_min_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2))));
  }
};

#include "wide_tree_kernels.inc"
#include "wide_tree_walk.inc"

double search_avx2(const WideTree& tree, const double point[3], double bound_squared,
                   std::int64_t hint, std::int64_t* nearest, WideTreeVisits* visits) {
  return search<Avx2Lanes>(tree, point, bound_squared, hint, nearest, visits);
}

}  // namespace avx2
}  // namespace
}  // namespace tharnwick
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace tharnwick {
namespace {

// Whether this processor runs AVX2 and its system saves the wide registers:
// a test of what the compiler's runtime found when it was loaded.
bool processor_has_avx2() {
#ifdef THARNWICK_WIDE_TREE_AVX2
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace

bool primitive_corners_precede(const WideTree& tree, std::size_t a, std::size_t b) {
  const std::size_t values = 3 * static_cast<std::size_t>(tree.corners_per_primitive);
  const double* ca = &tree.corners[a * values];
  const double* cb = &tree.corners[b * values];
  if (corners_precede(ca, cb, values)) return true;
  if (tree.element_keys.empty() || corners_precede(cb, ca, values)) return false;
  const double* ka = &tree.element_keys[3 * a];
  const double* kb = &tree.element_keys[3 * b];
  if (corners_precede(ka, kb, 3)) return true;
  // The same corners and key (two pieces of one element met in the same
  // points): the one the contour made first, so that no tree's order decides.
  return !corners_precede(kb, ka, 3) && tree.source[a] < tree.source[b];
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
  if (target == WideTreeTarget::automatic) {
    target = processor_has_avx2() ? WideTreeTarget::avx2 : WideTreeTarget::sse2;
  }
#ifdef THARNWICK_WIDE_TREE_AVX2
  if (target == WideTreeTarget::avx2 && processor_has_avx2()) {
    return avx2::search_avx2(tree, point, bound_squared, hint, nearest, visits);
  }
#endif
#ifdef THARNWICK_WIDE_TREE_SSE2
  if (target == WideTreeTarget::sse2 || target == WideTreeTarget::avx2) {
    return portable::search<Sse2Lanes>(tree, point, bound_squared, hint, nearest, visits);
  }
#endif
  return portable::search<ScalarLanes>(tree, point, bound_squared, hint, nearest, visits);
}

bool wide_tree_target_available(WideTreeTarget target) {
  switch (target) {
    case WideTreeTarget::automatic:
    case WideTreeTarget::scalar:
      return true;
    case WideTreeTarget::sse2:
#ifdef THARNWICK_WIDE_TREE_SSE2
      return true;
#else
      return false;
#endif
    case WideTreeTarget::avx2:
      return processor_has_avx2();
  }
  return false;
}

}  // namespace tharnwick
