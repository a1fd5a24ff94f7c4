// The point-triangle distance the fast search used before it took needles
// and slivers into account, kept to measure the current one against: Voronoi
// regions decided by products of dot products, the face by a plainly
// computed normal. Wrong by up to 8.4e-4 on contour needles.
#ifndef THARNWICK_BENCH_PREVIOUS_TRIANGLE_DISTANCE_H
#define THARNWICK_BENCH_PREVIOUS_TRIANGLE_DISTANCE_H

namespace tharnwick {

double previous_squared_distance_to_triangle(const double p[3], const double a[3],
                                             const double b[3], const double c[3],
                                             double /*plain_reach_squared: unused*/);

}  // namespace tharnwick

#endif
