// A build without VTK reads no surface file.
#include "surface_input.h"

namespace tharnwick {

bool read_surface_file(const std::string&, int, SurfaceFaces*, std::string* message) {
  *message = "this tharnwick is built without VTK and reads no surface file (STL, OBJ, PLY, "
             "VTK); give --walls with a Gmsh mesh instead";
  return false;
}

}  // namespace tharnwick
