// The .vtk writer: VTK legacy unstructured grid, binary, its sections
// written by VTK's own writer straight into the output file, with no copy
// of the file in memory (result_writers.h).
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
#include <ostream>
#include <streambuf>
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
                                                    const std::vector<PointArray>& extra,
                                                    const std::vector<PointArray>* input_arrays,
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
  if (input_arrays) {
    for (const PointArray& array : *input_arrays) {
      if (array.name == "distance" ||
          std::any_of(extra.begin(), extra.end(),
                      [&](const PointArray& e) { return e.name == array.name; })) {
        continue;
      }
      auto values = borrowed_array<vtkDoubleArray>(array.values, array.components);
      values->SetName(array.name.c_str());
      grid->GetPointData()->AddArray(values);
    }
  } else {
    auto phi = borrowed_array<vtkDoubleArray>(mesh.node_phi, 1);
    phi->SetName("phi");
    grid->GetPointData()->AddArray(phi);
  }
  auto distance_array = borrowed_array<vtkDoubleArray>(distance, 1);
  distance_array->SetName("distance");
  grid->GetPointData()->AddArray(distance_array);
  grid->GetPointData()->SetActiveScalars("distance");
  return grid;
}

// The bytes VTK's writer streams, straight into the output file: VTK's own
// file handling would not report a failed final flush and deletes the file
// it could not finish, which may be a device; its in-memory string would be
// a copy of the whole file. std::ostream takes its bytes only through a
// std::streambuf, hence this one derived class.
struct OutputFileBuffer : std::streambuf {
  explicit OutputFileBuffer(OutputFile* out) : file(out) {}
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return write_output(file, &byte, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    return write_output(file, data, static_cast<std::size_t>(size)) ? size : 0;
  }
  OutputFile* file;
};

}  // namespace

bool write_vtk(const LevelsetMeshData& mesh, const std::vector<double>& distance,
               vtkUnstructuredGrid* source, OutputFile* file, std::string* message,
               const std::vector<PointArray>& extra, const std::vector<PointArray>* input_arrays) {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  if (source) {
    if (source->GetNumberOfPoints() != static_cast<vtkIdType>(distance.size())) {
      *message = "the grid read has " + std::to_string(source->GetNumberOfPoints()) +
                 " points but " + std::to_string(distance.size()) + " distances were computed";
      return false;
    }
    if (source->GetFaces() && source->GetFaces()->GetNumberOfValues() > 0) {
      *message = "polyhedral cells cannot be written";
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
    grid = grid_from_mesh(mesh, distance, extra, input_arrays, message);
    if (!grid) return false;
  }
  for (const PointArray& array : extra) {
    grid->GetPointData()->RemoveArray(array.name.c_str());
    auto values = borrowed_array<vtkDoubleArray>(array.values, array.components);
    values->SetName(array.name.c_str());
    grid->GetPointData()->AddArray(values);
  }

  // The sections in the order of VTK's own unstructured grid writer, each
  // streamed by VTK's writer into the output file.
  vtkNew<vtkUnstructuredGridWriter> writer;
  writer->SetFileTypeToBinary();
  OutputFileBuffer buffer(file);
  std::ostream out(&buffer);
  bool ok = writer->WriteHeader(&out) == 1;
  out << "DATASET UNSTRUCTURED_GRID\n";
  ok = ok && writer->WriteDataSetData(&out, grid) == 1 &&
       writer->WritePoints(&out, grid->GetPoints()) == 1;
  const vtkIdType cell_count = grid->GetNumberOfCells();
  if (ok && cell_count > 0) ok = writer->WriteCells(&out, grid->GetCells(), "CELLS") == 1;
  out << "CELL_TYPES " << cell_count << "\n";
  if (ok && cell_count > 0) {
    // Big-endian 32-bit ints, a slice at a time.
    const unsigned char* types = grid->GetCellTypesArray()->GetPointer(0);
    std::vector<unsigned char> slice;
    for (vtkIdType first = 0; ok && first < cell_count; first += 1 << 16) {
      const vtkIdType n = std::min<vtkIdType>(cell_count - first, 1 << 16);
      slice.assign(static_cast<std::size_t>(4 * n), 0);
      for (vtkIdType i = 0; i < n; ++i) slice[static_cast<std::size_t>(4 * i + 3)] = types[first + i];
      ok = write_output(file, slice.data(), slice.size());
    }
  }
  out << "\n";
  ok = ok && writer->WriteCellData(&out, grid) == 1 && writer->WritePointData(&out, grid) == 1;
  out.flush();
  if (file->error != 0) return false;
  if (!ok || !out) {
    *message = std::string("VTK's legacy writer failed: ") +
               vtkErrorCode::GetStringFromErrorCode(writer->GetErrorCode());
    return false;
  }
  return true;
}

}  // namespace tharnwick
