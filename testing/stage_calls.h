// The call record that the pipelines take, made from a generated mesh, for
// the tests and benchmarks that run a pipeline or its checks directly.
#ifndef THARNWICK_TESTING_STAGE_CALLS_H
#define THARNWICK_TESTING_STAGE_CALLS_H

#include "reinit/reinit_call.h"
#include "structured_mesh.h"

namespace tharnwick {

inline ReinitCall reinit_call_of(const LevelsetMeshData& mesh, double iso_value,
                                 double max_distance, double* out, int thread_count) {
  ReinitCall call = reinit_call(mesh.dimension, node_count_of(mesh), mesh.node_coords.data(),
                                element_count_of(mesh), mesh.element_types.data(),
                                mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                mesh.node_phi.data(), iso_value, max_distance, out);
  call.thread_count = thread_count;
  return call;
}

}  // namespace tharnwick

#endif
