// The tool's result in the format its output name asks for:
//   .vtu  VTK XML unstructured grid, raw binary data appended, uncompressed;
//   .vtk  VTK legacy unstructured grid, binary (streamed as well);
//   .txt  or "-": one distance per line in node order, 17 significant digits.
// Extensions in any case. Written through an OutputFile (output_file.h), so
// that a failure never costs the file its old content.
#ifndef THARNWICK_TOOLS_RESULT_WRITERS_H
#define THARNWICK_TOOLS_RESULT_WRITERS_H

#include <tharnwick/tharnwick.h>

#include "point_array.h"

#include <string>
#include <vector>

class vtkUnstructuredGrid;

namespace tharnwick {

struct OutputFile;

enum class OutputFormat { vtu, vtk, text };

// The accepted output names, for messages.
extern const char kAcceptedOutputNames[];

// Whether this build writes the format: one without VTK writes text only,
// and its write_vtu and write_vtk refuse.
bool writes_format(OutputFormat format);

// The format of an output name by its extension, in any case; "-" is text.
// False for any other name.
bool output_format_of(const std::string& name, OutputFormat* format);

// Writes the result to `output` in `format`, replacing it only once the whole
// content is on disk. False with *message (one line, the system's reason)
// when nothing could be written.
//
// `source` is the grid read from a .vtu or .vtk input, or nullptr when the
// input was a text mesh. With a source, the grid written is the source's
// points, cells and point, cell and field arrays, plus the point array
// "distance" (which replaces a source array of that name); the source must
// have one point per distance and is not modified. Without a source the grid
// is built from `mesh`, with the point arrays "phi" and "distance". In
// either case "distance" is the active scalars. `extra` arrays follow
// "distance" (each replaces a source array of its name). Without a source,
// `input_arrays` (a .msh file's views) take the place of "phi" when given,
// each under its own name (one named as a written array is left out). The
// text format writes `distance` alone.
bool write_result_file(const std::string& output, OutputFormat format,
                       const LevelsetMeshData& mesh, const std::vector<double>& distance,
                       vtkUnstructuredGrid* source, std::string* message,
                       const std::vector<PointArray>& extra = {},
                       const std::vector<PointArray>* input_arrays = nullptr);

// The writers of each format, into a file opened with open_output_file; they
// leave committing or discarding it to the caller. False with *message when
// the data cannot be written (the file's error field then says why, or the
// message does).
bool write_vtu(const LevelsetMeshData& mesh, const std::vector<double>& distance,
               vtkUnstructuredGrid* source, OutputFile* file, std::string* message,
               const std::vector<PointArray>& extra = {},
               const std::vector<PointArray>* input_arrays = nullptr);
bool write_vtk(const LevelsetMeshData& mesh, const std::vector<double>& distance,
               vtkUnstructuredGrid* source, OutputFile* file, std::string* message,
               const std::vector<PointArray>& extra = {},
               const std::vector<PointArray>* input_arrays = nullptr);
bool write_text(const std::vector<double>& distance, OutputFile* file, std::string* message);

}  // namespace tharnwick

#endif
