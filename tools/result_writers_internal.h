// What the writers of the VTK formats share (result_writers_vtk.cpp,
// result_writer_vtu.cpp, result_writer_legacy_vtk.cpp); built with VTK only.
#ifndef THARNWICK_TOOLS_RESULT_WRITERS_INTERNAL_H
#define THARNWICK_TOOLS_RESULT_WRITERS_INTERNAL_H

#include <tharnwick/tharnwick.h>

#include <cstdint>
#include <string>

namespace tharnwick {
namespace result_writers_internal {

// The VTK cell type of every element, into types[0 .. element count); false
// and a message naming the first element that has none.
bool vtk_cell_types_of(const LevelsetMeshData& mesh, std::uint8_t* types, std::string* message);

}  // namespace result_writers_internal
}  // namespace tharnwick

#endif
