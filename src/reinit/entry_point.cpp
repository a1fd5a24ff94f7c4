// The exported reinitialization functions: each turns its arguments into one
// call record and runs its pipeline.
// This file defines the exported tharnwick_options_init that programs built
// against the first header call, in place of the header's inline one.
#define THARNWICK_EXPORTED_OPTIONS_INIT
#include "options_reader.h"
#include "pipeline.h"
#include "run_threads.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

extern "C" THARNWICK_API int tharnwick_reinitialize_signed_distance(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance) {
  using namespace tharnwick;
  // One thread, no message: the record's defaults.
  const ReinitCall call =
      reinit_call(dimension, node_count, node_coords, element_count, element_types,
                  element_offsets, element_connectivity, node_phi, iso_value, max_distance,
                  out_distance);
  return run_pipeline(call, Pipeline::reference);
}

extern "C" THARNWICK_API void tharnwick_options_init_size(tharnwick_options* options,
                                                         size_t size) {
  if (!options || size < sizeof(size_t)) return;
  const tharnwick_options defaults = [] {
    tharnwick_options record{};
    record.thread_count = 0;  // one per hardware thread
    return record;
  }();
  const std::size_t written = std::min(size, sizeof(tharnwick_options));
  std::memcpy(options, &defaults, written);
  options->struct_size = written;
}

// What programs built against the first header call: their record held
// struct_size and thread_count, and ends where message begins.
extern "C" THARNWICK_API void tharnwick_options_init(tharnwick_options* options) {
  tharnwick_options_init_size(options, offsetof(tharnwick_options, message));
}

extern "C" THARNWICK_API int tharnwick_reinitialize_signed_distance_ex(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance, const tharnwick_options* options) {
  using namespace tharnwick;
  ReinitCall call =
      reinit_call(dimension, node_count, node_coords, element_count, element_types,
                  element_offsets, element_connectivity, node_phi, iso_value, max_distance,
                  out_distance);
  call.message = message_of_options(options);
  int refused = read_options(options, &call.thread_count, call.message);
  if (refused == THARNWICK_SUCCESS) {
    refused = read_interface_outputs(options, false, node_count, &call.outputs, call.message);
  }
  if (refused != THARNWICK_SUCCESS) return refused;
  CallProgress progress;
  if (read_progress(options, &progress)) call.progress = &progress;
  read_mass_keeping(options, &call);
  // The call's threads, started once and handed every stage's runs, as a
  // plan's are: a stage then costs no thread starts and joins. A thread
  // that cannot be had leaves the call fewer.
  const std::unique_ptr<RunThreads> call_threads = start_call_threads(call.thread_count);
  const LentRunThreads lent(call_threads.get());
  return run_pipeline(call, Pipeline::fast);
}
