// Helpers of the MPI tests, which run on every rank of MPI_COMM_WORLD: each
// test calls the collective entry point on all ranks, so a test must never
// leave early on one rank only (checks that fail are counted, not asserted,
// until every rank is past its last collective call).
#ifndef THARNWICK_TESTS_MPI_MPI_TEST_MAIN_H
#define THARNWICK_TESTS_MPI_MPI_TEST_MAIN_H

#include <mpi.h>

namespace tharnwick {

inline int world_rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

inline int world_size() {
  int size = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

// True on every rank when the condition holds on every rank.
inline bool on_every_rank(bool condition) {
  int local = condition ? 1 : 0, all = 0;
  MPI_Allreduce(&local, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all == 1;
}

}  // namespace tharnwick

#endif
