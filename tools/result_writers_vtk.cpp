// What a build with VTK writes: .vtu (result_writer_vtu.cpp), .vtk
// (result_writer_legacy_vtk.cpp) and text; a build without VTK compiles
// result_writers_without_vtk.cpp instead.
#include "result_writers.h"

#include "reinit/element_types.h"
#include "result_writers_internal.h"

#include <cstdint>
#include <string>

namespace tharnwick {

const char kAcceptedOutputNames[] =
    "OUTPUT.vtu (VTK XML), OUTPUT.vtk (VTK legacy), OUTPUT.txt or - (one distance per line)";

bool writes_format(OutputFormat) { return true; }

namespace result_writers_internal {

bool vtk_cell_types_of(const LevelsetMeshData& mesh, std::uint8_t* types, std::string* message) {
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    // -1 for a code outside the table: refused, never written as some other cell.
    const int type = vtk_cell_type_of_element_type(mesh.element_types[e]);
    if (type < 0) {
      *message = "element " + std::to_string(e) + " has the type code " +
                 std::to_string(mesh.element_types[e]) + ", which has no VTK cell type";
      return false;
    }
    types[e] = static_cast<std::uint8_t>(type);
  }
  return true;
}

}  // namespace result_writers_internal
}  // namespace tharnwick
