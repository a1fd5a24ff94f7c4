// Arbitrary bytes as a Gmsh .msh file for the tool's own parser: it either
// accepts them into a mesh that the entry points can take as it is, with
// every view one value a component and node, or refuses them with one
// bounded line. Nothing else may happen (no crash, no unbounded memory).
// Each input is read twice: without --step and with --step 1.
#include "fuzz_input_file.h"
#include "gmsh_leak_check.h"
#include "mesh_input_formats.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void read_once(const std::string& path, long long step) {
  tharnwick::MeshInputOptions options;
  options.step = step;
  tharnwick::MeshInput input;
  tharnwick::MeshInputError error;
  if (!tharnwick::mesh_input::read_gmsh_input(path, options, &input, &error)) {
    check(error.failure != tharnwick::MeshInputFailure::none);
    check(!error.message.empty() && error.message.size() <= 400);
    check(error.message.find('\n') == std::string::npos);
    check(error.hint.find('\n') == std::string::npos);
    return;
  }
  const tharnwick::LevelsetMeshData& mesh = input.mesh;
  check(mesh.dimension == 2 || mesh.dimension == 3);
  check(!mesh.node_coords.empty() && mesh.node_coords.size() % 3 == 0);
  const std::size_t nodes = mesh.node_coords.size() / 3;
  check(mesh.node_phi.size() == nodes);
  check(mesh.element_offsets.size() == mesh.element_types.size() + 1);
  check(mesh.element_offsets.front() == 0);
  check(static_cast<std::size_t>(mesh.element_offsets.back()) == mesh.element_connectivity.size());
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    const int corners = mesh.element_offsets[e + 1] - mesh.element_offsets[e];
    check(corners >= 3 && corners <= 8);
  }
  for (int node : mesh.element_connectivity) check(node >= 0 && static_cast<std::size_t>(node) < nodes);
  for (const tharnwick::PointArray& array : input.node_arrays) {
    check(array.components >= 1 && array.components <= 9);
    check(array.values.size() == nodes * static_cast<std::size_t>(array.components));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_path("tharnwick_fuzz_gmsh_");
  if (!write_fuzz_input(path, data, size)) return 0;
  read_once(path, -1);
  read_once(path, 1);
  return 0;
}
