// A generated mesh handed to the stages, for the tests and benchmarks that
// run a stage, a pipeline or its checks on their own: the call record the
// pipelines take, and the grid of every element. The entry points are called
// through entry_point_calls.h.
#ifndef THARNWICK_TESTING_STAGE_CALLS_H
#define THARNWICK_TESTING_STAGE_CALLS_H

#include "entry_point_calls.h"
#include "reinit/reinit_call.h"
#include "reinit/grid_assembly.h"
#include "reinit/level_set_extraction.h"
#include "vtk_surfaces.h"
#include "structured_mesh.h"

namespace tharnwick {

// The record of a call with these arguments, as an entry point makes it.
inline ReinitCall reinit_call_of(const EntryPointArguments& a, int thread_count) {
  ReinitCall call = reinit_call(a.dimension, a.node_count, a.node_coords, a.element_count,
                                a.element_types, a.element_offsets, a.element_connectivity,
                                a.node_phi, a.iso_value, a.max_distance, a.out_distance);
  call.thread_count = thread_count;
  return call;
}

inline ReinitCall reinit_call_of(const LevelsetMeshData& mesh, double iso_value,
                                 double max_distance, double* out, int thread_count) {
  return reinit_call_of(arguments_of(mesh, mesh.node_phi.data(), iso_value, max_distance, out),
                        thread_count);
}

inline vtkSmartPointer<vtkUnstructuredGrid> assemble(const LevelsetMeshData& mesh) {
  return build_unstructured_grid(node_count_of(mesh), mesh.node_coords.data(),
                                 element_count_of(mesh), mesh.element_types.data(),
                                 mesh.element_offsets.data(),
                                 mesh.element_connectivity.data(), mesh.node_phi.data());
}

}  // namespace tharnwick

#endif
