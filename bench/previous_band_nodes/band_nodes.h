// The band of a clamped plan step as it was made before its marks were bits:
// a byte a grid cell, the primitives marked on one thread, each axis widened
// by a sliding count over a copy of the marks. Kept for bench_reinit, which
// times it beside today's (src/reinit/band_nodes.h) on the same tree and grid.
#ifndef THARNWICK_BENCH_PREVIOUS_BAND_NODES_BAND_NODES_H
#define THARNWICK_BENCH_PREVIOUS_BAND_NODES_BAND_NODES_H

#include "reinit/band_nodes.h"

namespace tharnwick {
namespace previous_band_nodes {

BandNodes nodes_near_primitives(const SpatialNodeGrid& grid, std::size_t node_count,
                                const WideTree& tree, double band, int thread_count);

}  // namespace previous_band_nodes
}  // namespace tharnwick

#endif
