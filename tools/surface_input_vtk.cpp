// Surface files through VTK's readers.
#include "surface_input.h"

#include <vtkAlgorithm.h>
#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkSTLReader.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataReader.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>

namespace tharnwick {
namespace {

// Turns a surface file into flat vertex, offset and connectivity arrays. read_surface_file picks a
// VTK reader by the lower-cased extension and lets read_with run it to a vtkPolyData; the points
// are then copied, and the lines (2-D) or polygons (otherwise) become faces through one local
// lambda. VTK's point ids serve as vertex indices unchanged, so the points are copied in id order
// and none is dropped.
std::string lower_extension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

template <typename Reader>
vtkSmartPointer<vtkPolyData> read_with(const std::string& path) {
  vtkNew<Reader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  // The reader owns its output and is destroyed on return; the smart pointer takes a reference of
  // its own, so the data outlives it.
  vtkSmartPointer<vtkPolyData> output = reader->GetOutput();
  return output;
}

}  // namespace

bool read_surface_file(const std::string& path, int dimension, SurfaceFaces* surface,
                       std::string* message) {
  if (!std::ifstream(path).good()) {
    *message = "cannot open the surface file";
    return false;
  }
  const std::string extension = lower_extension(path);
  vtkSmartPointer<vtkPolyData> data;
  if (extension == "stl") {
    data = read_with<vtkSTLReader>(path);
  } else if (extension == "obj") {
    data = read_with<vtkOBJReader>(path);
  } else if (extension == "ply") {
    data = read_with<vtkPLYReader>(path);
  } else if (extension == "vtp") {
    data = read_with<vtkXMLPolyDataReader>(path);
  } else if (extension == "vtk") {
    data = read_with<vtkPolyDataReader>(path);
  } else {
    *message = "a surface file must be .stl, .obj, .ply, .vtp or .vtk (polydata), by its name";
    return false;
  }
  // read_with returns no status, so a reader that failed shows only by its empty output.
  if (!data || data->GetNumberOfPoints() == 0) {
    *message = "the surface file holds no points (or VTK's reader could not read it)";
    return false;
  }
  // add below narrows the ids to int, so the limit has to be checked first.
  if (data->GetNumberOfPoints() > INT_MAX) {
    *message = "the surface has more than 2147483647 points";
    return false;
  }
  SurfaceFaces read;
  const vtkIdType points = data->GetNumberOfPoints();
  read.vertices.resize(3 * static_cast<std::size_t>(points));
  for (vtkIdType i = 0; i < points; ++i) data->GetPoint(i, &read.vertices[3 * static_cast<std::size_t>(i)]);
  // Appends one face: its corners, then the new end of connectivity as its offset. Starting from
  // {0}, a triangle and a quadrilateral give {0, 3, 7}.
  auto add = [&](std::initializer_list<vtkIdType> corners) {
    for (vtkIdType c : corners) read.connectivity.push_back(static_cast<int>(c));
    read.offsets.push_back(static_cast<int>(read.connectivity.size()));
  };
  vtkNew<vtkIdList> cell;
  if (dimension == 2) {
    vtkCellArray* lines = data->GetLines();
    for (lines->InitTraversal(); lines->GetNextCell(cell);) {
      // A polyline of 4 points gives 3 segments, (0,1), (1,2) and (2,3); a single point gives
      // none.
      for (vtkIdType k = 0; k + 1 < cell->GetNumberOfIds(); ++k) add({cell->GetId(k), cell->GetId(k + 1)});
    }
  } else {
    vtkCellArray* polys = data->GetPolys();
    for (polys->InitTraversal(); polys->GetNextCell(cell);) {
      const vtkIdType n = cell->GetNumberOfIds();
      if (n == 3) {
        add({cell->GetId(0), cell->GetId(1), cell->GetId(2)});
      } else if (n == 4) {
        add({cell->GetId(0), cell->GetId(1), cell->GetId(2), cell->GetId(3)});
      } else {
        // Fan from corner 0: 5 corners give (0,1,2), (0,2,3) and (0,3,4). Fewer than 3 corners add
        // nothing.
        for (vtkIdType k = 1; k + 1 < n; ++k) add({cell->GetId(0), cell->GetId(k), cell->GetId(k + 1)});
      }
    }
  }
  if (read.face_count() == 0) {
    *message = dimension == 2 ? "the surface file holds no lines for a 2-D mesh"
                              : "the surface file holds no polygons";
    return false;
  }
  *surface = std::move(read);
  return true;
}

}  // namespace tharnwick
