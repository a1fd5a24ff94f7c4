// The tool's writers before this version, for bench_writer's "before" rows:
// the .vtu writer with its appended block in document order
// (previous_vtu_writer.cpp) and the .vtk writer that had VTK build the whole
// file in memory (previous_legacy_vtk_writer.cpp). Same contract as
// write_vtu and write_vtk in result_writers.h.
#ifndef THARNWICK_BENCH_PREVIOUS_WRITERS_H
#define THARNWICK_BENCH_PREVIOUS_WRITERS_H

#include "result_writers.h"

#include <string>
#include <vector>

namespace tharnwick {

bool write_vtu_in_document_order(const LevelsetMeshData& mesh, const std::vector<double>& distance,
                                 vtkUnstructuredGrid* source, OutputFile* file,
                                 std::string* message, const std::vector<PointArray>& extra);
bool write_vtk_in_memory(const LevelsetMeshData& mesh, const std::vector<double>& distance,
                         vtkUnstructuredGrid* source, OutputFile* file, std::string* message,
                         const std::vector<PointArray>& extra);

}  // namespace tharnwick

#endif
