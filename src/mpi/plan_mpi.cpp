// The distributed plan: on each rank the single-process plan of its own part
// (plan_pipeline.h), whose coordinates are kept at the whole mesh's unit,
// and each step the distributed call's stages (entry_point_mpi.cpp) on what
// the plan keeps. Every function agrees on its code with the other ranks
// as the distributed call does.
#include "entry_point_mpi.h"
#include "interface_exchange.h"
#include "reinit/call_message.h"
#include "reinit/input_checks.h"
#include "reinit/options_reader.h"
#include "reinit/pipeline.h"
#include "reinit/plan_pipeline.h"

#include <tharnwick/tharnwick_mpi.h>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace tharnwick {

// A rank's distributed plan: the C handle is this record.
struct DistributedPlan {
  MPI_Comm comm = MPI_COMM_NULL;  // the caller's, borrowed
  int rank = 0;
  int dimension = 0;
  std::unique_ptr<ReinitPlan> own;  // null for a part without nodes and elements
  PlannedPart planned;
};

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

DistributedPlan* plan_of(tharnwick_plan_mpi* handle) {
  return reinterpret_cast<DistributedPlan*>(handle);
}

int refuse_null_plan(const CallMessage& message) {
  write_message(message, "plan is null");
  return THARNWICK_INVALID_INPUT;
}

// The rank's part with the plan's mesh, or the empty part of its dimension.
ReinitCall part_of(const DistributedPlan& plan, ReinitCall call) {
  if (plan.own) return plan_step_call(*plan.own, call);
  call.dimension = plan.dimension;
  call.node_count = 0;
  call.element_count = 0;
  return call;
}

// After every rank's own stage: the agreed code, explained to the caller.
// Collective; kMpiOperationFailed when an MPI operation failed.
int agree_and_explain(Explanation& explanation, int own_code) {
  int agreed = THARNWICK_SUCCESS;
  if (!agree_on_code(explanation.comm, own_code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS && !explain_agreed_code(explanation, own_code, agreed, "")) {
    return kMpiOperationFailed;
  }
  return agreed;
}

// The code of one of the functions below for its caller: an MPI operation
// that failed is code 5 with the rank that saw it.
int answered(int code, const Explanation& explanation) {
  if (code != kMpiOperationFailed) return code;
  write_message(explanation.caller, "rank %d: an MPI operation failed", explanation.rank);
  return THARNWICK_STAGE_FAILURE;
}

// The largest coordinate magnitude of every rank's part (own_magnitude this
// rank's), with the smallest failure of any rank (own_code this one's) and
// whether the ranks' dimensions differ. One reduction of minima.
struct MeshAgreement {
  int code = THARNWICK_SUCCESS;
  double coordinate_magnitude = 0.0;
  int smallest_dimension = 0;
  int largest_dimension = 0;
  bool every_part_empty = false;
};

bool agree_on_mesh(MPI_Comm comm, int own_code, int dimension, bool empty,
                   double own_magnitude, MeshAgreement* agreed) {
  const double local[5] = {own_code == THARNWICK_SUCCESS ? kInfinity : own_code,
                           static_cast<double>(dimension), -static_cast<double>(dimension),
                           empty ? 0.0 : -1.0, -own_magnitude};
  double global[5];
  if (MPI_Allreduce(local, global, 5, MPI_DOUBLE, MPI_MIN, comm) != MPI_SUCCESS) return false;
  agreed->code = global[0] == kInfinity ? THARNWICK_SUCCESS : static_cast<int>(global[0]);
  agreed->smallest_dimension = static_cast<int>(global[1]);
  agreed->largest_dimension = static_cast<int>(-global[2]);
  agreed->every_part_empty = global[3] == 0.0;
  agreed->coordinate_magnitude = -global[4];
  return true;
}

int create_plan(MPI_Comm comm, const ReinitCall& mesh, const tharnwick_options* options,
                tharnwick_plan_mpi** handle, Explanation& explanation) {
  ReinitCall call = mesh;
  call.message = explanation.own.sink();
  int code = read_options(options, &call.thread_count, call.message);
  if (code == THARNWICK_SUCCESS && !handle) code = refuse_null_plan(call.message);
  std::unique_ptr<DistributedPlan> made;
  std::unique_ptr<ReinitPlan> own;
  if (code == THARNWICK_SUCCESS) {
    // A part without nodes and elements is allowed, as in the distributed
    // call; its plan holds nothing.
    code = call_is_empty(call) ? check_call(call, ElementTypeSet::with_pyramid, EmptyCall::allowed)
                               : make_plan(call, &own);
  }
  if (code == THARNWICK_SUCCESS) {
    code = run_stage(call.message, "making the plan", nullptr, [&] {
      made = std::make_unique<DistributedPlan>();
      return THARNWICK_SUCCESS;
    });
  }
  MeshAgreement agreed;
  if (!agree_on_mesh(comm, code, call.dimension, call_is_empty(call),
                     own ? own->coordinate_magnitude : 0.0, &agreed)) {
    return kMpiOperationFailed;
  }
  if (agreed.code != THARNWICK_SUCCESS) {
    return explain_agreed_code(explanation, code, agreed.code, "") ? agreed.code
                                                                   : kMpiOperationFailed;
  }
  if (agreed.smallest_dimension != agreed.largest_dimension) {
    write_message(explanation.caller,
                  "the ranks pass dimensions %d and %d: every rank must pass the same dimension",
                  agreed.smallest_dimension, agreed.largest_dimension);
    return THARNWICK_INVALID_INPUT;
  }
  if (agreed.every_part_empty) {
    write_message(explanation.caller, "every rank's part is empty");
    return THARNWICK_INVALID_INPUT;
  }
  // The stages see every rank's coordinates at the whole mesh's unit.
  code = own ? set_plan_coordinate_magnitude(own.get(), agreed.coordinate_magnitude,
                                             call.thread_count, call.message)
             : THARNWICK_SUCCESS;
  const int all = agree_and_explain(explanation, code);
  if (all != THARNWICK_SUCCESS) return all;
  made->comm = comm;
  made->rank = explanation.rank;
  made->dimension = call.dimension;
  made->own = std::move(own);
  made->planned.plan = made->own.get();
  made->planned.coordinate_magnitude = agreed.coordinate_magnitude;
  *handle = reinterpret_cast<tharnwick_plan_mpi*>(made.release());
  return THARNWICK_SUCCESS;
}

// What a plan's coordinates are: moved out while new ones are made, and
// back when any rank fails, so that every rank keeps the same coordinates.
struct KeptCoordinates {
  CoordinateArray node_coords;
  double coordinate_magnitude = 0.0;
  LengthUnit length_unit;
  CoordinateArray scaled_coords;
  SpatialNodeGrid grid;
};

KeptCoordinates take_kept(ReinitPlan* plan) {
  KeptCoordinates kept;
  kept.node_coords = std::move(plan->node_coords);
  kept.coordinate_magnitude = plan->coordinate_magnitude;
  kept.length_unit = plan->length_unit;
  kept.scaled_coords = std::move(plan->scaled_coords);
  kept.grid = std::move(plan->grid);
  return kept;
}

void restore_kept(ReinitPlan* plan, KeptCoordinates kept) {
  plan->node_coords = std::move(kept.node_coords);
  plan->coordinate_magnitude = kept.coordinate_magnitude;
  plan->length_unit = kept.length_unit;
  plan->scaled_coords = std::move(kept.scaled_coords);
  plan->grid = std::move(kept.grid);
}

int update_coordinates(DistributedPlan* plan, const double* node_coords,
                       const tharnwick_options* options, Explanation& explanation) {
  const CallMessage message = explanation.own.sink();
  int thread_count = 1;
  int code = read_options(options, &thread_count, message);
  ReinitPlan* own = plan->own.get();
  CallScan scan;
  if (code == THARNWICK_SUCCESS && own) {
    ReinitCall call;
    call.dimension = own->dimension;
    call.node_count = own->node_count;
    call.node_coords = node_coords;
    call.thread_count = thread_count;
    call.message = message;
    keep_plan_threads(own, thread_count);
    const LentRunThreads lent(own->threads.get());
    code = run_stage(message, "checking the input", nullptr, [&] {
      return check_and_scan_part(call, CheckedPart::coordinates, ElementTypeSet::with_pyramid,
                                 &scan);
    });
  }
  MeshAgreement agreed;
  if (!agree_on_mesh(plan->comm, code, plan->dimension, !own, scan.coordinate_magnitude,
                     &agreed)) {
    return kMpiOperationFailed;
  }
  if (agreed.code != THARNWICK_SUCCESS) {
    return explain_agreed_code(explanation, code, agreed.code, "") ? agreed.code
                                                                   : kMpiOperationFailed;
  }
  KeptCoordinates kept;
  if (own) {
    kept = take_kept(own);
    code = update_plan_coordinates(own, node_coords, thread_count, message,
                                   agreed.coordinate_magnitude);
    if (code != THARNWICK_SUCCESS) restore_kept(own, std::move(kept));
  }
  const int all = agree_and_explain(explanation, code);
  if (all == THARNWICK_SUCCESS) {
    plan->planned.coordinate_magnitude = agreed.coordinate_magnitude;
    plan->planned.node_groups = NodeGroupBoxes();  // of the former coordinates
  } else if (own && code == THARNWICK_SUCCESS) {
    restore_kept(own, std::move(kept));
  }
  return all;
}

}  // namespace

}  // namespace tharnwick

extern "C" THARNWICK_MPI_API int tharnwick_plan_create_mpi(
    MPI_Comm comm, int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets, const int* element_connectivity,
    const tharnwick_options* options, tharnwick_plan_mpi** plan) {
  using namespace tharnwick;
  const CallMessage caller = message_of_options(options);
  if (!communicator_is_usable_or_refused(comm, caller)) return THARNWICK_INVALID_INPUT;
  const ReinitCall mesh =
      reinit_call(dimension, node_count, node_coords, element_count, element_types,
                  element_offsets, element_connectivity, nullptr, 0.0, 0.0, nullptr);
  Explanation explanation{comm, -1, caller, {}};
  try {
    if (MPI_Comm_rank(comm, &explanation.rank) != MPI_SUCCESS) return THARNWICK_STAGE_FAILURE;
    return answered(create_plan(comm, mesh, options, plan, explanation), explanation);
  } catch (...) {
    write_message(caller, "out of memory while making the plan");
    return THARNWICK_STAGE_FAILURE;
  }
}

extern "C" THARNWICK_MPI_API int tharnwick_plan_reinitialize_mpi(
    tharnwick_plan_mpi* plan, const double* node_phi, double iso_value, double max_distance,
    double* out_distance, const tharnwick_options* options) {
  using namespace tharnwick;
  const CallMessage caller = message_of_options(options);
  if (!plan) return refuse_null_plan(caller);
  DistributedPlan* record = plan_of(plan);
  Explanation explanation{record->comm, record->rank, caller, {}};
  try {
    ReinitCall step;
    step.node_phi = node_phi;
    step.iso_value = iso_value;
    step.max_distance = max_distance;
    step.out_distance = out_distance;
    const ReinitCall part = part_of(*record, step);
    // The plan's threads, lent to every stage of the step; the options'
    // faults are found again, and explained, by the call's own reading.
    ReinitPlan* own = record->own.get();
    if (own) {
      int thread_count = 1;
      if (read_options(options, &thread_count, CallMessage{}) == THARNWICK_SUCCESS) {
        keep_plan_threads(own, thread_count);
      }
    }
    const LentRunThreads lent(own ? own->threads.get() : nullptr);
    return answered(reinitialize_distributed(part, options, ExchangeMode::by_need, explanation,
                                             &record->planned),
                    explanation);
  } catch (...) {
    write_message(caller, "out of memory while exchanging the interface");
    return THARNWICK_STAGE_FAILURE;
  }
}

extern "C" THARNWICK_MPI_API int tharnwick_plan_update_coords_mpi(
    tharnwick_plan_mpi* plan, const double* node_coords, const tharnwick_options* options) {
  using namespace tharnwick;
  const CallMessage caller = message_of_options(options);
  if (!plan) return refuse_null_plan(caller);
  DistributedPlan* record = plan_of(plan);
  Explanation explanation{record->comm, record->rank, caller, {}};
  try {
    return answered(update_coordinates(record, node_coords, options, explanation), explanation);
  } catch (...) {
    write_message(caller, "out of memory while updating the coordinates");
    return THARNWICK_STAGE_FAILURE;
  }
}

extern "C" THARNWICK_MPI_API void tharnwick_plan_destroy_mpi(tharnwick_plan_mpi* plan) {
  delete tharnwick::plan_of(plan);
}
