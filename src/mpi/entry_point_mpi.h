// The distributed entry point (entry_point_mpi.cpp) with its exchange as an
// argument, for the benchmark that measures the search by need beside the
// exchange it replaced.
#ifndef THARNWICK_SRC_MPI_ENTRY_POINT_MPI_H
#define THARNWICK_SRC_MPI_ENTRY_POINT_MPI_H

#include <tharnwick/tharnwick.h>

#include <mpi.h>

namespace tharnwick {

enum class ExchangeMode {
  by_need,     // distributed_search.h: what the exported function does
  all_gather,  // every primitive to every rank (with a clamp, to the ranks
               // whose nodes' box it comes within the clamp of)
};

// tharnwick_reinitialize_signed_distance_mpi with the exchange mode.
int reinitialize_signed_distance_mpi_by(ExchangeMode mode, MPI_Comm comm, int dimension,
                                        int node_count, const double* node_coords,
                                        int element_count, const int* element_types,
                                        const int* element_offsets,
                                        const int* element_connectivity, const double* node_phi,
                                        double iso_value, double max_distance,
                                        double* out_distance, const tharnwick_options* options);

}  // namespace tharnwick

#endif
