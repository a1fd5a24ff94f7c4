// The tool's input: the kind of a mesh file told by its first bytes, each
// kind to its reader (mesh_input_text.cpp, mesh_input_gmsh.cpp,
// mesh_input_vtk.cpp), and the level set replaced from a phi file.
#include "mesh_input.h"

#include "mesh_input_formats.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace tharnwick {
namespace mesh_input {

bool fail(MeshInputError* error, MeshInputFailure failure, std::string message,
          std::string hint) {
  error->failure = failure;
  error->message = std::move(message);
  error->hint = std::move(hint);
  return false;
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// After "element 5 is a Tetrahedron 10 (Gmsh element type 11), which ".
const char kLibraryTypes[] =
    "the library does not take; it takes linear triangles and quadrilaterals (2-D), "
    "tetrahedra, wedges, pyramids and hexahedra (3-D)";

// Reads one double from [*p, end) after blanks; a leading '+' is allowed, as
// the stream extraction of the text format allows it.
bool parse_double(const char** p, const char* end, double* value) {
  while (*p < end && (**p == ' ' || **p == '\t' || **p == '\r')) ++*p;
  const char* start = *p;
  if (start < end && *start == '+' && start + 1 < end && start[1] != '-') ++start;
  const auto [stop, code] = std::from_chars(start, end, *value);
  if (code != std::errc() || stop == start) return false;
  *p = stop;
  return true;
}

namespace {

InputKind input_kind_of(const std::string& head) {
  std::size_t start = 0;
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;  // a UTF-8 byte order mark
  while (start < head.size() && std::isspace(static_cast<unsigned char>(head[start]))) ++start;
  auto starts_with = [&](const char* prefix) {
    return head.compare(start, std::strlen(prefix), prefix) == 0;
  };
  if (starts_with("<?xml") || starts_with("<VTKFile")) return InputKind::vtk_xml;
  if (starts_with("# vtk DataFile")) return InputKind::vtk_legacy;
  if (starts_with("$MeshFormat")) return InputKind::gmsh;
  return InputKind::text;
}

}  // namespace
}  // namespace mesh_input

using namespace mesh_input;

bool read_mesh_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error) {
  *input = MeshInput();
  *error = MeshInputError();
  std::string head(64, '\0');
  {
    // A directory opens as a file would, and fails only as it is read.
    std::error_code status_error;
    if (std::filesystem::is_directory(path, status_error)) {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "failed to open mesh file: " + path + ": " + std::strerror(EISDIR));
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      const int reason = errno;
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "failed to open mesh file: " + path + ": " +
                      (reason != 0 ? std::strerror(reason) : "it cannot be opened"));
    }
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  bool read = false;
  switch (input_kind_of(head)) {
    case InputKind::text: read = read_text_input(path, options, input, error); break;
    case InputKind::vtk_xml: read = read_vtk_input(path, InputKind::vtk_xml, options, input, error); break;
    case InputKind::vtk_legacy: read = read_vtk_input(path, InputKind::vtk_legacy, options, input, error); break;
    case InputKind::gmsh: read = read_gmsh_input(path, options, input, error); break;
  }
  if (!read) return false;
  if (!options.phi_file.empty()) {
    return read_phi_file(options.phi_file, input->mesh.node_coords.size() / 3,
                         &input->mesh.node_phi, error);
  }
  return true;
}

}  // namespace tharnwick
