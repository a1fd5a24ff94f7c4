// Closest-distance searches that a user could pick instead of the library's,
// each answering the squared distance from every node to the same extracted
// segments or triangles, on one thread. Built only where the library behind
// them is installed.
#ifndef THARNWICK_BENCH_ALTERNATIVE_SEARCHES_H
#define THARNWICK_BENCH_ALTERNATIVE_SEARCHES_H

#include "binary_tree.h"

#include <cstddef>
#include <vector>

namespace tharnwick {

// The primitives of the tree (corners_per_primitive and corners) are the
// surface; the hierarchy itself is not used.
std::vector<double> cgal_squared_distances(const SurfaceTree& surface, const double* coords,
                                           std::size_t nodes);
std::vector<double> embree_squared_distances(const SurfaceTree& surface,
                                             const double* coords, std::size_t nodes);

}  // namespace tharnwick

#endif
