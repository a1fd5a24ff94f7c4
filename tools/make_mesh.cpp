// tharnwick-make-mesh: writes a structured mesh of any element type and size
// on [-1, 1]^d with a level set that is zero on a sphere, a plane or a torus
// but is not a distance, so that reinitialization visibly changes it.
#include "mesh_file_writer.h"
#include "structured_mesh.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: tharnwick-make-mesh SHAPE CELLS_PER_AXIS [--level-set sphere|plane|torus]"
    " [-o FILE]\n"
    "  SHAPE: triangles, quads, tets, wedges, hexes, mixed, pyramids or hybrid\n"
    "  (pyramids, element type 6, are taken by the fast and the MPI entry points)\n";

bool level_set_by_name(const std::string& name, double (**phi)(double, double, double)) {
  static const struct {
    const char* name;
    double (*phi)(double, double, double);
  } kLevelSets[] = {
      // Zero on the sphere (circle in 2-D) of radius 0.5.
      {"sphere", [](double x, double y, double z) { return 3.0 * (x * x + y * y + z * z - 0.25); }},
      // Zero on a tilted plane; the gradient is not of unit length.
      {"plane", [](double x, double y, double z) { return 2.0 * x + y + 0.5 * z - 0.2; }},
      // Zero on the torus of radii 0.5 and 0.25 around the z axis (an annulus in 2-D).
      {"torus", [](double x, double y, double z) {
         const double ring = std::sqrt(x * x + y * y) - 0.5;
         return 4.0 * (ring * ring + z * z - 0.0625);
       }},
  };
  for (const auto& entry : kLevelSets) {
    if (name == entry.name) {
      *phi = entry.phi;
      return true;
    }
  }
  return false;
}

// Connectivity entries per cell of the box, at least their average over the
// box's layers (a hybrid transition cell alone gives 33, its layers of
// hexahedra 8 and of tetrahedra 24).
double connectivity_per_cell(tharnwick::MeshShape shape) {
  using tharnwick::MeshShape;
  switch (shape) {
    case MeshShape::triangles: return 6;
    case MeshShape::quadrilaterals: return 4;
    case MeshShape::wedges: return 12;
    case MeshShape::hexahedra: return 8;
    case MeshShape::hybrid: return 28;  // at most 24.5 on average over any prefix of layers
    case MeshShape::pyramids: return 30;
    case MeshShape::tetrahedra:
    case MeshShape::mixed: return 24;
  }
  return 30;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shape_name, output = "-", level_set = "sphere";
  int cells = 0;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if ((arg == "-o" || arg == "--level-set") && i + 1 < argc) {
      (arg == "-o" ? output : level_set) = argv[++i];
    } else if (positional == 0 && arg[0] != '-') {
      shape_name = arg;
      ++positional;
    } else if (positional == 1 && arg[0] != '-') {
      char* end = nullptr;
      const long value = std::strtol(arg.c_str(), &end, 10);
      if (*end != '\0' || value < 1 || value > 100000) {
        std::fprintf(stderr, "CELLS_PER_AXIS must be a whole number from 1 to 100000\n%s", kUsage);
        return 2;
      }
      cells = static_cast<int>(value);
      ++positional;
    } else {
      std::fprintf(stderr, "unexpected argument: %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  tharnwick::MeshShape shape;
  double (*phi)(double, double, double) = nullptr;
  if (positional != 2 || !tharnwick::parse_mesh_shape(shape_name, &shape) ||
      !level_set_by_name(level_set, &phi)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Nodes (with the cell centres of the shapes split around them) and
  // connectivity entries must fit the 32-bit counts and offsets.
  const int dimension = tharnwick::mesh_shape_dimension(shape);
  const double cell_count = std::pow(cells, dimension);
  const bool centres = shape == tharnwick::MeshShape::pyramids ||
                       shape == tharnwick::MeshShape::hybrid;
  const double node_count = std::pow(cells + 1.0, dimension) + (centres ? cell_count : 0.0);
  if (node_count > 2e9 || connectivity_per_cell(shape) * cell_count > 2e9) {
    std::fprintf(stderr, "a mesh of %d cells per axis has more nodes or elements than a file can count\n", cells);
    return 2;
  }

  tharnwick::LevelsetMeshData mesh = tharnwick::make_structured_mesh(shape, cells, -1.0, 1.0);
  tharnwick::assign_level_set(mesh, phi);
  const bool written = output == "-" ? tharnwick::write_levelset_mesh(mesh, stdout)
                                     : tharnwick::write_levelset_mesh_file(mesh, output);
  if (!written || (output == "-" && std::fflush(stdout) != 0)) {
    std::fprintf(stderr, "failed to write %s\n", output == "-" ? "standard output" : output.c_str());
    return 1;
  }
  return 0;
}
