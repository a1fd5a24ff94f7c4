// Closest-distance searches that a user could pick instead of the library's,
// each answering the squared distance from every point to the same segments
// or triangles, on one thread. Built only where the library behind them is
// installed (Debian's libcgal-dev and libembree-dev).
#ifndef THARNWICK_BENCH_ALTERNATIVE_SEARCHES_H
#define THARNWICK_BENCH_ALTERNATIVE_SEARCHES_H

#include "binary_tree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// The primitives: corners_per_primitive (2 segments, 3 triangles) corners
// of x y z each, one primitive after the other.
struct PrimitiveSoup {
  int corners_per_primitive = 3;
  const std::vector<double>* corners = nullptr;
  std::size_t count() const {
    return corners->size() / (3 * static_cast<std::size_t>(corners_per_primitive));
  }
};

// What a search's two parts took: building its structure, and the loop of
// one query a point.
struct SearchSeconds {
  double build = 0.0;
  double queries = 0.0;
};

// With order (a permutation of the points, null for their own order), the
// points are visited in it and each query starts from the one before, as
// the library's do: CGAL's with the previous closest point as its hint,
// Embree's with its radius at the previous distance plus the step.
std::vector<double> cgal_squared_distances(const PrimitiveSoup& soup, const double* coords,
                                           std::size_t points, SearchSeconds* seconds = nullptr,
                                           const std::uint32_t* order = nullptr);
std::vector<double> embree_squared_distances(const PrimitiveSoup& soup, const double* coords,
                                             std::size_t points, SearchSeconds* seconds = nullptr,
                                             const std::uint32_t* order = nullptr);

// The same on the primitives of a binary tree (its hierarchy not used).
inline std::vector<double> cgal_squared_distances(const SurfaceTree& surface,
                                                  const double* coords, std::size_t points) {
  return cgal_squared_distances({surface.corners_per_primitive, &surface.corners}, coords, points);
}
inline std::vector<double> embree_squared_distances(const SurfaceTree& surface,
                                                    const double* coords, std::size_t points) {
  return embree_squared_distances({surface.corners_per_primitive, &surface.corners}, coords,
                                  points);
}

}  // namespace tharnwick

#endif
