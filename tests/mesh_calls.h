// Small helpers that hand a generated mesh to the stages and the entry point.
#ifndef THARNWICK_TESTS_MESH_CALLS_H
#define THARNWICK_TESTS_MESH_CALLS_H

#include "reinit/reinit_stages.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

namespace tharnwick {

inline vtkSmartPointer<vtkUnstructuredGrid> assemble(const LevelsetMeshData& mesh) {
  return build_unstructured_grid(node_count_of(mesh), mesh.node_coords.data(),
                                 element_count_of(mesh), mesh.element_types.data(),
                                 mesh.element_offsets.data(),
                                 mesh.element_connectivity.data(), mesh.node_phi.data());
}

// The exported entry point on the mesh's arrays, with phi and the output given.
inline int reinitialize(const LevelsetMeshData& mesh, const double* phi,
                        double iso_value, double max_distance, double* out) {
  return tharnwick_reinitialize_signed_distance(
      mesh.dimension, node_count_of(mesh), mesh.node_coords.data(),
      element_count_of(mesh), mesh.element_types.data(), mesh.element_offsets.data(),
      mesh.element_connectivity.data(), phi, iso_value, max_distance, out);
}

}  // namespace tharnwick

#endif
