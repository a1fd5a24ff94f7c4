// The tool's .vtk writer before it streamed: VTK's legacy writer builds the
// whole file in memory, then the bytes go to the output file; kept for
// bench_writer's "before" row.
#include "previous_writers.h"

#include "result_writers.h"

#include "output_file.h"
#include "result_writers_internal.h"

#include <vtkAbstractArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkFieldData.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkStringArray.h>
#include <vtkTypeInt32Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <string>
#include <vector>

namespace tharnwick {

using result_writers_internal::vtk_cell_types_of;

namespace {

template <typename ArrayType, typename Value>
vtkSmartPointer<ArrayType> borrowed_array(const std::vector<Value>& values, int components,
                                          vtkIdType first = 0) {
  auto array = vtkSmartPointer<ArrayType>::New();
  array->SetNumberOfComponents(components);
  // save = 1: VTK never frees or writes the borrowed values.
  array->SetArray(const_cast<Value*>(values.data()) + first,
                  static_cast<vtkIdType>(values.size()) - first, 1);
  return array;
}

vtkSmartPointer<vtkUnstructuredGrid> grid_from_mesh(const LevelsetMeshData& mesh,
                                                    const std::vector<double>& distance,
                                                    std::string* message) {
  vtkNew<vtkUnsignedCharArray> types;
  types->SetNumberOfValues(static_cast<vtkIdType>(mesh.element_types.size()));
  if (!vtk_cell_types_of(mesh, types->GetPointer(0), message)) return nullptr;
  vtkNew<vtkCellArray> cells;
  cells->SetData(borrowed_array<vtkTypeInt32Array>(mesh.element_offsets, 1),
                 borrowed_array<vtkTypeInt32Array>(mesh.element_connectivity, 1));
  vtkNew<vtkPoints> points;
  points->SetData(borrowed_array<vtkDoubleArray>(mesh.node_coords, 3));
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  grid->SetCells(types, cells);
  auto phi = borrowed_array<vtkDoubleArray>(mesh.node_phi, 1);
  phi->SetName("phi");
  grid->GetPointData()->AddArray(phi);
  auto distance_array = borrowed_array<vtkDoubleArray>(distance, 1);
  distance_array->SetName("distance");
  grid->GetPointData()->AddArray(distance_array);
  grid->GetPointData()->SetActiveScalars("distance");
  return grid;
}

}  // namespace

bool write_vtk_in_memory(const LevelsetMeshData& mesh, const std::vector<double>& distance,
                         vtkUnstructuredGrid* source, OutputFile* file, std::string* message,
                         const std::vector<PointArray>& extra) {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  if (source) {
    if (source->GetNumberOfPoints() != static_cast<vtkIdType>(distance.size())) {
      *message = "the grid read has " + std::to_string(source->GetNumberOfPoints()) +
                 " points but " + std::to_string(distance.size()) + " distances were computed";
      return false;
    }
    // Shares the source's arrays; its own array lists leave the source's untouched.
    grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->ShallowCopy(source);
    grid->GetPointData()->RemoveArray("distance");
    auto distance_array = borrowed_array<vtkDoubleArray>(distance, 1);
    distance_array->SetName("distance");
    grid->GetPointData()->AddArray(distance_array);
    grid->GetPointData()->SetActiveScalars("distance");
  } else {
    grid = grid_from_mesh(mesh, distance, message);
    if (!grid) return false;
  }
  for (const PointArray& array : extra) {
    grid->GetPointData()->RemoveArray(array.name.c_str());
    auto values = borrowed_array<vtkDoubleArray>(array.values, array.components);
    values->SetName(array.name.c_str());
    grid->GetPointData()->AddArray(values);
  }
  // VTK builds the file in memory and the bytes go out through the output
  // file: VTK's own file handling would not report a failed final flush and
  // deletes the file it could not finish, which may be a device.
  vtkNew<vtkUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileTypeToBinary();
  writer->WriteToOutputStringOn();
  if (writer->Write() != 1 || writer->GetErrorCode() != vtkErrorCode::NoError) {
    *message = std::string("VTK's legacy writer failed: ") +
               vtkErrorCode::GetStringFromErrorCode(writer->GetErrorCode());
    return false;
  }
  return write_output(file, writer->GetOutputString(),
                      static_cast<std::size_t>(writer->GetOutputStringLength()));
}

}  // namespace tharnwick
