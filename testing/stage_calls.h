// A generated mesh handed to the stages, for the tests and benchmarks that
// run a stage, a pipeline or its checks on their own: the call record the
// pipelines take, and in a build with VTK the grid of every element. The
// entry points are called through entry_point_calls.h.
#ifndef THARNWICK_TESTING_STAGE_CALLS_H
#define THARNWICK_TESTING_STAGE_CALLS_H

#include "entry_point_calls.h"
#include "reinit/crossed_element_scan.h"
#include "reinit/marching_cells.h"
#include "reinit/reinit_call.h"
#include "structured_mesh.h"
#if THARNWICK_WITH_VTK
#include "reinit/grid_assembly.h"
#include "reinit/level_set_extraction.h"
#include "vtk_surfaces.h"
#endif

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

// The fast pipeline's contour of a validated mesh at iso_value, on one
// thread: the segments or triangles of its crossed elements, with each one's
// element.
inline SurfacePrimitives fast_contour(int dimension, int node_count, const double* node_coords,
                                      int element_count, const int* element_types,
                                      const int* element_offsets,
                                      const int* element_connectivity, const double* node_phi,
                                      double iso_value) {
  const CrossedElements crossed =
      find_crossed_elements(1, node_count, element_count, element_offsets,
                            element_connectivity, node_phi, iso_value);
  ContourMesh mesh;
  mesh.dimension = dimension;
  mesh.node_coords = node_coords;
  mesh.element_types = element_types;
  mesh.element_offsets = element_offsets;
  mesh.element_connectivity = element_connectivity;
  mesh.node_phi = node_phi;
  mesh.iso_value = iso_value;
  return march_crossed_elements(mesh, crossed, /*with_corner_edges=*/false, 1);
}

inline SurfacePrimitives fast_contour(const LevelsetMeshData& mesh, double iso_value) {
  return fast_contour(mesh.dimension, node_count_of(mesh), mesh.node_coords.data(),
                      element_count_of(mesh), mesh.element_types.data(),
                      mesh.element_offsets.data(), mesh.element_connectivity.data(),
                      mesh.node_phi.data(), iso_value);
}

#if THARNWICK_WITH_VTK
inline vtkSmartPointer<vtkUnstructuredGrid> assemble(const LevelsetMeshData& mesh) {
  return build_unstructured_grid(node_count_of(mesh), mesh.node_coords.data(),
                                 element_count_of(mesh), mesh.element_types.data(),
                                 mesh.element_offsets.data(),
                                 mesh.element_connectivity.data(), mesh.node_phi.data());
}
#endif

}  // namespace tharnwick

#endif
