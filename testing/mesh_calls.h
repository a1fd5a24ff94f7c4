// Hands a generated mesh to the stages, for the tests that call a stage on
// its own. The entry points are called through entry_point_calls.h.
#ifndef THARNWICK_TESTING_MESH_CALLS_H
#define THARNWICK_TESTING_MESH_CALLS_H

#include "reinit/reinit_stages.h"
#include "structured_mesh.h"

namespace tharnwick {

inline vtkSmartPointer<vtkUnstructuredGrid> assemble(const LevelsetMeshData& mesh) {
  return build_unstructured_grid(node_count_of(mesh), mesh.node_coords.data(),
                                 element_count_of(mesh), mesh.element_types.data(),
                                 mesh.element_offsets.data(),
                                 mesh.element_connectivity.data(), mesh.node_phi.data());
}

}  // namespace tharnwick

#endif
