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
#include <type_traits>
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

// The CELLS section of a version 4.2 file: each cell's point count and
// points as big-endian 32-bit integers, a slice at a time. Version 4.2,
// which every reader of the legacy format takes: VTK 9.1 reads 32-bit cell
// arrays of version 5.1 only as "int", which meshio reads as 64-bit ones, and
// 64-bit ones would make the file nearly twice the .vtu's size.
// The bytes of a value in big-endian order, as this machine stores them.
inline bool host_is_big_endian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

inline std::uint32_t byte_swapped(std::uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap32(v);
#else
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
#endif
}

inline std::uint64_t byte_swapped(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  return (static_cast<std::uint64_t>(byte_swapped(static_cast<std::uint32_t>(v))) << 32) |
         byte_swapped(static_cast<std::uint32_t>(v >> 32));
#endif
}

const bool kHostIsBigEndian = host_is_big_endian();

inline unsigned char* put_big_endian(unsigned char* out, std::uint32_t value) {
  const std::uint32_t stored = kHostIsBigEndian ? value : byte_swapped(value);
  std::memcpy(out, &stored, 4);
  return out + 4;
}

template <typename Value>
bool write_cells_of(const Value* offsets, const Value* connectivity, vtkIdType cell_count,
                    OutputFile* file) {
  constexpr std::size_t kSlice = std::size_t(1) << 18;
  std::vector<unsigned char> slice(kSlice + 4096);
  unsigned char* out = slice.data();
  for (vtkIdType c = 0; c < cell_count; ++c) {
    const Value first = offsets[c], end = offsets[c + 1];
    if (static_cast<std::size_t>(end - first) > 1000) {  // no cell of the tool's has more
      if (!write_output(file, slice.data(), static_cast<std::size_t>(out - slice.data()))) return false;
      out = slice.data();
      unsigned char count[4];
      put_big_endian(count, static_cast<std::uint32_t>(end - first));
      if (!write_output(file, count, 4)) return false;
      for (Value k = first; k < end; ++k) {
        put_big_endian(count, static_cast<std::uint32_t>(connectivity[k]));
        if (!write_output(file, count, 4)) return false;
      }
      continue;
    }
    out = put_big_endian(out, static_cast<std::uint32_t>(end - first));
    for (Value k = first; k < end; ++k) out = put_big_endian(out, static_cast<std::uint32_t>(connectivity[k]));
    if (static_cast<std::size_t>(out - slice.data()) >= kSlice) {
      if (!write_output(file, slice.data(), static_cast<std::size_t>(out - slice.data()))) return false;
      out = slice.data();
    }
  }
  return write_output(file, slice.data(), static_cast<std::size_t>(out - slice.data()));
}

bool write_cells(vtkCellArray* cells, vtkIdType point_count, OutputFile* file, std::ostream* out,
                 std::string* message) {
  const vtkIdType cell_count = cells->GetNumberOfCells();
  const vtkIdType entries = cell_count + cells->GetNumberOfConnectivityIds();
  if (entries > std::numeric_limits<std::int32_t>::max() ||
      point_count > std::numeric_limits<std::int32_t>::max()) {
    *message = "the cells take " + std::to_string(entries) +
               " entries, more than a legacy .vtk file holds";
    return false;
  }
  *out << "CELLS " << cell_count << " " << entries << "\n";
  const bool ok = cells->IsStorage64Bit()
                      ? write_cells_of(cells->GetOffsetsArray64()->GetPointer(0),
                                       cells->GetConnectivityArray64()->GetPointer(0), cell_count, file)
                      : write_cells_of(cells->GetOffsetsArray32()->GetPointer(0),
                                       cells->GetConnectivityArray32()->GetPointer(0), cell_count, file);
  *out << "\n";
  return ok;
}

// Doubles or floats as big-endian numbers, a slice at a time (VTK's writer
// hands each number to the stream on its own, a third of the write's time).
template <typename Real>
bool write_big_endian_reals(const Real* values, std::size_t count, OutputFile* file) {
  using Bits = typename std::conditional<sizeof(Real) == 8, std::uint64_t, std::uint32_t>::type;
  constexpr std::size_t kSlice = std::size_t(1) << 15;
  std::vector<unsigned char> slice(kSlice * sizeof(Real));
  for (std::size_t first = 0; first < count; first += kSlice) {
    const std::size_t n = std::min(kSlice, count - first);
    unsigned char* out = slice.data();
    for (std::size_t i = 0; i < n; ++i, out += sizeof(Real)) {
      Bits bits;
      std::memcpy(&bits, &values[first + i], sizeof bits);
      if (!kHostIsBigEndian) bits = byte_swapped(bits);
      std::memcpy(out, &bits, sizeof bits);
    }
    if (!write_output(file, slice.data(), n * sizeof(Real))) return false;
  }
  return true;
}

// An array name as VTK's writer puts it: blanks, quotes, '%' and bytes
// outside printable ASCII as %XX.
std::string encoded_name(const char* name) {
  std::string out;
  for (const char* c = name; *c; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 33 || byte > 126 || byte == '"' || byte == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += *c;
    }
  }
  return out;
}

// POINTS as VTK's writer gives them, for double and float points; false
// when VTK's writer is to write them (other types, or a layout of its own).
bool write_points(vtkPoints* points, OutputFile* file, std::ostream* out, bool* written) {
  *written = false;
  vtkDataArray* data = points ? points->GetData() : nullptr;
  if (!data || !data->HasStandardMemoryLayout() ||
      (data->GetDataType() != VTK_DOUBLE && data->GetDataType() != VTK_FLOAT) ||
      data->GetNumberOfComponents() != 3 || data->HasInformation() ||
      data->GetNumberOfTuples() == 0) {
    return true;
  }
  const bool is_double = data->GetDataType() == VTK_DOUBLE;
  const std::size_t count = 3 * static_cast<std::size_t>(data->GetNumberOfTuples());
  *out << "POINTS " << data->GetNumberOfTuples() << (is_double ? " double\n" : " float\n");
  const bool ok = is_double
                      ? write_big_endian_reals(static_cast<const double*>(data->GetVoidPointer(0)), count, file)
                      : write_big_endian_reals(static_cast<const float*>(data->GetVoidPointer(0)), count, file);
  *out << "\n";
  *written = true;
  return ok;
}

// The POINT_DATA of a grid built from a mesh, where every array is a
// double array of the tool's: "distance" as the scalars, the others as
// field data, as VTK's writer gives them.
bool write_mesh_point_data(vtkUnstructuredGrid* grid, OutputFile* file, std::ostream* out) {
  vtkPointData* arrays = grid->GetPointData();
  const vtkIdType points = grid->GetNumberOfPoints();
  vtkDataArray* scalars = arrays->GetScalars();
  *out << "POINT_DATA " << points << "\n";
  bool ok = true;
  if (scalars) {
    *out << "SCALARS " << encoded_name(scalars->GetName()) << " double\nLOOKUP_TABLE default\n";
    ok = write_big_endian_reals(static_cast<const double*>(scalars->GetVoidPointer(0)),
                                static_cast<std::size_t>(points), file);
    *out << "\n";
  }
  const int field_count = arrays->GetNumberOfArrays() - (scalars ? 1 : 0);
  if (field_count > 0) *out << "FIELD FieldData " << field_count << "\n";
  for (int i = 0; ok && i < arrays->GetNumberOfArrays(); ++i) {
    vtkDataArray* array = arrays->GetArray(i);
    if (array == scalars) continue;
    *out << encoded_name(array->GetName()) << " " << array->GetNumberOfComponents() << " "
         << array->GetNumberOfTuples() << " double\n";
    ok = write_big_endian_reals(static_cast<const double*>(array->GetVoidPointer(0)),
                                static_cast<std::size_t>(array->GetNumberOfValues()), file);
    *out << "\n";
  }
  return ok;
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
  writer->SetFileVersion(42);
  OutputFileBuffer buffer(file);
  std::ostream out(&buffer);
  bool ok = writer->WriteHeader(&out) == 1;
  out << "DATASET UNSTRUCTURED_GRID\n";
  bool points_written = false;
  ok = ok && writer->WriteDataSetData(&out, grid) == 1 &&
       write_points(grid->GetPoints(), file, &out, &points_written) &&
       (points_written || writer->WritePoints(&out, grid->GetPoints()) == 1);
  const vtkIdType cell_count = grid->GetNumberOfCells();
  if (ok && cell_count > 0) ok = write_cells(grid->GetCells(), grid->GetNumberOfPoints(), file, &out, message);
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
  ok = ok && writer->WriteCellData(&out, grid) == 1 &&
       (source ? writer->WritePointData(&out, grid) == 1 : write_mesh_point_data(grid, file, &out));
  out.flush();
  if (file->error != 0 || !message->empty()) return false;
  if (!ok || !out) {
    *message = std::string("VTK's legacy writer failed: ") +
               vtkErrorCode::GetStringFromErrorCode(writer->GetErrorCode());
    return false;
  }
  return true;
}

}  // namespace tharnwick
