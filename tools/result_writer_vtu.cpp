// The .vtu writer: VTK XML unstructured grid, raw binary data appended,
// uncompressed (result_writers.h).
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

// ---- .vtu: XML header, then every array raw in one appended block ---------

// One array of the appended block: its XML element (without the offset) and
// its bytes, in the order they follow each other in the file.
struct AppendedArray {
  // Has neither offset nor closing bracket: write_vtu adds both once the size of every array is
  // known.
  std::string element;                       // `<DataArray type=... Name=...`
  // Borrowed from a VTK array, a caller's vector, `keeper` or `owned`, so whichever holds the
  // memory must outlive the writing.
  const char* bytes = nullptr;               // numbers, in memory order
  // The size in the file, which may differ from the size in memory: write_vtu computes the offsets
  // from it and writes it ahead of the data, so it must equal exactly what is written.
  std::size_t byte_count = 0;
  vtkStringArray* strings = nullptr;         // or strings, each ended by a NUL
  vtkSmartPointer<vtkAbstractArray> keeper;  // a contiguous copy, when one was needed
  std::vector<std::uint8_t> owned;           // bytes made for the file alone
  bool narrowed = false;                     // 64-bit integers at `bytes`, written as 32-bit
};

// Declared ahead because narrow_to_int32 rebuilds an element before the definition below.
std::string array_element(const char* type, const char* name, int components);

// VTK keeps cells in 64-bit integers, also those read from a file of 32-bit
// ones: written back as they were, the cell arrays would double in size from
// run to run. Counts here are 32-bit, so 32 bits hold every such value.
void narrow_to_int32(AppendedArray* array, const char* name) {
  // `bytes` must point at contiguous 64-bit integers; the caller checks the type first.
  const auto* values = reinterpret_cast<const std::int64_t*>(array->bytes);
  const std::size_t count = array->byte_count / sizeof(std::int64_t);
  for (std::size_t i = 0; i < count; ++i) {
    // One value outside 0 to 2147483647 leaves the whole array as it was, 64-bit element and size
    // included, since an array has a single type in the file.
    if (values[i] < 0 || values[i] > std::numeric_limits<std::int32_t>::max()) return;
  }
  // Element, size and flag change together: three values go from 24 bytes to 12 in the header and
  // the offsets, while the memory at `bytes` stays 64-bit until write_narrowed converts it.
  array->element = array_element("Int32", name, 1);
  array->byte_count = count * sizeof(std::int32_t);
  array->narrowed = true;
}

// Writes 64-bit integers as 32-bit ones, a slice at a time.
bool write_narrowed(OutputFile* file, const AppendedArray& array) {
  const auto* values = reinterpret_cast<const std::int64_t*>(array.bytes);
  // byte_count is already the narrowed size, so it is divided by 4 although the values in memory
  // are 8 bytes apart.
  const std::size_t count = array.byte_count / sizeof(std::int32_t);
  // At most 65536 values, or 256 KiB, are held at once, so a large grid needs no second full copy.
  // An empty array gives an empty slice, and the loop below then never starts.
  std::vector<std::int32_t> slice(std::min<std::size_t>(count, 1 << 16));
  for (std::size_t first = 0; first < count; first += slice.size()) {
    // The last slice may be short: 70000 values go out as 65536 and then 4464.
    const std::size_t n = std::min(slice.size(), count - first);
    // Loses nothing, because narrow_to_int32 sets the flag only after checking every value.
    for (std::size_t i = 0; i < n; ++i) slice[i] = static_cast<std::int32_t>(values[first + i]);
    if (!write_output(file, slice.data(), n * sizeof(std::int32_t))) return false;
  }
  return true;
}

// Makes a name fit for a double-quoted XML attribute. Each input character is looked at once, so
// the ampersands put in are not escaped again: `a<b` becomes `a&lt;b`.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The VTK XML name of a numeric type, or nullptr for a type without one here, which vtk_array
// turns into an error. Types whose width or sign depends on the platform are settled by the
// compiler's own sizes.
const char* xml_type_name(int vtk_type) {
  const auto integer = [](bool is_signed, std::size_t size) -> const char* {
    switch (size) {
      case 1: return is_signed ? "Int8" : "UInt8";
      case 2: return is_signed ? "Int16" : "UInt16";
      case 4: return is_signed ? "Int32" : "UInt32";
      case 8: return is_signed ? "Int64" : "UInt64";
      default: return nullptr;
    }
  };
  switch (vtk_type) {
    case VTK_FLOAT: return "Float32";
    case VTK_DOUBLE: return "Float64";
    // Plain char is signed on some platforms and unsigned on others.
    case VTK_CHAR: return integer(std::numeric_limits<char>::is_signed, 1);
    case VTK_SIGNED_CHAR: return "Int8";
    case VTK_UNSIGNED_CHAR: return "UInt8";
    case VTK_SHORT: return "Int16";
    case VTK_UNSIGNED_SHORT: return "UInt16";
    case VTK_INT: return "Int32";
    case VTK_UNSIGNED_INT: return "UInt32";
    // long has 4 bytes on 64-bit Windows and 8 on 64-bit Linux, so a fixed name would misstate the
    // data on one of them.
    case VTK_LONG: return integer(true, sizeof(long));
    case VTK_UNSIGNED_LONG: return integer(false, sizeof(long));
    case VTK_LONG_LONG: return "Int64";
    case VTK_UNSIGNED_LONG_LONG: return "UInt64";
    // vtkIdType is 32 or 64 bits wide depending on how VTK was built.
    case VTK_ID_TYPE: return integer(true, sizeof(vtkIdType));
    default: return nullptr;
  }
}

// Leaves the tag open so that callers can append more attributes. A null name is left out, as is a
// component count of 1.
std::string array_element(const char* type, const char* name, int components) {
  std::string element = std::string("<DataArray type=\"") + type + "\"";
  if (name) element += std::string(" Name=\"") + escaped(name) + "\"";
  if (components > 1) element += " NumberOfComponents=\"" + std::to_string(components) + "\"";
  return element;
}

// Describes memory without copying it: `bytes` must stay valid and unchanged until write_vtu has
// written the block. A null pointer is fine with a count of 0, as nothing is then read from it.
AppendedArray raw_array(const char* type, const char* name, int components, const void* bytes,
                        std::size_t byte_count) {
  AppendedArray array;
  array.element = array_element(type, name, components);
  array.bytes = static_cast<const char*>(bytes);
  array.byte_count = byte_count;
  return array;
}

// A VTK array as it is stored: numbers of any width, or strings. With
// `tuples`, the element says how many tuples it holds (field data).
bool vtk_array(vtkAbstractArray* source, bool with_tuple_count, AppendedArray* out,
               std::string* message) {
  const char* name = source->GetName();
  if (auto* strings = vtkStringArray::SafeDownCast(source)) {
    out->element = std::string("<Array type=\"String\"") +
                   (name ? std::string(" Name=\"") + escaped(name) + "\"" : "");
    if (strings->GetNumberOfComponents() > 1) {
      out->element +=
          " NumberOfComponents=\"" + std::to_string(strings->GetNumberOfComponents()) + "\"";
    }
    out->strings = strings;
    // Must add up to what write_vtu later sends, each string plus its NUL: "ab" and "" take 3 + 1
    // = 4 bytes.
    for (vtkIdType i = 0; i < strings->GetNumberOfValues(); ++i) {
      out->byte_count += strings->GetValue(i).size() + 1;
    }
  } else {
    // Null when the array is neither strings nor numbers; that case and a numeric type without an
    // XML name end in the same message.
    vtkDataArray* numbers = vtkDataArray::SafeDownCast(source);
    const char* type = numbers ? xml_type_name(numbers->GetDataType()) : nullptr;
    if (!type) {
      *message = std::string("the array \"") + (name ? name : "") + "\" holds " +
                 source->GetDataTypeAsString() + " values, which a .vtu file cannot hold here";
      return false;
    }
    // Arrays may keep their values in another arrangement, such as one buffer per component. The
    // file needs them tuple after tuple in one run, so these are first copied into a plain array,
    // which `keeper` holds until the writing is done.
    if (!numbers->HasStandardMemoryLayout()) {
      // Take adopts the reference CreateDataArray returns; a plain assignment would add a second
      // one and leak the copy.
      out->keeper = vtkSmartPointer<vtkDataArray>::Take(
          vtkDataArray::CreateDataArray(numbers->GetDataType()));
      out->keeper->DeepCopy(numbers);
      numbers = vtkDataArray::SafeDownCast(out->keeper);
    }
    out->element = array_element(type, name, numbers->GetNumberOfComponents());
    out->bytes = static_cast<const char*>(numbers->GetVoidPointer(0));
    // Values count every component: 10 points of 3 doubles are 30 values, 240 bytes.
    out->byte_count = static_cast<std::size_t>(numbers->GetNumberOfValues()) *
                      static_cast<std::size_t>(numbers->GetDataTypeSize());
  }
  // Point and cell arrays get their tuple count from the piece, but field data has no such count
  // to go by.
  if (with_tuple_count) {
    out->element += " NumberOfTuples=\"" + std::to_string(source->GetNumberOfTuples()) + "\"";
  }
  return true;
}

// The active attributes of a set of arrays (Scalars="...", Vectors="...");
// `scalars`, when given, names the active scalars instead.
std::string attribute_names(vtkDataSetAttributes* attributes, const char* scalars) {
  std::string text;
  for (int kind = 0; kind < vtkDataSetAttributes::NUM_ATTRIBUTES; ++kind) {
    const char* name = nullptr;
    // The given name wins even when the source has other active scalars or none at all; the
    // remaining kinds still come from the source.
    if (kind == vtkDataSetAttributes::SCALARS && scalars) {
      name = scalars;
    } else if (vtkAbstractArray* active = attributes ? attributes->GetAbstractAttribute(kind) : nullptr) {
      name = active->GetName();
    }
    // An unnamed active array cannot be referred to, so its attribute is dropped.
    if (name) {
      text += std::string(" ") + vtkDataSetAttributes::GetAttributeTypeAsString(kind) + "=\"" +
              escaped(name) + "\"";
    }
  }
  return text;
}

// The names of the arrays the tool writes: a source array of one of these
// names is replaced.
std::vector<std::string> written_names(const std::vector<PointArray>& extra) {
  std::vector<std::string> names{"distance"};
  for (const PointArray& array : extra) names.push_back(array.name);
  return names;
}

// Appends the arrays of one VTK collection in their own order, passing over those named in
// `skipped`. A null collection counts as empty. The first array that cannot be written ends it
// with false and *message set, with earlier ones already in *out.
bool add_arrays(vtkFieldData* arrays, bool with_tuple_count,
                const std::vector<std::string>& skipped, std::vector<AppendedArray>* out,
                std::string* message) {
  if (!arrays) return true;
  for (int i = 0; i < arrays->GetNumberOfArrays(); ++i) {
    vtkAbstractArray* array = arrays->GetAbstractArray(i);
    if (!array) continue;
    // An unnamed array cannot clash with a written name, and the null test keeps it out of the
    // string comparison.
    if (array->GetName() &&
        std::find(skipped.begin(), skipped.end(), array->GetName()) != skipped.end()) {
      continue;
    }
    AppendedArray appended;
    if (!vtk_array(array, with_tuple_count, &appended, message)) return false;
    out->push_back(std::move(appended));
  }
  return true;
}

// The whole file before any byte is written. The groups hold borrowed pointers, so the grid, mesh
// and vectors they came from must outlive it.
struct VtuLayout {
  long long point_count = 0, cell_count = 0;
  std::vector<AppendedArray> field_arrays, point_arrays, cell_arrays;
  std::vector<AppendedArray> points;  // one array
  std::vector<AppendedArray> cells;   // connectivity, offsets, types
  std::string point_attributes, cell_attributes;
};

// Neither copies the values nor checks their number; each array is expected to have `components`
// values per point.
void add_extra_arrays(const std::vector<PointArray>& extra, VtuLayout* layout) {
  for (const PointArray& array : extra) {
    layout->point_arrays.push_back(raw_array("Float64", array.name.c_str(), array.components,
                                             array.values.data(),
                                             array.values.size() * sizeof(double)));
  }
}

// Fills the layout from a grid that was read. All refusals happen here, before the first byte goes
// out; after false the layout may be half filled and must not be used.
bool layout_from_source(vtkUnstructuredGrid* source, const std::vector<double>& distance,
                        const std::vector<PointArray>& extra, VtuLayout* layout,
                        std::string* message) {
  layout->point_count = source->GetNumberOfPoints();
  layout->cell_count = source->GetNumberOfCells();
  // The file states one point count for all point arrays, so a different number of distances could
  // not be described.
  if (layout->point_count != static_cast<long long>(distance.size())) {
    *message = "the grid read has " + std::to_string(layout->point_count) + " points but " +
               std::to_string(distance.size()) + " distances were computed";
    return false;
  }
  // Polyhedra need face arrays besides connectivity, offsets and types, and the layout has no
  // place for them.
  if (source->GetFaces() && source->GetFaces()->GetNumberOfValues() > 0) {
    *message = "polyhedral cells cannot be written";
    return false;
  }
  // Names are skipped among the point arrays alone, since that is where the tool adds its own: a
  // cell or field array called "distance" is kept.
  if (!add_arrays(source->GetFieldData(), true, {}, &layout->field_arrays, message) ||
      !add_arrays(source->GetPointData(), false, written_names(extra), &layout->point_arrays,
                  message) ||
      !add_arrays(source->GetCellData(), false, {}, &layout->cell_arrays, message)) {
    return false;
  }
  // Added after the source's arrays, whose own "distance" was skipped above, so the name occurs
  // once.
  layout->point_arrays.push_back(raw_array("Float64", "distance", 1, distance.data(),
                                           distance.size() * sizeof(double)));
  add_extra_arrays(extra, layout);
  layout->point_attributes = attribute_names(source->GetPointData(), "distance");
  layout->cell_attributes = attribute_names(source->GetCellData(), nullptr);

  AppendedArray points;
  if (vtkPoints* source_points = source->GetPoints()) {
    if (!vtk_array(source_points->GetData(), false, &points, message)) return false;
    // vtk_array used the array's own name, which may be missing or different; type and bytes still
    // agree.
    points.element = array_element(xml_type_name(source_points->GetDataType()), "Points", 3);
  } else {
    points = raw_array("Float64", "Points", 3, nullptr, 0);
  }
  layout->points.push_back(std::move(points));

  vtkCellArray* cells = source->GetCells();
  vtkUnsignedCharArray* types = source->GetCellTypesArray();
  // A grid without cells still gets its three arrays, each with a count of 0. Returning here also
  // keeps the offset arithmetic below away from null pointers.
  if (!cells || !types || layout->cell_count == 0) {
    layout->cells.push_back(raw_array("Int64", "connectivity", 1, nullptr, 0));
    layout->cells.push_back(raw_array("Int64", "offsets", 1, nullptr, 0));
    layout->cells.push_back(raw_array("UInt8", "types", 1, nullptr, 0));
    return true;
  }
  AppendedArray connectivity, offsets, cell_types;
  if (!vtk_array(cells->GetConnectivityArray(), false, &connectivity, message) ||
      !vtk_array(cells->GetOffsetsArray(), false, &offsets, message) ||
      !vtk_array(types, false, &cell_types, message)) {
    return false;
  }
  // The element is rebuilt because the file knows these arrays by fixed names, whatever VTK calls
  // them.
  connectivity.element = array_element(
      xml_type_name(cells->GetConnectivityArray()->GetDataType()), "connectivity", 1);
  // VTK keeps a leading 0 in its offsets; the file holds the ends alone.
  const std::size_t width = static_cast<std::size_t>(cells->GetOffsetsArray()->GetDataTypeSize());
  offsets.element = array_element(xml_type_name(cells->GetOffsetsArray()->GetDataType()),
                                  "offsets", 1);
  // Cells of 4 and 3 points have the offsets 0, 4, 7 in VTK; stepping over one value leaves 4, 7.
  // With 8-byte offsets the size falls from 24 to 16 bytes.
  offsets.bytes += width;
  offsets.byte_count -= width;
  // Must follow the step above, which counts in the stored width: narrowing first would halve
  // byte_count and then take 8 bytes off it. Each array is judged by itself, so one may be
  // narrowed and the other not.
  for (auto [array, name] : {std::pair{&connectivity, "connectivity"}, {&offsets, "offsets"}}) {
    const int type = (array == &connectivity ? cells->GetConnectivityArray()
                                             : cells->GetOffsetsArray())->GetDataType();
    // xml_type_name cannot be null here, because vtk_array has already accepted both types.
    if (std::strcmp(xml_type_name(type), "Int64") == 0) narrow_to_int32(array, name);
  }
  cell_types.element = array_element("UInt8", "types", 1);
  layout->cells.push_back(std::move(connectivity));
  layout->cells.push_back(std::move(offsets));
  layout->cells.push_back(std::move(cell_types));
  return true;
}
// Fills the layout from a mesh held in plain vectors, which are borrowed, not copied; the cell
// types alone are made here and handed to the layout.
bool layout_from_mesh(const LevelsetMeshData& mesh, const std::vector<double>& distance,
                      const std::vector<PointArray>& extra,
                      const std::vector<PointArray>* input_arrays, VtuLayout* layout,
                      std::string* message) {
  // Coordinates are x, y, z per node, so three values make a point.
  layout->point_count = static_cast<long long>(mesh.node_coords.size() / 3);
  layout->cell_count = static_cast<long long>(mesh.element_types.size());
  std::vector<std::uint8_t> types(mesh.element_types.size());
  // Done first, so that a mesh with elements VTK has no type for is refused before anything is
  // laid out.
  if (!vtk_cell_types_of(mesh, types.data(), message)) return false;
  if (input_arrays) {
    const std::vector<std::string> skipped = written_names(extra);
    for (const PointArray& array : *input_arrays) {
      // Leaves out an input array that would share its name with "distance" or an extra one. "phi"
      // is not reserved: an input array of that name is written.
      if (std::find(skipped.begin(), skipped.end(), array.name) != skipped.end()) continue;
      layout->point_arrays.push_back(raw_array("Float64", array.name.c_str(), array.components,
                                               array.values.data(),
                                               array.values.size() * sizeof(double)));
    }
  } else {
    layout->point_arrays.push_back(raw_array("Float64", "phi", 1, mesh.node_phi.data(),
                                             mesh.node_phi.size() * sizeof(double)));
  }
  layout->point_arrays.push_back(raw_array("Float64", "distance", 1, distance.data(),
                                           distance.size() * sizeof(double)));
  add_extra_arrays(extra, layout);
  layout->point_attributes = " Scalars=\"distance\"";
  layout->points.push_back(raw_array("Float64", "Points", 3, mesh.node_coords.data(),
                                       mesh.node_coords.size() * sizeof(double)));
  layout->cells.push_back(raw_array("Int32", "connectivity", 1,
                                       mesh.element_connectivity.data(),
                                       mesh.element_connectivity.size() * sizeof(int)));
  // As in VTK, the mesh's offsets begin with an entry the file does not hold: 0, 4, 7 is written
  // as 4, 7. An empty vector is handled apart, since size() - 1 would wrap around.
  const std::size_t ends = mesh.element_offsets.empty() ? 0 : mesh.element_offsets.size() - 1;
  layout->cells.push_back(raw_array("Int32", "offsets", 1,
                                       ends ? mesh.element_offsets.data() + 1 : nullptr,
                                       ends * sizeof(int)));
  AppendedArray cell_types = raw_array("UInt8", "types", 1, nullptr, 0);
  // The types were built in a local vector, so they move into the array that describes them.
  // `bytes` is set after this move, and stays right in the next one because moving a vector hands
  // over its buffer.
  cell_types.owned = std::move(types);
  cell_types.bytes = reinterpret_cast<const char*>(cell_types.owned.data());
  cell_types.byte_count = cell_types.owned.size();
  layout->cells.push_back(std::move(cell_types));
  return true;
}

// Looks at the first byte of a 16-bit 1 in memory, which is 1 when the low byte comes first.
// Numbers are written in memory order, so the XML has to state the host's order.
bool host_is_little_endian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

// Works in three passes over the same list of arrays: fix the offsets, build the XML that quotes
// them, then stream the data. Nothing is written until the layout is complete.
bool write_vtu(const LevelsetMeshData& mesh, const std::vector<double>& distance,
               vtkUnstructuredGrid* source, OutputFile* file, std::string* message,
               const std::vector<PointArray>& extra, const std::vector<PointArray>* input_arrays) {
  VtuLayout layout;
  if (!(source ? layout_from_source(source, distance, extra, &layout, message)
               : layout_from_mesh(mesh, distance, extra, input_arrays, &layout, message))) {
    return false;
  }

  // Each array in the appended block: an 8-byte byte count, then the bytes,
  // the arrays in the reverse of their order in the XML. Readers that turn
  // raw data into base64 (meshio) walk the block from its start, look up
  // the first element of each raw offset in document order and give it its
  // base64 offset; in document order, a base64 offset given earlier may equal
  // a raw offset still to come and take its data. Reversed, every element
  // still to come precedes those already given a new offset.
  std::vector<AppendedArray*> in_document;
  // This order must match the order of the `elements` calls below. The pointers lead into the
  // layout's vectors, so no array may be added or removed from here on.
  for (auto* arrays : {&layout.field_arrays, &layout.point_arrays, &layout.cell_arrays,
                       &layout.points, &layout.cells}) {
    for (AppendedArray& array : *arrays) in_document.push_back(&array);
  }
  std::vector<std::uint64_t> offsets(in_document.size());
  std::uint64_t end = 0;
  // With A of 24 bytes before B of 16 in the XML, B gets offset 0 and fills 8 + 16 = 24 bytes; A
  // then starts at 24 and the block ends at 56.
  for (std::size_t i = in_document.size(); i-- > 0;) {
    offsets[i] = end;
    end += sizeof(std::uint64_t) + in_document[i]->byte_count;
  }
  // Shared by all calls of `elements`, handing each array the next offset in document order; a
  // group left out or called out of turn would shift every later offset.
  std::size_t next = 0;
  std::string xml;
  const auto elements = [&](std::vector<AppendedArray>& arrays, const char* indent) {
    for (AppendedArray& array : arrays) {
      xml += indent + array.element + " format=\"appended\" offset=\"" +
             std::to_string(offsets[next++]) + "\"/>\n";
    }
  };
  xml += "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
  xml += host_is_little_endian() ? "LittleEndian" : "BigEndian";
  xml += "\" header_type=\"UInt64\">\n  <UnstructuredGrid>\n";
  // Skipping an empty group uses up no offset, so the numbering stays in step.
  if (!layout.field_arrays.empty()) {
    xml += "    <FieldData>\n";
    elements(layout.field_arrays, "      ");
    xml += "    </FieldData>\n";
  }
  xml += "    <Piece NumberOfPoints=\"" + std::to_string(layout.point_count) + "\" NumberOfCells=\"" +
         std::to_string(layout.cell_count) + "\">\n";
  xml += "      <PointData" + layout.point_attributes + ">\n";
  elements(layout.point_arrays, "        ");
  xml += "      </PointData>\n      <CellData" + layout.cell_attributes + ">\n";
  elements(layout.cell_arrays, "        ");
  xml += "      </CellData>\n      <Points>\n";
  elements(layout.points, "        ");
  xml += "      </Points>\n      <Cells>\n";
  elements(layout.cells, "        ");
  // The underscore marks where the raw data begins: offsets count from the byte right after it, so
  // nothing may come between it and the first array.
  xml += "      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n"
         "  <AppendedData encoding=\"raw\">\n   _";

  bool ok = write_output(file, xml);
  // The same backward walk as for the offsets; the two must stay alike or the XML points at the
  // wrong bytes. The first failed write ends it.
  for (std::size_t i = in_document.size(); ok && i-- > 0;) {
    const AppendedArray& array = *in_document[i];
    // A 64-bit copy, matching the header_type given in the XML and written in the host's byte
    // order like the data.
    const std::uint64_t size = array.byte_count;
    ok = write_output(file, &size, sizeof size);
    // Tested first because a string array has no `bytes`.
    if (array.strings) {
      for (vtkIdType v = 0; ok && v < array.strings->GetNumberOfValues(); ++v) {
        const std::string& value = array.strings->GetValue(v);
        // c_str() guarantees the closing NUL, which is the extra byte counted in vtk_array.
        ok = write_output(file, value.c_str(), value.size() + 1);
      }
    } else if (array.narrowed) {
      ok = ok && write_narrowed(file, array);
    } else if (array.byte_count > 0) {
      // An empty array is its 8-byte size alone, and its pointer, possibly null, is never passed
      // on.
      ok = ok && write_output(file, array.bytes, array.byte_count);
    }
  }
  ok = ok && write_output(file, std::string("\n  </AppendedData>\n</VTKFile>\n"));
  return ok;
}

}  // namespace tharnwick
