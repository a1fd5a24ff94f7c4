// The VTK formats of the tool's input in a build without VTK: a .vtu or .vtk
// file is refused with a line that says so; the text format and Gmsh's .msh
// are read as ever (mesh_input.cpp).
#include "mesh_input_formats.h"

namespace tharnwick {
namespace mesh_input {

const char kAcceptedInputs[] =
    "accepted mesh files: the text format (first line \"THARNWICK_MESH_ASCII 1\") and Gmsh "
    ".msh 2.2 or 4.1 (ASCII or binary); this build has no VTK, so no .vtu or .vtk";

bool read_vtk_input(const std::string&, InputKind kind, const MeshInputOptions&, MeshInput*,
                    MeshInputError* error) {
  return fail(error, MeshInputFailure::unreadable_mesh,
              std::string("this build has no VTK: it reads no ") +
                  (kind == InputKind::vtk_xml ? ".vtu" : ".vtk") + " file",
              kAcceptedInputs);
}

}  // namespace mesh_input
}  // namespace tharnwick
