// The distributed entry point's rows of the call table
// (entry_point_calls.h), for the MPI tests: tharnwick_reinitialize_signed_
// distance_mpi, a collective call on MPI_COMM_WORLD in which each rank passes
// its part of the mesh. A rank that passes the whole mesh passes a part that
// overlaps every other rank's, which the function takes as well.
#ifndef THARNWICK_TESTING_ENTRY_POINT_CALLS_MPI_H
#define THARNWICK_TESTING_ENTRY_POINT_CALLS_MPI_H

#include "entry_point_calls.h"

#include <mpi.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cstddef>
#include <vector>

namespace tharnwick {

// The distributed entry point on any communicator, for the tests of the
// communicator itself.
inline int call_distributed_on(MPI_Comm comm, const EntryPointArguments& a,
                               const tharnwick_options* options) {
  return tharnwick_reinitialize_signed_distance_mpi(
      comm, a.dimension, a.node_count, a.node_coords, a.element_count, a.element_types,
      a.element_offsets, a.element_connectivity, a.node_phi, a.iso_value, a.max_distance,
      a.out_distance, options);
}

inline int call_distributed(const EntryPointArguments& a, const tharnwick_options* options) {
  return call_distributed_on(MPI_COMM_WORLD, a, options);
}

constexpr EntryPoint distributed_entry_point(const char* name, int thread_count) {
  return {name, call_distributed, thread_count, /*takes_options=*/true,
          /*accepts_pyramids=*/true, /*is_reference=*/false,
          /*failure_keeps_later_entries=*/false};
}

inline constexpr EntryPoint kDistributedOneThread =
    distributed_entry_point("distributed, 1 thread", 1);
inline constexpr EntryPoint kDistributedTwoThreads =
    distributed_entry_point("distributed, 2 threads", 2);

inline constexpr EntryPoint kDistributedEntryPoints[] = {kDistributedOneThread,
                                                         kDistributedTwoThreads};

// Every entry point that computes in this build: those of a single process,
// made on every rank, and the distributed one.
inline constexpr EntryPoint kEveryEntryPoint[] = {
#if THARNWICK_WITH_VTK
    kReference,
#endif
    kFastOneThread,        kFastFourThreads,      kFastHardwareThreads,
    kDistributedOneThread, kDistributedTwoThreads};

// Every interface output a call gives, for n nodes and field_count fields,
// with the options that ask for all of them.
struct AllInterfaceOutputs {
  int field_count;
  std::vector<double> distance, closest, extended;
  std::vector<int> elements, ranks;

  AllInterfaceOutputs(std::size_t n, int fields)
      : field_count(fields),
        distance(n),
        closest(3 * n),
        extended(static_cast<std::size_t>(fields) * n),
        elements(n, -2),
        ranks(n, -2) {}

  tharnwick_options options(const std::vector<double>& fields, int threads) {
    tharnwick_options o = options_with_threads(threads);
    o.closest_points = closest.data();
    o.nearest_elements = elements.data();
    o.nearest_ranks = ranks.data();
    o.field_count = field_count;
    o.fields = fields.data();
    o.extended_fields = extended.data();
    return o;
  }
};

}  // namespace tharnwick

#endif
