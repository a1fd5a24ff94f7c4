// One reinitialization call as every pipeline sees it: the eleven arguments
// of the C functions and the options, read once at the entry point. The
// reference, the fast and the distributed pipelines all take this record.
#ifndef THARNWICK_SRC_REINIT_REINIT_CALL_H
#define THARNWICK_SRC_REINIT_REINIT_CALL_H

#include <cstddef>

namespace tharnwick {

struct CallProgress;  // call_progress.h

// The caller's buffer for the line that says why a call failed; text null or
// size 0: no message is wanted.
struct CallMessage {
  char* text = nullptr;
  std::size_t size = 0;
};

// The optional outputs at each node's nearest interface point (see
// tharnwick_options); all null and field_count 0: none is wanted.
struct InterfaceOutputs {
  double* closest_points = nullptr;  // 3 * node_count
  int* nearest_elements = nullptr;   // node_count
  int field_count = 0;
  const double* fields = nullptr;    // field_count * node_count
  double* extended_fields = nullptr;  // field_count * node_count; may be fields
  int* nearest_ranks = nullptr;       // the distributed call's, node_count

  bool any() const { return closest_points || nearest_elements || field_count > 0 || nearest_ranks; }
};

struct ReinitCall {
  int dimension = 0;
  int node_count = 0;
  const double* node_coords = nullptr;  // 3 * node_count
  int element_count = 0;
  const int* element_types = nullptr;         // element_count
  const int* element_offsets = nullptr;       // element_count + 1
  const int* element_connectivity = nullptr;  // element_offsets[element_count]
  const double* node_phi = nullptr;           // node_count
  double iso_value = 0.0;
  double max_distance = 0.0;
  double* out_distance = nullptr;  // node_count; may be node_phi itself
  // From the options: threads of this call, the caller's included (at least
  // 1; the default already resolved), and where a failure is explained.
  int thread_count = 1;
  CallMessage message;
  InterfaceOutputs outputs;
  // The caller's progress callback and what it was told; null when there is
  // none. Told on the caller's thread only.
  CallProgress* progress = nullptr;
  // The fast search asks for the arrays of the nodes ahead of it early; off
  // only for the benchmark's side-by-side row (no entry point sets it).
  bool prefetch_nodes = true;
  // A clamped call searches only the nodes near the interface (band_nodes.h);
  // false, a setting no entry point offers, searches every node, as the
  // call did before (for a benchmark's side-by-side row).
  bool clamp_by_band = true;
  // The options for solvers that must conserve mass (tharnwick_options):
  // the crossed elements' nodes keep their values; the volume below the
  // iso value is kept by one shift of the distances.
  bool keep_interface = false;
  bool keep_volume = false;
};

// The record of a call with these eleven arguments, on one thread and
// without a message until the options say otherwise.
inline ReinitCall reinit_call(int dimension, int node_count, const double* node_coords,
                              int element_count, const int* element_types,
                              const int* element_offsets, const int* element_connectivity,
                              const double* node_phi, double iso_value, double max_distance,
                              double* out_distance) {
  ReinitCall call;
  call.dimension = dimension;
  call.node_count = node_count;
  call.node_coords = node_coords;
  call.element_count = element_count;
  call.element_types = element_types;
  call.element_offsets = element_offsets;
  call.element_connectivity = element_connectivity;
  call.node_phi = node_phi;
  call.iso_value = iso_value;
  call.max_distance = max_distance;
  call.out_distance = out_distance;
  return call;
}

// A distributed call's part that holds nothing: no nodes and no elements.
inline bool call_is_empty(const ReinitCall& call) {
  return call.node_count == 0 && call.element_count == 0;
}

}  // namespace tharnwick

#endif
