// Time, size and peak memory of the tool's result files, beside the .vtu
// writing it replaced (VTK's XML writer, zlib on one thread), the .vtu
// writer before its block was laid out in reverse document order, and the
// .vtk writer before it streamed (VTK's writer building the file in memory).
//
//   bench_writer [CELLS_PER_AXIS [REPEATS [DIRECTORY]]]
//
// Without arguments: tetrahedra 99, that is 10^6 nodes and 5.8 x 10^6
// tetrahedra, with a level set and its distances, written 3 times per row
// into the system's temporary directory. Each row is one whole write as the
// tool does it; "now" rows include syncing the file and its directory to
// disk, which the previous writer never did ("+ fsync" adds it to the
// previous one for a like-for-like figure).
#include "memory_usage.h"
#include "output_file.h"
#include "previous_writers.h"
#include "result_writers.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The previous writer, as the tool had it: a grid built cell by cell, then
// VTK's XML writer with zlib, binary inline.
int previous_vtk_cell_type(int element_type) {
  switch (element_type) {
    case THARNWICK_TRIANGLE: return VTK_TRIANGLE;
    case THARNWICK_QUADRILATERAL: return VTK_QUAD;
    case THARNWICK_TETRAHEDRON: return VTK_TETRA;
    case THARNWICK_WEDGE: return VTK_WEDGE;
    default: return VTK_HEXAHEDRON;
  }
}

bool previous_write_vtu(const tharnwick::LevelsetMeshData& mesh,
                        const std::vector<double>& distance, const std::string& path) {
  const vtkIdType nodes = static_cast<vtkIdType>(distance.size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) points->SetPoint(i, &mesh.node_coords[3 * i]);
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  vtkNew<vtkIdList> ids;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    ids->Reset();
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      ids->InsertNextId(mesh.element_connectivity[k]);
    }
    grid->InsertNextCell(previous_vtk_cell_type(mesh.element_types[e]), ids);
  }
  auto add_array = [&](const char* name, const std::vector<double>& values) {
    vtkNew<vtkDoubleArray> array;
    array->SetName(name);
    array->SetNumberOfValues(nodes);
    for (vtkIdType i = 0; i < nodes; ++i) array->SetValue(i, values[i]);
    grid->GetPointData()->AddArray(array);
  };
  add_array("phi", mesh.node_phi);
  add_array("distance", distance);
  grid->GetPointData()->SetActiveScalars("distance");

  vtkNew<vtkXMLUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(path.c_str());
  writer->SetDataModeToBinary();
  writer->SetCompressorTypeToZLib();
  return writer->Write() == 1;
}

bool sync_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0;
  ::close(descriptor);
  return synced;
}

struct Row {
  const char* name;
  const char* extension;
  std::function<bool(const std::string&)> write;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tharnwick;
  const int cells = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 99;
  const int repeats = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path directory =
      argc >= 4 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();

  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  std::vector<double> distance(mesh.node_phi.size());
  for (std::size_t i = 0; i < distance.size(); ++i) {
    const double* p = &mesh.node_coords[3 * i];
    distance[i] = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 0.5;
  }
  std::printf("mesh: tetrahedra %d, %d nodes, %d elements; files in %s\n", cells,
              node_count_of(mesh), element_count_of(mesh), directory.string().c_str());

  const auto write_now = [&](OutputFormat format) {
    return [&mesh, &distance, format](const std::string& path) {
      std::string message;
      const bool ok = write_result_file(path, format, mesh, distance, nullptr, &message);
      if (!ok) std::fprintf(stderr, "write failed: %s\n", message.c_str());
      return ok;
    };
  };
  // A previous writer through the output file, as write_result_file does it.
  using Writer = bool (*)(const LevelsetMeshData&, const std::vector<double>&,
                          vtkUnstructuredGrid*, OutputFile*, std::string*,
                          const std::vector<PointArray>&);
  const auto write_before = [&](Writer writer) {
    return [&mesh, &distance, writer](const std::string& path) {
      OutputFile file;
      std::string message;
      if (!open_output_file(path, &file, &message)) return false;
      if (!writer(mesh, distance, nullptr, &file, &message, {})) {
        discard_output_file(&file);
        return false;
      }
      return commit_output_file(&file, &message);
    };
  };
  const Row rows[] = {
      {"previous: .vtu zlib, 1 thread", ".vtu",
       [&](const std::string& path) { return previous_write_vtu(mesh, distance, path); }},
      {"previous + fsync", ".vtu",
       [&](const std::string& path) {
         return previous_write_vtu(mesh, distance, path) && sync_file(path);
       }},
      {"before: .vtu raw, document order", ".vtu", write_before(&write_vtu_in_document_order)},
      {"now: .vtu raw appended", ".vtu", write_now(OutputFormat::vtu)},
      {"before: .vtk built in memory", ".vtk", write_before(&write_vtk_in_memory)},
      {"now: .vtk legacy binary", ".vtk", write_now(OutputFormat::vtk)},
      {"now: .txt", ".txt", write_now(OutputFormat::text)},
  };

  const std::string stem =
      (directory / ("tharnwick_bench_writer_" + std::to_string(::getpid()))).string();
  double previous_best = 0.0;
  std::printf("%-32s %9s %9s %10s %9s %8s %10s\n", "writer", "best s", "median s", "size MB",
              "MB/s", "speed-up", "peak +MiB");
  for (const Row& row : rows) {
    const std::string path = stem + row.extension;
    std::vector<double> seconds;
    double peak_mib = 0.0;
    for (int r = 0; r < repeats; ++r) {
      std::remove(path.c_str());
      const double baseline_mib = reset_peak_memory_mb();
      const Clock::time_point start = Clock::now();
      if (!row.write(path)) {
        std::fprintf(stderr, "%s: the write failed\n", row.name);
        return 1;
      }
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      peak_mib = std::max(peak_mib, peak_memory_mb() - baseline_mib);
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    if (std::string(row.extension) == ".vtu" && std::string(row.name).rfind("previous", 0) != 0) {
      // What was written reads back as the same distances.
      vtkNew<vtkXMLUnstructuredGridReader> reader;
      reader->SetFileName(path.c_str());
      reader->Update();
      vtkDataArray* read = reader->GetOutput()->GetPointData()->GetArray("distance");
      for (std::size_t i = 0; read && i < distance.size(); ++i) {
        if (read->GetTuple1(static_cast<vtkIdType>(i)) != distance[i]) read = nullptr;
      }
      if (!read || reader->GetOutput()->GetNumberOfCells() != element_count_of(mesh)) {
        std::fprintf(stderr, "the .vtu written does not read back as written\n");
        return 1;
      }
    }
    std::remove(path.c_str());
    std::sort(seconds.begin(), seconds.end());
    const double best = seconds.front(), median = seconds[seconds.size() / 2];
    if (previous_best == 0.0) previous_best = best;
    std::printf("%-32s %9.3f %9.3f %10.1f %9.1f %7.1fx %10.1f\n", row.name, best, median,
                bytes / 1e6, bytes / 1e6 / best, previous_best / best, peak_mib);
  }
  return 0;
}
