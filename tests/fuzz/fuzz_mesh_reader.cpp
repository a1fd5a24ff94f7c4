// Arbitrary bytes as a mesh file: the reader either accepts them into a
// record that the entry points can take as it is, or refuses them with one
// message and the caller's record untouched. Nothing else may happen.
#include "fuzz_input_file.h"

#include <tharnwick/tharnwick.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_path("tharnwick_fuzz_");
  if (!write_fuzz_input(path, data, size)) return 0;

  tharnwick::LevelsetMeshData mesh;
  mesh.dimension = -7;
  mesh.node_coords = {1.5};
  std::string message = "before";
  const bool accepted = tharnwick::read_levelset_mesh_file(path, &mesh, &message);
  if (!accepted) {
    check(!message.empty() && message != "before");
    check(mesh.dimension == -7 && mesh.node_coords.size() == 1 && mesh.node_coords[0] == 1.5);
    return 0;
  }
  check(message == "before");

  // An accepted record is in the entry points' layout.
  check(mesh.dimension == 2 || mesh.dimension == 3);
  const std::size_t nodes = mesh.node_coords.size() / 3;
  check(nodes >= 1 && mesh.node_coords.size() == 3 * nodes);
  check(mesh.node_phi.empty() || mesh.node_phi.size() == nodes);
  const std::size_t elements = mesh.element_types.size();
  check(elements >= 1 && mesh.element_offsets.size() == elements + 1);
  check(mesh.element_offsets.front() == 0);
  check(static_cast<std::size_t>(mesh.element_offsets.back()) ==
        mesh.element_connectivity.size());
  for (int index : mesh.element_connectivity) {
    check(index >= 0 && static_cast<std::size_t>(index) < nodes);
  }

  // Its numbers are finite and its indices in range, so the entry point
  // refuses it at most for an element type the dimension does not accept.
  if (!mesh.node_phi.empty()) {
    std::vector<double> distances(nodes);
    const int result = tharnwick_reinitialize_signed_distance_ex(
        mesh.dimension, static_cast<int>(nodes), mesh.node_coords.data(),
        static_cast<int>(elements), mesh.element_types.data(), mesh.element_offsets.data(),
        mesh.element_connectivity.data(), mesh.node_phi.data(), 0.0, 0.0, distances.data(),
        nullptr);
    check(result != THARNWICK_INVALID_INPUT && result != THARNWICK_STAGE_FAILURE);
  }

  // The C reader gives the same arrays.
  tharnwick_mesh* c_mesh = nullptr;
  char c_message[128] = "";
  check(tharnwick_mesh_read(path.c_str(), &c_mesh, c_message, sizeof c_message) == 1);
  check(tharnwick_mesh_node_count(c_mesh) == static_cast<int>(nodes));
  check(tharnwick_mesh_element_count(c_mesh) == static_cast<int>(elements));
  check(tharnwick_mesh_connectivity_size(c_mesh) ==
        static_cast<int>(mesh.element_connectivity.size()));
  tharnwick_mesh_free(c_mesh);
  return 0;
}
