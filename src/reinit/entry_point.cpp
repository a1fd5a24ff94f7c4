// The exported reinitialization functions: each turns its arguments into one
// call record and runs its pipeline.
#include "options_reader.h"
#include "pipeline.h"

#include <tharnwick/tharnwick.h>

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

extern "C" THARNWICK_API void tharnwick_options_init(tharnwick_options* options) {
  if (!options) return;
  *options = tharnwick_options{};
  options->struct_size = sizeof(tharnwick_options);
  options->thread_count = 0;
  options->message = nullptr;
  options->message_size = 0;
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
  const int refused = read_options(options, &call.thread_count, call.message);
  if (refused != THARNWICK_SUCCESS) return refused;
  return run_pipeline(call, Pipeline::fast);
}
