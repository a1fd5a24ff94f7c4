// What the readers of the tool's input formats share (mesh_input.cpp,
// mesh_input_text.cpp, mesh_input_gmsh.cpp, phi_file.cpp, and
// mesh_input_vtk.cpp with legacy_vtk_check.cpp or, in a build without VTK,
// mesh_input_without_vtk.cpp): how a failure is reported, the kinds of input,
// and each format's reader.
#ifndef THARNWICK_TOOLS_MESH_INPUT_FORMATS_H
#define THARNWICK_TOOLS_MESH_INPUT_FORMATS_H

#include "mesh_input.h"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace mesh_input {

// The most nodes, elements or entries the library's int counts can hold.
constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<int>::max());

// For messages: the mesh files this build reads, and the element types as
// the end of a sentence on an element that is none of them, after ", which ".
extern const char kAcceptedInputs[];
extern const char kLibraryTypes[];

// Fills *error and returns false.
bool fail(MeshInputError* error, MeshInputFailure failure, std::string message,
          std::string hint = {});

std::string in_quotes(const std::string& text);

// Reads one double from [*p, end) after blanks; a leading '+' is allowed, as
// the stream extraction of the text format allows it.
bool parse_double(const char** p, const char* end, double* value);

// Told apart by a file's first bytes.
enum class InputKind { text, vtk_xml, vtk_legacy, gmsh };

// Reads a .vtu (vtk_xml) or legacy .vtk (vtk_legacy) file into *input, its
// level set from the point array of options (unless a phi file replaces it),
// and keeps the grid as read in input->source_grid. In a build without VTK,
// refuses the file.
bool read_vtk_input(const std::string& path, InputKind kind, const MeshInputOptions& options,
                    MeshInput* input, MeshInputError* error);

// Walks a legacy .vtk file whole, false with *error when a section holds
// less than its header declares (legacy_vtk_check.cpp; built with VTK only).
bool check_legacy_vtk_file(const std::string& path, MeshInputError* error);

// The library's text format (mesh_input_text.cpp).
bool read_text_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error);

// A Gmsh .msh file (mesh_input_gmsh.cpp).
bool read_gmsh_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error);

// The level set of --phi-file: node_count values, one a line (phi_file.cpp).
bool read_phi_file(const std::string& path, std::size_t node_count, std::vector<double>* phi,
                   MeshInputError* error);

}  // namespace mesh_input
}  // namespace tharnwick

#endif  // THARNWICK_TOOLS_MESH_INPUT_FORMATS_H
