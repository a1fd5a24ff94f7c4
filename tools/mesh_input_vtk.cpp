// The VTK formats of the tool's input: .vtu (XML) and .vtk (legacy)
// unstructured grids through VTK's readers, a legacy file walked whole first
// (legacy_vtk_check.cpp).
// A build without VTK compiles mesh_input_without_vtk.cpp instead.
#include "mesh_input_formats.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkCellTypes.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkIdList.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tharnwick {
namespace mesh_input {

const char kAcceptedInputs[] =
    "accepted mesh files: the text format (first line \"THARNWICK_MESH_ASCII 1\"), VTK "
    "unstructured grids (.vtu XML, .vtk legacy) and Gmsh .msh 2.2 or 4.1 (ASCII or binary)";

namespace {

// The library's code for a linear VTK cell, or 0. Pixels and voxels are a
// quadrilateral and a hexahedron with their corners in lexicographic order.
int library_type_of_vtk_cell(int vtk_type) {
  switch (vtk_type) {
    case VTK_TRIANGLE: return THARNWICK_TRIANGLE;
    case VTK_QUAD:
    case VTK_PIXEL: return THARNWICK_QUADRILATERAL;
    case VTK_TETRA: return THARNWICK_TETRAHEDRON;
    case VTK_WEDGE: return THARNWICK_WEDGE;
    case VTK_HEXAHEDRON:
    case VTK_VOXEL: return THARNWICK_HEXAHEDRON;
    case VTK_PYRAMID: return THARNWICK_PYRAMID;
    default: return 0;
  }
}

// VTK reports a failure as "ERROR: In FILE, line N\nCLASS (ADDRESS): TEXT\n\n";
// the tool keeps TEXT, on one line.
void keep_first_vtk_error(vtkObject*, unsigned long, void* client_data, void* call_data) {
  auto* kept = static_cast<std::string*>(client_data);
  if (!kept->empty() || !call_data) return;
  std::string text = static_cast<const char*>(call_data);
  const std::size_t address_end = text.find("): ");
  if (address_end != std::string::npos) text.erase(0, address_end + 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  // VTK's messages are a sentence or two; one that quotes what it read is
  // cut, so that the line stays short.
  constexpr std::size_t kLongestVtkMessage = 200;
  if (text.size() > kLongestVtkMessage) text = text.substr(0, kLongestVtkMessage) + "...";
  *kept = text.empty() ? "VTK's reader failed" : text;
}

// What the file's root element says it holds: `type` of <VTKFile ...>,
// from its first kilobyte; empty when it does not say.
std::string xml_file_type(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(1024, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t root = head.find("<VTKFile");
  if (root == std::string::npos) return {};
  const std::size_t root_end = head.find('>', root);
  // The attribute itself, not the end of another's name (header_type).
  std::size_t type = head.find("type=\"", root);
  while (type != std::string::npos &&
         !std::isspace(static_cast<unsigned char>(head[type - 1]))) {
    type = head.find("type=\"", type + 1);
  }
  if (type == std::string::npos || type > root_end) return {};
  const std::size_t begin = type + 6;
  const std::size_t end = head.find('"', begin);
  if (end == std::string::npos || end - begin > 32) return {};
  return head.substr(begin, end - begin);
}

// Whether the file ends as every XML file of VTK's ends, with the closing
// tag of its root: VTK's reader takes a file cut inside its appended data
// for a smaller grid (the cells that were cut away are dropped).
bool ends_with_closing_tag(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  constexpr std::streamoff kTail = 1024;
  in.seekg(size > kTail ? size - kTail : 0);
  std::string tail(static_cast<std::size_t>(std::min(size, kTail)), '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t closing = tail.rfind("</VTKFile>");
  if (closing == std::string::npos) return false;
  for (std::size_t k = closing + 10; k < tail.size(); ++k) {
    if (!std::isspace(static_cast<unsigned char>(tail[k]))) return false;
  }
  return true;
}

// For a message: at most 64 bytes of a name the file gave, in quotes.
std::string quoted_name(const char* name) {
  std::string text = name ? name : "";
  constexpr std::size_t kQuotedBytes = 64;
  if (text.size() > kQuotedBytes) text = text.substr(0, kQuotedBytes) + "...";
  return in_quotes(text);
}

int vtk_cell_dimension(vtkUnstructuredGrid* grid, vtkIdType cell, int vtk_type) {
  switch (vtk_type) {
    case VTK_EMPTY_CELL: return -1;
    case VTK_VERTEX:
    case VTK_POLY_VERTEX: return 0;
    case VTK_LINE:
    case VTK_POLY_LINE: return 1;
    case VTK_TRIANGLE:
    case VTK_TRIANGLE_STRIP:
    case VTK_POLYGON:
    case VTK_PIXEL:
    case VTK_QUAD: return 2;
    case VTK_TETRA:
    case VTK_VOXEL:
    case VTK_HEXAHEDRON:
    case VTK_WEDGE:
    case VTK_PYRAMID:
    case VTK_PENTAGONAL_PRISM:
    case VTK_HEXAGONAL_PRISM:
    case VTK_POLYHEDRON: return 3;
    default: {
      vtkNew<vtkGenericCell> generic;
      grid->GetCell(cell, generic);
      return generic->GetCellDimension();
    }
  }
}

bool convert_vtk_grid(vtkUnstructuredGrid* grid, MeshInput* input, MeshInputError* error) {
  tharnwick::LevelsetMeshData& mesh = input->mesh;
  const vtkIdType node_count = grid->GetNumberOfPoints();
  const vtkIdType cell_count = grid->GetNumberOfCells();
  if (node_count <= 0) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "the grid has no points (and " + std::to_string(cell_count) +
                    " cells); the tool takes a grid of points and the 2-D or 3-D cells on them");
  }
  if (cell_count <= 0) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "the grid has " + std::to_string(node_count) +
                    " points and no cells; the tool takes 2-D or 3-D cells on the points");
  }
  if (static_cast<std::size_t>(node_count) > kMaxCount) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "the grid has more than 2147483647 points");
  }

  // Each cell type's dimension, found once per type.
  std::vector<int> dimension_of_type(256, -2);
  std::vector<signed char> cell_dimension(static_cast<std::size_t>(cell_count));
  int dimension = -1;
  for (vtkIdType c = 0; c < cell_count; ++c) {
    const int type = grid->GetCellType(c);
    int& known = dimension_of_type[static_cast<std::size_t>(type) & 255];
    if (known == -2) known = vtk_cell_dimension(grid, c, type);
    cell_dimension[c] = static_cast<signed char>(known);
    dimension = std::max(dimension, known);
  }
  if (dimension < 2) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "the grid's " + std::to_string(cell_count) +
                    " cells are all of dimension 0 or 1 (vertices, lines); the tool takes 2-D "
                    "or 3-D cells");
  }
  // Offsets that run past the connectivity would be read past its end.
  if (!grid->GetCells()->IsValid()) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "the cells' offsets do not fit their connectivity");
  }

  mesh.dimension = dimension;
  mesh.node_coords.resize(3 * static_cast<std::size_t>(node_count));
  for (vtkIdType i = 0; i < node_count; ++i) grid->GetPoint(i, &mesh.node_coords[3 * i]);

  // Sized for every cell; skipped lower-dimensional ones only leave room.
  mesh.element_types.reserve(static_cast<std::size_t>(cell_count));
  mesh.element_offsets.reserve(static_cast<std::size_t>(cell_count) + 1);
  mesh.element_connectivity.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(grid->GetCells()->GetNumberOfConnectivityIds()), kMaxCount));
  mesh.element_offsets.assign(1, 0);
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < cell_count; ++c) {
    if (cell_dimension[c] < dimension) {
      if (cell_dimension[c] >= 0) ++input->skipped_by_dimension[cell_dimension[c]];
      continue;
    }
    const int vtk_type = grid->GetCellType(c);
    const int type = library_type_of_vtk_cell(vtk_type);
    if (type == 0) {
      const char* name = vtkCellTypes::GetClassNameFromTypeId(vtk_type);
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "cell " + std::to_string(c) + " is a " +
                      (name ? std::string(name) : std::string("cell")) + " (VTK cell type " +
                      std::to_string(vtk_type) + "), which " + kLibraryTypes);
    }
    grid->GetCellPoints(c, ids);
    const vtkIdType count = ids->GetNumberOfIds();
    if (mesh.element_connectivity.size() + static_cast<std::size_t>(count) > kMaxCount) {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "the cells' point lists add up to more than 2147483647 entries");
    }
    // Pixels and voxels list their corners row by row; the library's
    // quadrilaterals and hexahedra go round each face.
    static const int kRowsToRing[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    const bool lexicographic = (vtk_type == VTK_PIXEL && count == 4) ||
                               (vtk_type == VTK_VOXEL && count == 8);
    for (vtkIdType k = 0; k < count; ++k) {
      const vtkIdType point = ids->GetId(lexicographic ? kRowsToRing[k] : k);
      if (point < 0 || point >= node_count) {
        return fail(error, MeshInputFailure::unreadable_mesh,
                    "cell " + std::to_string(c) + " refers to point " + std::to_string(point) +
                        ", which the grid's " + std::to_string(node_count) +
                        " points do not hold");
      }
      mesh.element_connectivity.push_back(static_cast<int>(point));
    }
    mesh.element_types.push_back(type);
    mesh.element_offsets.push_back(static_cast<int>(mesh.element_connectivity.size()));
  }
  return true;
}

bool level_set_from_point_array(vtkUnstructuredGrid* grid, const std::string& name,
                                std::vector<double>* phi, MeshInputError* error) {
  vtkPointData* point_data = grid->GetPointData();
  vtkDataArray* array = point_data->GetArray(name.c_str());
  if (!array) {
    // The first few, so that the line stays short.
    constexpr int kNamesListed = 8;
    const int array_count = point_data->GetNumberOfArrays();
    std::string names;
    for (int a = 0; a < std::min(array_count, kNamesListed); ++a) {
      names += (names.empty() ? "" : ", ") + quoted_name(point_data->GetArrayName(a));
    }
    if (array_count > kNamesListed) {
      names += " and " + std::to_string(array_count - kNamesListed) + " more";
    }
    return fail(error, MeshInputFailure::no_level_set,
                "no point array " + quoted_name(name.c_str()) +
                    (names.empty() ? std::string(" (the grid has no point arrays)")
                                   : " (point arrays: " + names + ")") +
                    "; name one with --array or give --phi-file");
  }
  if (array->GetNumberOfComponents() != 1) {
    return fail(error, MeshInputFailure::no_level_set,
                "point array " + quoted_name(name.c_str()) + " has " +
                    std::to_string(array->GetNumberOfComponents()) +
                    " components; the level set takes 1");
  }
  const vtkIdType count = array->GetNumberOfTuples();
  if (count != grid->GetNumberOfPoints()) {
    return fail(error, MeshInputFailure::no_level_set,
                "point array " + quoted_name(name.c_str()) + " has " + std::to_string(count) +
                    " values, the grid " + std::to_string(grid->GetNumberOfPoints()) + " points");
  }
  phi->resize(static_cast<std::size_t>(count));
  for (vtkIdType i = 0; i < count; ++i) (*phi)[i] = array->GetComponent(i, 0);
  return true;
}

// VTK 9.1 raises an object's error event only while VTK's warnings are
// displayed (vtkObject::GlobalWarningDisplay), which the tool turns off so
// that VTK prints nothing. For one read they are on, with the output window
// and VTK's log quiet, so that every error reaches an observer: the reader's
// own, or the output window's for an object without one (the cell array
// that refuses what the reader read into it).
class VtkErrorsObserved {
 public:
  explicit VtkErrorsObserved(vtkCommand* observer)
      : window_(vtkOutputWindow::GetInstance()),
        warnings_displayed_(vtkObject::GetGlobalWarningDisplay()),
        display_mode_(window_->GetDisplayMode()),
        log_cutoff_(vtkLogger::GetCurrentVerbosityCutoff()) {
    window_->SetDisplayModeToNever();
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    window_tag_ = window_->AddObserver(vtkCommand::ErrorEvent, observer);
    vtkObject::GlobalWarningDisplayOn();
  }
  ~VtkErrorsObserved() {
    vtkObject::SetGlobalWarningDisplay(warnings_displayed_);
    window_->RemoveObserver(window_tag_);
    window_->SetDisplayMode(display_mode_);
    vtkLogger::SetStderrVerbosity(log_cutoff_);
  }
  VtkErrorsObserved(const VtkErrorsObserved&) = delete;
  VtkErrorsObserved& operator=(const VtkErrorsObserved&) = delete;

 private:
  vtkSmartPointer<vtkOutputWindow> window_;
  int warnings_displayed_;
  int display_mode_;
  vtkLogger::Verbosity log_cutoff_;
  unsigned long window_tag_ = 0;
};

}  // namespace

bool read_vtk_input(const std::string& path, InputKind kind, const MeshInputOptions& options,
                    MeshInput* input, MeshInputError* error) {
  // A legacy file is walked whole first: VTK's reader passes over an array
  // cut short (and would allocate what a cut count declares).
  if (kind == InputKind::vtk_legacy && !check_legacy_vtk_file(path, error)) return false;
  if (kind == InputKind::vtk_xml) {
    const std::string type = xml_file_type(path);
    if (!type.empty() && type != "UnstructuredGrid") {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "a VTK " + type + " file (VTKFile type \"" + type +
                      "\"); the tool reads unstructured grids (type \"UnstructuredGrid\", .vtu)");
    }
    if (!ends_with_closing_tag(path)) {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "the file ends without its closing </VTKFile> tag: it is cut short");
    }
  }

  std::string vtk_error;
  vtkNew<vtkCallbackCommand> observer;
  observer->SetCallback(keep_first_vtk_error);
  observer->SetClientData(&vtk_error);
  VtkErrorsObserved errors_observed(observer);

  vtkSmartPointer<vtkUnstructuredGrid> grid;
  if (kind == InputKind::vtk_xml) {
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->AddObserver(vtkCommand::ErrorEvent, observer);
    reader->SetReaderErrorObserver(observer);
    reader->SetParserErrorObserver(observer);
    reader->SetFileName(path.c_str());
    reader->Update();
    if (vtk_error.empty() && reader->GetErrorCode() != 0) vtk_error = "VTK's XML reader failed";
    grid = reader->GetOutput();
    input->format = "vtu";
  } else {
    vtkNew<vtkUnstructuredGridReader> reader;
    reader->AddObserver(vtkCommand::ErrorEvent, observer);
    reader->SetFileName(path.c_str());
    // Every array, not only the first of each kind, so that an output can
    // carry them all on.
    reader->ReadAllScalarsOn();
    reader->ReadAllVectorsOn();
    reader->ReadAllNormalsOn();
    reader->ReadAllTensorsOn();
    reader->ReadAllColorScalarsOn();
    reader->ReadAllTCoordsOn();
    reader->ReadAllFieldsOn();
    reader->Update();
    if (vtk_error.empty() && reader->GetErrorCode() != 0) vtk_error = "VTK's legacy reader failed";
    grid = reader->GetOutput();
    input->format = "vtk";
  }
  if (!vtk_error.empty()) return fail(error, MeshInputFailure::unreadable_mesh, vtk_error);
  if (!grid) return fail(error, MeshInputFailure::unreadable_mesh, "VTK's reader gave no grid");
  if (!convert_vtk_grid(grid, input, error)) return false;
  if (options.phi_file.empty() && !options.level_set_optional) {
    const std::string name = options.array_name.empty() ? "phi" : options.array_name;
    if (!level_set_from_point_array(grid, name, &input->mesh.node_phi, error)) return false;
  }
  input->source_grid = grid;
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
