// The distributed entry point (entry_point_mpi.cpp) with its exchange as an
// argument, for the benchmark that measures the search by need beside the
// exchange it replaced.
#ifndef THARNWICK_SRC_MPI_ENTRY_POINT_MPI_H
#define THARNWICK_SRC_MPI_ENTRY_POINT_MPI_H

#include "distributed_search.h"
#include "reinit/call_message.h"
#include "reinit/reinit_call.h"

#include <tharnwick/tharnwick.h>

#include <mpi.h>

namespace tharnwick {

// What both distributed entry points share about their ranks' agreement.

// MPI can be called, and comm is one group of ranks that a collective
// operation spans. Answered on each rank without communicating.
bool communicator_is_usable(MPI_Comm comm);

// communicator_is_usable, or else the refusal's line written to caller:
// true when the call may go on.
bool communicator_is_usable_or_refused(MPI_Comm comm, const CallMessage& caller);

// The line a rank's own stages write, whatever the caller's buffer: the
// deciding rank's line travels to every rank, each of which has a buffer of
// its own size or none.
struct RankMessage {
  char text[256] = "";
  CallMessage sink() { return CallMessage{text, sizeof text}; }
};

// Where a failure agreed by all ranks is explained to this rank's caller.
struct Explanation {
  MPI_Comm comm;
  int rank;
  CallMessage caller;
  RankMessage own;
};

// After the ranks agreed on the nonzero code `agreed`: the caller receives
// the line of the lowest rank whose own code was `agreed`, prefixed by that
// rank, or, when no rank arrived at it alone (a code that only the ranks
// together decide), `shared_line`. Collective: every rank calls it after the
// same agreement. False when an MPI operation failed.
bool explain_agreed_code(Explanation& explanation, int own_code, int agreed,
                         const char* shared_line);

enum class ExchangeMode {
  by_need,     // distributed_search.h: what the exported function does
  all_gather,  // every primitive to every rank (with a clamp, to the ranks
               // whose nodes' box it comes within the clamp of)
};

struct ReinitPlan;  // reinit/plan_pipeline.h

// What a distributed plan (plan_mpi.cpp) brings to a step for its rank: the
// plan of the rank's part, checked when it was made (null for a part
// without nodes and elements), and the whole mesh's largest coordinate
// magnitude, agreed then, at whose unit the plan keeps its coordinates.
struct PlannedPart {
  ReinitPlan* plan = nullptr;
  double coordinate_magnitude = 0.0;
  // The node groups' boxes of the search by need, made by the first step
  // and kept until the coordinates change.
  NodeGroupBoxes node_groups;
};

// The distributed call on this rank's part, its message into
// explanation.own and, once agreed, explanation.caller. With planned, part
// carries the plan's mesh (plan_step_call) and the stages take what the
// plan keeps: the level set's checks alone, the crossed elements from the
// signs that changed, the plan's node order and, with a clamp, only its band
// of nodes searched. Collective; returns the agreed code or
// kMpiOperationFailed.
int reinitialize_distributed(ReinitCall part, const tharnwick_options* options,
                             ExchangeMode mode, Explanation& explanation,
                             PlannedPart* planned = nullptr);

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
