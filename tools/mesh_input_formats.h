// What the readers of the tool's input formats share (mesh_input.cpp, and
// mesh_input_vtk.cpp or, in a build without VTK, mesh_input_without_vtk.cpp):
// how a failure is reported, the kinds of input, and the VTK formats' reader.
#ifndef THARNWICK_TOOLS_MESH_INPUT_FORMATS_H
#define THARNWICK_TOOLS_MESH_INPUT_FORMATS_H

#include "mesh_input.h"

#include <cstddef>
#include <limits>
#include <string>

namespace mesh_input {

// The most nodes, elements or entries the library's int counts can hold.
constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<int>::max());

// For messages: the mesh files this build reads, and the element types.
extern const char kAcceptedInputs[];
extern const char kLibraryTypes[];

// Fills *error and returns false.
bool fail(MeshInputError* error, MeshInputFailure failure, std::string message,
          std::string hint = {});

std::string in_quotes(const std::string& text);

// Told apart by a file's first bytes.
enum class InputKind { text, vtk_xml, vtk_legacy, gmsh };

// Reads a .vtu (vtk_xml) or legacy .vtk (vtk_legacy) file into *input, its
// level set from the point array of options (unless a phi file replaces it),
// and keeps the grid as read in input->source_grid. In a build without VTK,
// refuses the file.
bool read_vtk_input(const std::string& path, InputKind kind, const MeshInputOptions& options,
                    MeshInput* input, MeshInputError* error);

}  // namespace mesh_input

#endif  // THARNWICK_TOOLS_MESH_INPUT_FORMATS_H
