// The tool's Gmsh reader before its own block parser (previous_gmsh_reader.cpp),
// for bench_reader's "before" row.
#ifndef THARNWICK_BENCH_PREVIOUS_GMSH_READER_H
#define THARNWICK_BENCH_PREVIOUS_GMSH_READER_H

#include "mesh_input.h"

#include <string>

namespace tharnwick {
namespace mesh_input {

bool read_gmsh_input_through_sdk(const std::string& path, const MeshInputOptions& options,
                                 MeshInput* input, MeshInputError* error);

}  // namespace mesh_input
}  // namespace tharnwick

#endif
