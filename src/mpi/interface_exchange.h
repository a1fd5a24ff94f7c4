// The exchange of interface primitives between the ranks of one distributed
// call, and the agreements that keep the ranks together: each rank contours
// its own elements, and these steps give every rank the primitives it needs to
// search the interface of the whole mesh.
#ifndef THARNWICK_SRC_MPI_INTERFACE_EXCHANGE_H
#define THARNWICK_SRC_MPI_INTERFACE_EXCHANGE_H

#include "reinit/surface_primitives.h"

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// Returned instead of a result code when an MPI operation itself failed
// (only under MPI_ERRORS_RETURN). No further collective operation is
// attempted then: the other ranks' state is undefined.
constexpr int kMpiOperationFailed = -1;

// Primitives as they travel between ranks: width doubles a primitive, its corners
// first (3 per corner), then whatever the call's outputs need of it (see
// entry_point_mpi.cpp). Without outputs, width is 3 per corner and values
// are the primitives' corners themselves.
struct PackedPrimitives {
  int corners_per_primitive = 0;
  std::size_t width = 0;
  std::vector<double> values;

  std::size_t count() const { return width > 0 ? values.size() / width : 0; }
};

// What one rank tells every other before any primitive travels.
struct RankSummary {
  int code = 0;                    // its result code so far
  bool reaches_iso_value = false;  // its contour is not empty
  std::int64_t primitive_count = 0;
};

// The tables of one entry per rank that the collective operations fill.
// They are allocated before the first agreement, so that an allocation
// failure is agreed on like any other and no rank later enters a collective
// operation without its buffers.
struct RankTables {
  std::vector<std::int64_t> summaries;          // 3 per rank: a RankSummary
  std::vector<double> boxes;                    // 6 per rank: lower x y z, upper x y z
  std::vector<std::int64_t> outgoing, incoming; // 2 per rank: code, primitive count
  std::vector<int> send_counts, send_offsets, receive_counts, receive_offsets;

  explicit RankTables(int rank_count);
  int rank_count() const { return static_cast<int>(send_counts.size()); }
};

// The smaller of two failures, a 0 giving way to the other.
int smallest_failure(int a, int b);

// Fills the counts and offsets of one side of an exchange from 64-bit
// counts of its rows (and *total, when not null): 5 when the total does not
// fit an int, as MPI needs.
int set_counts(const std::vector<std::int64_t>& counts, std::vector<int>& out_counts,
               std::vector<int>& out_offsets, std::int64_t* total = nullptr);

// The smallest nonzero code of any rank, 0 when every rank passes 0, into
// *agreed. Collective. False when the reduction itself failed.
bool agree_on_code(MPI_Comm comm, int local_code, int* agreed);

// Every rank's summary to every rank, into tables.summaries. Collective.
// Returns 0, or kMpiOperationFailed.
int gather_summaries(MPI_Comm comm, const RankSummary& own, RankTables& tables);
RankSummary summary_of_rank(const RankTables& tables, int rank);

// Every rank's primitives to every rank, in rank order, after gather_summaries:
// the primitive counts are those of the summaries. Collective. Returns the code
// agreed by all ranks: 0, or 5 when the counts exceed what MPI takes or an
// allocation failed on some rank; or kMpiOperationFailed.
int gather_all_primitives(MPI_Comm comm, const PackedPrimitives& own, RankTables& tables,
                      PackedPrimitives* all);

// Each rank's primitives to the ranks whose nodes' bounding box they come within
// max_distance of (by the primitives' own bounding boxes); the other primitives
// cannot change a distance clamped to max_distance. node_coords are the
// calling rank's node_count nodes, which may be none. Collective. Returns
// the code agreed by all ranks, as gather_all_primitives does.
int exchange_primitives_near_nodes(MPI_Comm comm, const PackedPrimitives& own, int node_count,
                               const double* node_coords, double max_distance,
                               RankTables& tables, PackedPrimitives* near);

}  // namespace tharnwick

#endif
