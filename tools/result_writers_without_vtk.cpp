// The VTK formats of the tool's output in a build without VTK: neither .vtu
// nor .vtk is written, and the tool refuses such an output name before it
// reads anything; text is written as ever (result_writer_text.cpp).
#include "result_writers.h"

namespace tharnwick {

const char kAcceptedOutputNames[] =
    "OUTPUT.txt or - (one distance per line); this build has no VTK, so no .vtu or .vtk";

bool writes_format(OutputFormat format) { return format == OutputFormat::text; }

namespace {

bool refuse(const char* extension, std::string* message) {
  *message = std::string("this build has no VTK: it writes no ") + extension + " file";
  return false;
}

}  // namespace

bool write_vtu(const LevelsetMeshData&, const std::vector<double>&, vtkUnstructuredGrid*,
               OutputFile*, std::string* message, const std::vector<PointArray>&,
               const std::vector<PointArray>*) {
  return refuse(".vtu", message);
}

bool write_vtk(const LevelsetMeshData&, const std::vector<double>&, vtkUnstructuredGrid*,
               OutputFile*, std::string* message, const std::vector<PointArray>&,
               const std::vector<PointArray>*) {
  return refuse(".vtk", message);
}

}  // namespace tharnwick
