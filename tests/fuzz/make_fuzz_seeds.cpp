// Seeds for the fuzz targets from the example meshes: each mesh cut down to
// its first elements and the nodes they use, written once as a mesh file
// (for the reader) and once as decodable call bytes (for the entry points);
// and a few mesh files of awkward numbers, for the readers' comparison.
//
//   make_fuzz_seeds READER_SEED_DIR ENTRY_SEED_DIR MESH_FILE...
#include "call_decoding.h"
#include "mesh_file_writer.h"

#include <tharnwick/tharnwick.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

// The first elements of the mesh that use at most max_nodes nodes between
// them, renumbered from 0 in order of first use.
tharnwick::LevelsetMeshData cut_down(const tharnwick::LevelsetMeshData& mesh, int max_nodes) {
  tharnwick::LevelsetMeshData small;
  small.dimension = mesh.dimension;
  small.element_offsets.push_back(0);
  std::map<int, int> renumbered;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    std::map<int, int> trial = renumbered;
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      trial.emplace(mesh.element_connectivity[k], static_cast<int>(trial.size()));
    }
    if (static_cast<int>(trial.size()) > max_nodes) break;
    renumbered = trial;
    small.element_types.push_back(mesh.element_types[e]);
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      small.element_connectivity.push_back(renumbered[mesh.element_connectivity[k]]);
    }
    small.element_offsets.push_back(static_cast<int>(small.element_connectivity.size()));
  }
  small.node_coords.resize(3 * renumbered.size());
  small.node_phi.resize(renumbered.size());
  for (const auto& [old_index, new_index] : renumbered) {
    for (int c = 0; c < 3; ++c) small.node_coords[3 * new_index + c] = mesh.node_coords[3 * old_index + c];
    small.node_phi[new_index] = mesh.node_phi.empty() ? 0.0 : mesh.node_phi[old_index];
  }
  return small;
}

// Numbers in every form the two readers must agree on, in node lines and
// element records.
const char* const kAwkwardMeshes[] = {
    "THARNWICK_MESH_ASCII 1 DIM 3 NODES 4\n"
    "1e 0 0 1\n+1 .5 5. -0\n1e400 0x1p3 inf nan\n"
    "4.9406564584124654e-324 2.2250738585072011e-308 0.30000000000000004 -1e-400\n"
    "ELEMENTS 2 3 0 1 2 3 3 +0 01 2.5 3 END",
    "THARNWICK_MESH_ASCII 1\nDIM 2\nNODES 3 rest\n"
    "-0.97979797979797978 8.1300122436486078 000001.5e+0003 -.5E-1\n"
    "1.7976931348623157e308 -2.2250738585072014e-308 9007199254740993 1e5.3\n"
    "0 1 0 1.5e\n"
    "ELEMENTS 1\n1 0 1 2147483648\nEND\n",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_fuzz_seeds READER_SEED_DIR ENTRY_SEED_DIR MESH_FILE...\n");
    return 2;
  }
  const std::filesystem::path reader_dir = argv[1];
  const std::filesystem::path entry_dir = argv[2];
  std::filesystem::create_directories(reader_dir);
  std::filesystem::create_directories(entry_dir);
  for (int a = 3; a < argc; ++a) {
    tharnwick::LevelsetMeshData mesh;
    std::string message;
    if (!tharnwick::read_levelset_mesh_file(argv[a], &mesh, &message)) {
      std::fprintf(stderr, "%s: %s\n", argv[a], message.c_str());
      return 1;
    }
    const std::string stem = std::filesystem::path(argv[a]).stem().string();
    // Node indices travel as signed bytes: at most 127 nodes.
    for (int max_nodes : {8, 40, 127}) {
      const tharnwick::LevelsetMeshData small = cut_down(mesh, max_nodes);
      const std::string name = stem + "_" + std::to_string(max_nodes);
      if (!tharnwick::write_levelset_mesh_file(small, (reader_dir / (name + ".mesh")).string())) return 1;
      for (double max_distance : {0.0, 0.1}) {
        const std::vector<std::uint8_t> bytes = tharnwick::encode_call(small, 0.0, max_distance);
        const std::string file =
            (entry_dir / (name + (max_distance > 0 ? "_clamped" : "") + ".bin")).string();
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
            std::fclose(out) != 0) {
          return 1;
        }
      }
    }
  }
  int awkward = 0;
  for (const char* text : kAwkwardMeshes) {
    const std::string file = (reader_dir / ("awkward_numbers_" + std::to_string(awkward++) + ".mesh")).string();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out || std::fputs(text, out) < 0 || std::fclose(out) != 0) return 1;
  }
  return 0;
}
