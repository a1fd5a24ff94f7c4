// Writes a mesh in the plain-text format that read_levelset_mesh_file reads.
// The library itself only reads that format; writing it is for tools, tests
// and benchmarks.
#ifndef THARNWICK_TOOLS_MESH_FILE_WRITER_H
#define THARNWICK_TOOLS_MESH_FILE_WRITER_H

#include <tharnwick/tharnwick.h>

#include <cstdio>
#include <string>

namespace tharnwick {

// Writes the mesh (with phi values when node_phi is not empty) with every
// real in its shortest round-trip form. False when a write fails.
bool write_levelset_mesh(const LevelsetMeshData& mesh, std::FILE* file);
bool write_levelset_mesh_file(const LevelsetMeshData& mesh, const std::string& path);

}  // namespace tharnwick

#endif
