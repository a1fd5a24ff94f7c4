// The exported plan functions: each reads its options as the fast function
// does and runs the plan's pipeline (plan_pipeline.h). The C handle is the
// plan record itself.
#include "call_message.h"
#include "call_progress.h"
#include "options_reader.h"
#include "plan_pipeline.h"

#include <tharnwick/tharnwick.h>

#include <memory>
#include <new>

namespace {

// Both directions are plain pointer casts, so a handle is the record's own address and a null
// handle comes back as null.
tharnwick::ReinitPlan* plan_of(tharnwick_plan* handle) {
  return reinterpret_cast<tharnwick::ReinitPlan*>(handle);
}

int refuse_null_plan(const tharnwick::CallMessage& message) {
  tharnwick::write_message(message, "plan is null");
  return THARNWICK_INVALID_INPUT;
}

}  // namespace

// Builds a plan from the mesh alone: the level set and the output stay null and the iso value and
// clamp 0, as each step brings its own.
extern "C" THARNWICK_API int tharnwick_plan_create(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets, const int* element_connectivity,
    const tharnwick_options* options, tharnwick_plan** plan) {
  using namespace tharnwick;
  ReinitCall call = reinit_call(dimension, node_count, node_coords, element_count,
                                element_types, element_offsets, element_connectivity, nullptr,
                                0.0, 0.0, nullptr);
  // Taken before the options are checked, so that a refusal of the options themselves can already
  // be explained in the caller's buffer.
  call.message = message_of_options(options);
  const int refused = read_options(options, &call.thread_count, call.message);
  if (refused != THARNWICK_SUCCESS) return refused;
  if (!plan) return refuse_null_plan(call.message);
  std::unique_ptr<ReinitPlan> made;
  const int code = make_plan(call, &made);
  // Ownership passes to the caller only on success, until tharnwick_plan_destroy; on any other
  // code *plan is left unwritten and whatever was made is freed here.
  if (code == THARNWICK_SUCCESS) *plan = reinterpret_cast<tharnwick_plan*>(made.release());
  return code;
}

extern "C" THARNWICK_API int tharnwick_plan_reinitialize(tharnwick_plan* plan,
                                                        const double* node_phi,
                                                        double iso_value, double max_distance,
                                                        double* out_distance,
                                                        const tharnwick_options* options) {
  using namespace tharnwick;
  // Holds this step's arguments only; its mesh fields keep their defaults, so the node count below
  // is read from the plan's record.
  ReinitCall call;
  call.node_phi = node_phi;
  call.iso_value = iso_value;
  call.max_distance = max_distance;
  call.out_distance = out_distance;
  call.message = message_of_options(options);
  int refused = read_options(options, &call.thread_count, call.message);
  if (refused != THARNWICK_SUCCESS) return refused;
  // Must stay ahead of the outputs' reading, which dereferences the record for its node count.
  if (!plan) return refuse_null_plan(call.message);
  ReinitPlan* record = plan_of(plan);
  refused = read_interface_outputs(options, false, record->node_count, &call.outputs,
                                   call.message);
  if (refused != THARNWICK_SUCCESS) return refused;
  read_mass_keeping(options, &call);
  // Lives on this stack frame until the step returns; call.progress stays null when read_progress
  // answers false.
  CallProgress progress;
  if (read_progress(options, &progress)) call.progress = &progress;
  return run_plan_step(record, call);
}

// Of the options, only the message buffer and the thread count are read here.
extern "C" THARNWICK_API int tharnwick_plan_update_coords(tharnwick_plan* plan,
                                                         const double* node_coords,
                                                         const tharnwick_options* options) {
  using namespace tharnwick;
  const CallMessage message = message_of_options(options);
  int thread_count = 1;
  const int refused = read_options(options, &thread_count, message);
  if (refused != THARNWICK_SUCCESS) return refused;
  if (!plan) return refuse_null_plan(message);
  return update_plan_coordinates(plan_of(plan), node_coords, thread_count, message);
}

// A null plan is allowed, as delete then does nothing; any other handle must come from
// tharnwick_plan_create and is dangling afterwards.
extern "C" THARNWICK_API void tharnwick_plan_destroy(tharnwick_plan* plan) {
  delete plan_of(plan);
}
