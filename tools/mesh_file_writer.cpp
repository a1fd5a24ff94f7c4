/*
 * Streams a mesh as text in one pass, node lines before element lines, with one success flag that
 * stops every loop at the first failed write.
 */
#include "mesh_file_writer.h"

#include <cstddef>

namespace tharnwick {

bool write_levelset_mesh(const LevelsetMeshData& mesh, std::FILE* file) {
  const std::size_t nodes = mesh.node_coords.size() / 3;
  const std::size_t elements = mesh.element_types.size();
  const bool with_phi = !mesh.node_phi.empty();
  bool ok = std::fprintf(file, "THARNWICK_MESH_ASCII 1\nDIM %d\nNODES %zu\n",
                         mesh.dimension, nodes) > 0;
  for (std::size_t i = 0; ok && i < nodes; ++i) {
    const double* p = &mesh.node_coords[3 * i];
    // Seventeen significant digits let a double be read back exactly.
    ok = with_phi ? std::fprintf(file, "%.17g %.17g %.17g %.17g\n", p[0], p[1], p[2],
                                 mesh.node_phi[i]) > 0
                  : std::fprintf(file, "%.17g %.17g %.17g\n", p[0], p[1], p[2]) > 0;
  }
  ok = ok && std::fprintf(file, "ELEMENTS %zu\n", elements) > 0;
  for (std::size_t e = 0; ok && e < elements; ++e) {
    ok = std::fprintf(file, "%d", mesh.element_types[e]) > 0;
    // Needs one more offset than elements: with offsets 0, 3, 6, element 1 takes entries 3 to 5.
    for (int k = mesh.element_offsets[e]; ok && k < mesh.element_offsets[e + 1]; ++k) {
      ok = std::fprintf(file, " %d", mesh.element_connectivity[k]) > 0;
    }
    ok = ok && std::fputc('\n', file) != EOF;
  }
  return ok && std::fprintf(file, "END\n") > 0;
}

bool write_levelset_mesh_file(const LevelsetMeshData& mesh, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool written = write_levelset_mesh(mesh, file);
  // Closing comes first so that the file is closed even after a failed write; buffered output may
  // fail only here.
  return std::fclose(file) == 0 && written;
}

}  // namespace tharnwick
