// tharnwick-make-mesh: writes a structured mesh of any element type and size
// on [-1, 1]^d with a level set that is zero on a sphere, a plane or a torus
// but is not a distance, so that reinitialization visibly changes it. The
// format follows the output's name: .vtu and .vtk through VTK's writers (in
// a build with VTK), the library's text format otherwise.
#include "mesh_file_writer.h"
#include "structured_mesh.h"

#if THARNWICK_WITH_VTK
#include "reinit/element_types.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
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
    "  (pyramids, element type 6, are taken by the fast and the MPI entry points)\n"
    "  FILE: NAME.vtu (VTK XML) or NAME.vtk (VTK legacy, binary), in any case, with the\n"
    "  point array \"phi\"; any other name, or - (the default, standard output),\n"
    "  the text format, which holds no pyramids (its reader takes types 1 to 5)\n";

enum class MeshFormat { text, vtu, vtk };

// By the extension, in any case; every other name is the text format, which
// has no extension of its own.
MeshFormat format_of(const std::string& name) {
  const std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return MeshFormat::text;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".vtu") return MeshFormat::vtu;
  if (extension == ".vtk") return MeshFormat::vtk;
  return MeshFormat::text;
}

#if THARNWICK_WITH_VTK
// The mesh as VTK's unstructured grid, "phi" its point scalars. The
// library's node order of every type is VTK's.
vtkNew<vtkUnstructuredGrid> vtk_grid_of(const tharnwick::LevelsetMeshData& mesh) {
  const vtkIdType nodes = static_cast<vtkIdType>(mesh.node_coords.size() / 3);
  const vtkIdType elements = static_cast<vtkIdType>(mesh.element_types.size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) points->SetPoint(i, &mesh.node_coords[3 * i]);
  vtkNew<vtkIdTypeArray> offsets, connectivity;
  offsets->SetNumberOfValues(elements + 1);
  for (vtkIdType e = 0; e <= elements; ++e) offsets->SetValue(e, mesh.element_offsets[e]);
  connectivity->SetNumberOfValues(static_cast<vtkIdType>(mesh.element_connectivity.size()));
  for (std::size_t k = 0; k < mesh.element_connectivity.size(); ++k) {
    connectivity->SetValue(static_cast<vtkIdType>(k), mesh.element_connectivity[k]);
  }
  vtkNew<vtkCellArray> cells;
  cells->SetData(offsets, connectivity);
  vtkNew<vtkUnsignedCharArray> types;
  types->SetNumberOfValues(elements);
  for (vtkIdType e = 0; e < elements; ++e) {
    types->SetValue(e, static_cast<unsigned char>(
                           tharnwick::vtk_cell_type_of_element_type(mesh.element_types[e])));
  }
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  grid->SetCells(types, cells);
  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  phi->SetNumberOfValues(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) phi->SetValue(i, mesh.node_phi[i]);
  grid->GetPointData()->SetScalars(phi);
  return grid;
}

bool write_vtk_file(const tharnwick::LevelsetMeshData& mesh, MeshFormat format,
                    const std::string& path) {
  vtkNew<vtkUnstructuredGrid> grid = vtk_grid_of(mesh);
  if (format == MeshFormat::vtu) {
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetInputData(grid);
    writer->SetFileName(path.c_str());
    return writer->Write() == 1 && writer->GetErrorCode() == 0;
  }
  vtkNew<vtkUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(path.c_str());
  writer->SetFileTypeToBinary();
  return writer->Write() == 1 && writer->GetErrorCode() == 0;
}
#endif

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
#if THARNWICK_WITH_VTK
  // Failures are the tool's one line, not VTK's window.
  vtkObject::GlobalWarningDisplayOff();
#endif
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
        std::fprintf(stderr, "tharnwick-make-mesh: CELLS_PER_AXIS must be a whole number from 1 "
                     "to 100000\n%s", kUsage);
        return 2;
      }
      cells = static_cast<int>(value);
      ++positional;
    } else {
      std::fprintf(stderr, "tharnwick-make-mesh: unexpected argument: %s\n%s", arg.c_str(),
                   kUsage);
      return 2;
    }
  }
  tharnwick::MeshShape shape;
  double (*phi)(double, double, double) = nullptr;
  if (positional != 2) {
    std::fprintf(stderr, "tharnwick-make-mesh: SHAPE and CELLS_PER_AXIS are needed\n%s", kUsage);
    return 2;
  }
  if (!tharnwick::parse_mesh_shape(shape_name, &shape)) {
    std::fprintf(stderr, "tharnwick-make-mesh: unknown SHAPE %s\n%s", shape_name.c_str(), kUsage);
    return 2;
  }
  if (!level_set_by_name(level_set, &phi)) {
    std::fprintf(stderr, "tharnwick-make-mesh: unknown level set %s\n%s", level_set.c_str(),
                 kUsage);
    return 2;
  }
  const MeshFormat format = output == "-" ? MeshFormat::text : format_of(output);
  const bool pyramids = shape == tharnwick::MeshShape::pyramids ||
                        shape == tharnwick::MeshShape::hybrid;
  if (format == MeshFormat::text && pyramids) {
    std::fprintf(stderr, "tharnwick-make-mesh: %s meshes hold pyramids (element type 6), which "
                 "the text format's reader does not take (it takes types 1 to 5); write a .vtu "
                 "or .vtk file: -o NAME.vtu\n", tharnwick::mesh_shape_name(shape));
    return 2;
  }
#if !THARNWICK_WITH_VTK
  if (format != MeshFormat::text) {
    std::fprintf(stderr, "tharnwick-make-mesh: this build has no VTK: it writes no %s file; "
                 "any other name gets the text format\n",
                 format == MeshFormat::vtu ? ".vtu" : ".vtk");
    return 2;
  }
#endif
  // Nodes (with the cell centres of the shapes split around them) and
  // connectivity entries must fit the 32-bit counts and offsets.
  const int dimension = tharnwick::mesh_shape_dimension(shape);
  const double cell_count = std::pow(cells, dimension);
  const double node_count = std::pow(cells + 1.0, dimension) + (pyramids ? cell_count : 0.0);
  if (node_count > 2e9 || connectivity_per_cell(shape) * cell_count > 2e9) {
    std::fprintf(stderr, "tharnwick-make-mesh: a mesh of %d cells per axis has more nodes or "
                 "elements than a file can count\n", cells);
    return 2;
  }

  tharnwick::LevelsetMeshData mesh = tharnwick::make_structured_mesh(shape, cells, -1.0, 1.0);
  tharnwick::assign_level_set(mesh, phi);
  bool written = false;
  errno = 0;
  if (format != MeshFormat::text) {
#if THARNWICK_WITH_VTK
    written = write_vtk_file(mesh, format, output);
#endif
  } else {
    written = output == "-" ? tharnwick::write_levelset_mesh(mesh, stdout)
                            : tharnwick::write_levelset_mesh_file(mesh, output);
  }
  if (!written || (output == "-" && std::fflush(stdout) != 0)) {
    const int reason = errno;
    std::fprintf(stderr, "tharnwick-make-mesh: failed to write %s%s%s\n",
                 output == "-" ? "standard output" : output.c_str(), reason ? ": " : "",
                 reason ? std::strerror(reason) : "");
    return 1;
  }
  return 0;
}
