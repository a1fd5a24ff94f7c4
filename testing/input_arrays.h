// A call's input arrays as the benchmarks measure against them: their size,
// and one pass copying them (the floor a call is compared with).
#ifndef THARNWICK_TESTING_INPUT_ARRAYS_H
#define THARNWICK_TESTING_INPUT_ARRAYS_H

#include <tharnwick/tharnwick.h>

#include <cstddef>
#include <cstring>

namespace tharnwick {

// Coordinates, phi, types, offsets and connectivity, in bytes.
inline std::size_t input_array_bytes(const LevelsetMeshData& mesh) {
  return (mesh.node_coords.size() + mesh.node_phi.size()) * sizeof(double) +
         (mesh.element_types.size() + mesh.element_offsets.size() +
          mesh.element_connectivity.size()) *
             sizeof(int);
}

// Copies the input arrays one after another into `into`, which holds
// input_array_bytes(mesh) bytes.
inline void copy_input_arrays(const LevelsetMeshData& mesh, char* into) {
  const auto append = [&into](const void* data, std::size_t bytes) {
    if (bytes > 0) std::memcpy(into, data, bytes);
    into += bytes;
  };
  append(mesh.node_coords.data(), mesh.node_coords.size() * sizeof(double));
  append(mesh.node_phi.data(), mesh.node_phi.size() * sizeof(double));
  append(mesh.element_types.data(), mesh.element_types.size() * sizeof(int));
  append(mesh.element_offsets.data(), mesh.element_offsets.size() * sizeof(int));
  append(mesh.element_connectivity.data(), mesh.element_connectivity.size() * sizeof(int));
}

}  // namespace tharnwick

#endif
