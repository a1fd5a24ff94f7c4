// The mesh file reader as it stood before it parsed numbers itself: every
// token, int and real taken with the standard streams' formatted input, each
// node line through a string stream of its own. Kept for tests, fuzzing and
// benchmarks only, as the reference the library's reader must match: the
// same outcome, the same message and the same arrays for every file.
#ifndef THARNWICK_TESTING_REFERENCE_MESH_READER_H
#define THARNWICK_TESTING_REFERENCE_MESH_READER_H

#include <tharnwick/tharnwick.h>

#include <cstddef>
#include <string>

namespace tharnwick {

// read_levelset_mesh_file_limited (src/meshio/mesh_reader_internal.h) by the
// streams alone: connectivity capped at `max_entries`.
bool read_mesh_file_by_streams(const std::string& path, LevelsetMeshData* mesh,
                               std::string* error_message, std::size_t max_entries);

// The same with the 32-bit cap of the library's reader.
bool read_mesh_file_by_streams(const std::string& path, LevelsetMeshData* mesh,
                               std::string* error_message);

}  // namespace tharnwick

#endif
