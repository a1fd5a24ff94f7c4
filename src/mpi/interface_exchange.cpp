// The exchange of interface primitives: all of them to every rank, or by
// bounding boxes only those that can lie within the clamp of a rank's nodes.
#include "interface_exchange.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace tharnwick {
namespace {

// The starting bound in bounding_box, so that the first node replaces it whatever its coordinates.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// MPI counts and displacements are ints; a primitive is one element of a
// contiguous datatype, so the limit is on primitives, not on doubles.
constexpr std::int64_t kLargestCount = INT_MAX;

// A committed datatype of one primitive, freed when it goes out of scope.
struct PieceType {
  // The null handle marks nothing to free: a function that returns before make_piece_type has run
  // leaves the destructor idle.
  MPI_Datatype type = MPI_DATATYPE_NULL;
  ~PieceType() {
    if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  }
};

// With one element per primitive, counts and offsets in the collectives are in primitives: at
// width 9, 300 million primitives are 2.7 billion doubles, past an int, yet the count fits. The
// handle is stored before the commit, so a failed commit still leaves it to the destructor.
bool make_piece_type(const PackedPrimitives& primitives, PieceType* primitive) {
  if (MPI_Type_contiguous(static_cast<int>(primitives.width), MPI_DOUBLE, &primitive->type) !=
      MPI_SUCCESS) {
    return false;
  }
  // Named as the search by need names its rows, for a profiling layer.
  MPI_Type_set_name(primitive->type, const_cast<char*>("tharnwick primitive"));
  return MPI_Type_commit(&primitive->type) == MPI_SUCCESS;
}

void bounding_box(int node_count, const double* node_coords, double box[6]) {
  for (int d = 0; d < 3; ++d) {
    box[d] = kInfinity;
    box[3 + d] = -kInfinity;
  }
  // A negative count is taken as none; cast straight to size_t it would become a huge loop bound.
  const std::size_t nodes = static_cast<std::size_t>(std::max(node_count, 0));
  for (std::size_t i = 0; i < nodes; ++i) {
    for (int d = 0; d < 3; ++d) {
      box[d] = std::min(box[d], node_coords[3 * i + d]);
      box[3 + d] = std::max(box[3 + d], node_coords[3 * i + d]);
    }
  }
}

// The reach of a rank's box: the clamp, widened so that the rounding of the
// box test never drops a primitive that a node finds within the clamp. An empty
// box (no nodes) reaches nothing: its gaps are infinite.
double reach_of_box(const double box[6], double max_distance) {
  double magnitude = 0.0;
  for (int k = 0; k < 6; ++k) {
    // An empty box's infinite bounds are skipped: with them the reach would be infinite too, and
    // an infinite gap would pass the test in piece_reaches_box.
    if (std::isfinite(box[k])) magnitude = std::max(magnitude, std::fabs(box[k]));
  }
  // The second term follows the coordinates' size, because subtracting large coordinates loses
  // absolute precision. With max_distance 0 the first term vanishes, and at magnitude 1000 the
  // second still leaves about 1.8e-12.
  return max_distance * (1.0 + 1e-9) + 8.0 * DBL_EPSILON * (magnitude + max_distance);
}

// Compares the squared distance between two axis-aligned boxes with the squared reach. The
// primitive's box may be nearer than the primitive itself, so the test can pass one too many but
// does not miss one for that reason.
bool piece_reaches_box(const double* corners, int corners_per_primitive, const double box[6],
                       double reach) {
  double squared_gap = 0.0;
  for (int d = 0; d < 3; ++d) {
    double lower = corners[d], upper = corners[d];
    for (int v = 1; v < corners_per_primitive; ++v) {
      lower = std::min(lower, corners[3 * v + d]);
      upper = std::max(upper, corners[3 * v + d]);
    }
    // At most one difference is positive for a box with nodes, and overlap on an axis gives 0.
    // Gaps of 3, 4 and 0 sum to 25 squared, which a reach of 5 just admits.
    const double gap = std::max({lower - box[3 + d], box[d] - upper, 0.0});
    squared_gap += gap * gap;
  }
  return squared_gap <= reach * reach;
}

}  // namespace

// A plain minimum would let success, which is 0, hide a failure: 0 and 5 must give 5.
int smallest_failure(int a, int b) {
  if (a == THARNWICK_SUCCESS) return b;
  if (b == THARNWICK_SUCCESS) return a;
  return std::min(a, b);
}

// Offsets are the running sum of the counts before them: counts 2, 0, 3 give offsets 0, 2, 2 and
// total 5. On refusal the outputs are partly filled and *total is untouched, so callers must check
// the code first.
int set_counts(const std::vector<std::int64_t>& counts, std::vector<int>& out_counts,
               std::vector<int>& out_offsets, std::int64_t* total) {
  std::int64_t sum = 0;
  out_counts.resize(counts.size());
  out_offsets.resize(counts.size());
  for (std::size_t r = 0; r < counts.size(); ++r) {
    // Subtracting from the limit keeps the test itself from overflowing. It also keeps sum within
    // an int, which makes both casts below lossless.
    if (counts[r] < 0 || counts[r] > kLargestCount - sum) return THARNWICK_STAGE_FAILURE;
    out_counts[r] = static_cast<int>(counts[r]);
    out_offsets[r] = static_cast<int>(sum);
    sum += counts[r];
  }
  if (total) *total = sum;
  return THARNWICK_SUCCESS;
}

// The send tables are sized even for gather_all_primitives, which sends by none of them, because
// rank_count() reads the size of send_counts.
RankTables::RankTables(int rank_count)
    : summaries(3 * static_cast<std::size_t>(rank_count)),
      boxes(6 * static_cast<std::size_t>(rank_count)),
      outgoing(2 * static_cast<std::size_t>(rank_count)),
      incoming(2 * static_cast<std::size_t>(rank_count)),
      send_counts(static_cast<std::size_t>(rank_count)),
      send_offsets(static_cast<std::size_t>(rank_count)),
      receive_counts(static_cast<std::size_t>(rank_count)),
      receive_offsets(static_cast<std::size_t>(rank_count)) {}

bool agree_on_code(MPI_Comm comm, int local_code, int* agreed) {
  // Success is sent as INT_MAX so that the minimum picks a failure: codes 0, 5, 0 travel as
  // INT_MAX, 5, INT_MAX and give 5.
  const int key = local_code == THARNWICK_SUCCESS ? INT_MAX : local_code;
  int smallest = INT_MAX;
  if (MPI_Allreduce(&key, &smallest, 1, MPI_INT, MPI_MIN, comm) != MPI_SUCCESS) return false;
  *agreed = smallest == INT_MAX ? THARNWICK_SUCCESS : smallest;
  return true;
}

int gather_summaries(MPI_Comm comm, const RankSummary& own, RankTables& tables) {
  // The order of these three values must match the reading in summary_of_rank.
  const std::int64_t values[3] = {own.code, own.reaches_iso_value ? 1 : 0, own.primitive_count};
  if (MPI_Allgather(values, 3, MPI_INT64_T, tables.summaries.data(), 3, MPI_INT64_T, comm) !=
      MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  return THARNWICK_SUCCESS;
}

// Meaningful only after gather_summaries: until then the table is zero-filled and reads as success
// with no primitives.
RankSummary summary_of_rank(const RankTables& tables, int rank) {
  const std::int64_t* values = &tables.summaries[3 * static_cast<std::size_t>(rank)];
  RankSummary summary;
  summary.code = static_cast<int>(values[0]);
  summary.reaches_iso_value = values[1] != 0;
  summary.primitive_count = values[2];
  return summary;
}

// own.count() must equal the primitive_count this rank gave to gather_summaries, since the other
// ranks size their receives by it. The width must be alike on every rank, as it isn't sent.
int gather_all_primitives(MPI_Comm comm, const PackedPrimitives& own, RankTables& tables,
                      PackedPrimitives* all) {
  const int ranks = tables.rank_count();
  int code = THARNWICK_SUCCESS;
  PieceType primitive;
  try {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(ranks));
    for (int r = 0; r < ranks; ++r) counts[r] = summary_of_rank(tables, r).primitive_count;
    std::int64_t total = 0;
    code = set_counts(counts, tables.receive_counts, tables.receive_offsets, &total);
    all->corners_per_primitive = own.corners_per_primitive;
    all->width = own.width;
    if (code == THARNWICK_SUCCESS) all->values.assign(static_cast<std::size_t>(total) * own.width, 0.0);
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  int agreed = THARNWICK_SUCCESS;
  // Agreed before the gather, because a rank that returned alone after a failed allocation would
  // leave the others waiting in MPI_Allgatherv.
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;

  if (!make_piece_type(own, &primitive)) return kMpiOperationFailed;
  if (MPI_Allgatherv(own.values.data(), static_cast<int>(own.count()), primitive.type,
                     all->values.data(), tables.receive_counts.data(),
                     tables.receive_offsets.data(), primitive.type, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  return THARNWICK_SUCCESS;
}

// Each rank learns all boxes, picks what to send to each rank, trades counts and codes, makes room
// for what arrives, and only then moves the primitives. It needs no earlier gather_summaries.
int exchange_primitives_near_nodes(MPI_Comm comm, const PackedPrimitives& own, int node_count,
                               const double* node_coords, double max_distance,
                               RankTables& tables, PackedPrimitives* near) {
  const int ranks = tables.rank_count();
  double own_box[6];
  bounding_box(node_count, node_coords, own_box);
  if (MPI_Allgather(own_box, 6, MPI_DOUBLE, tables.boxes.data(), 6, MPI_DOUBLE, comm) !=
      MPI_SUCCESS) {
    return kMpiOperationFailed;
  }

  // The primitives for each rank, rank after rank; a primitive near several ranks'
  // nodes is sent to each of them.
  const int k = own.corners_per_primitive;
  const std::size_t values = own.width;
  const std::size_t primitives = own.count();
  int code = THARNWICK_SUCCESS;
  std::vector<double> outgoing;
  try {
    // A first pass only counts, so that the buffer is allocated once and the offsets are known
    // before the second pass fills it.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(ranks), 0);
    for (int r = 0; r < ranks; ++r) {
      const double* box = &tables.boxes[6 * static_cast<std::size_t>(r)];
      const double reach = reach_of_box(box, max_distance);
      for (std::size_t p = 0; p < primitives; ++p) {
        if (piece_reaches_box(&own.values[p * values], k, box, reach)) ++counts[r];
      }
    }
    std::int64_t total = 0;
    // The total can exceed the rank's own primitives: 10 of them near the nodes of 3 ranks make 30
    // to send.
    code = set_counts(counts, tables.send_counts, tables.send_offsets, &total);
    if (code == THARNWICK_SUCCESS) {
      outgoing.resize(static_cast<std::size_t>(total) * values);
      double* next = outgoing.data();
      for (int r = 0; r < ranks; ++r) {
        const double* box = &tables.boxes[6 * static_cast<std::size_t>(r)];
        const double reach = reach_of_box(box, max_distance);
        for (std::size_t p = 0; p < primitives; ++p) {
          const double* corners = &own.values[p * values];
          // This test must choose exactly the primitives counted above, with the same box and
          // reach, or next would run past the buffer or leave the ranks' blocks out of step with
          // send_offsets.
          if (piece_reaches_box(corners, k, box, reach)) next = std::copy_n(corners, values, next);
        }
      }
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }

  // The counts travel with the sender's code, so that every rank learns
  // every other's code from this one operation.
  for (int r = 0; r < ranks; ++r) {
    tables.outgoing[2 * static_cast<std::size_t>(r)] = code;
    // After a failure send_counts may be only partly filled, so 0 is sent instead.
    tables.outgoing[2 * static_cast<std::size_t>(r) + 1] =
        code == THARNWICK_SUCCESS ? tables.send_counts[r] : 0;
  }
  if (MPI_Alltoall(tables.outgoing.data(), 2, MPI_INT64_T, tables.incoming.data(), 2,
                   MPI_INT64_T, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  int agreed = THARNWICK_SUCCESS;
  for (int r = 0; r < ranks; ++r) {
    // Every rank receives the code of every rank, its own included, so all reach the same minimum
    // without another reduction.
    agreed = smallest_failure(agreed,
                              static_cast<int>(tables.incoming[2 * static_cast<std::size_t>(r)]));
  }
  if (agreed != THARNWICK_SUCCESS) return agreed;

  code = THARNWICK_SUCCESS;
  PieceType primitive;
  try {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(ranks));
    // Pair r holds what rank r will send here, so the primitives arrive grouped by sender in rank
    // order.
    for (int r = 0; r < ranks; ++r) counts[r] = tables.incoming[2 * static_cast<std::size_t>(r) + 1];
    std::int64_t total = 0;
    code = set_counts(counts, tables.receive_counts, tables.receive_offsets, &total);
    near->corners_per_primitive = k;
    near->width = values;
    if (code == THARNWICK_SUCCESS) near->values.assign(static_cast<std::size_t>(total) * values, 0.0);
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  // A second agreement is needed because the receiving side can overflow or run out of memory on
  // one rank alone, after the codes above were traded.
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;

  if (!make_piece_type(own, &primitive)) return kMpiOperationFailed;
  // A rank also sends to itself, so near holds its own primitives only where they reach its own
  // box.
  if (MPI_Alltoallv(outgoing.data(), tables.send_counts.data(), tables.send_offsets.data(),
                    primitive.type, near->values.data(), tables.receive_counts.data(),
                    tables.receive_offsets.data(), primitive.type, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
