// The library's own text format, through the library's reader.
#include "mesh_input_formats.h"

#include <string>

namespace tharnwick {
namespace mesh_input {

bool read_text_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error) {
  if (!options.array_name.empty()) {
    return fail(error, MeshInputFailure::misused_option,
                "--array names an array of a .vtu, .vtk or .msh file; this is a text mesh file");
  }
  std::string message;
  if (!tharnwick::read_levelset_mesh_file(path, &input->mesh, &message)) {
    // The reader's message stays as it is; a refused header gets a second
    // line that says what the tool reads besides.
    const bool header = message == "unsupported mesh file header" ||
                        message == "failed to read mesh file header";
    return fail(error, MeshInputFailure::unreadable_mesh, message,
                header ? kAcceptedInputs : "");
  }
  input->format = "text";
  if (input->mesh.node_phi.empty() && options.phi_file.empty() && !options.level_set_optional) {
    return fail(error, MeshInputFailure::no_level_set, "mesh file has no phi values");
  }
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
