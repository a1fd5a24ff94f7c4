// The reader for C hosts: an opaque handle around the C++ record, filled by
// the same reader.
#include <tharnwick/tharnwick.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

// Owns the arrays outright: the pointers handed out below point into its vectors and last until
// tharnwick_mesh_free.
struct tharnwick_mesh {
  tharnwick::LevelsetMeshData data;
};

namespace {

void copy_message(const std::string& text, char* message, size_t message_size) {
  if (!message || message_size == 0) return;
  // The check above keeps message_size - 1 from wrapping. A longer text is cut: "out of memory"
  // into 8 bytes leaves 7 characters and the terminator.
  const size_t length = text.size() < message_size - 1 ? text.size() : message_size - 1;
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

}  // namespace

// Returns 1 with a new handle for the caller to free, or 0 with *mesh untouched and the reason in
// message. Success leaves message unwritten.
extern "C" THARNWICK_API int tharnwick_mesh_read(const char* path, tharnwick_mesh** mesh,
                                                 char* message, size_t message_size) {
  if (!mesh) {
    copy_message("mesh output pointer is null", message, message_size);
    return 0;
  }
  if (!path) {
    copy_message("mesh file path is null", message, message_size);
    return 0;
  }
  // No exception may reach a C caller.
  try {
    // Holds the handle until release(), so a failed read or an exception frees it.
    std::unique_ptr<tharnwick_mesh> result(new tharnwick_mesh);
    std::string text;
    if (!tharnwick::read_levelset_mesh_file(path, &result->data, &text)) {
      copy_message(text, message, message_size);
      return 0;
    }
    *mesh = result.release();
    return 1;
  } catch (const std::bad_alloc&) {
    copy_message("out of memory", message, message_size);
  } catch (...) {
    copy_message("failed to read mesh file", message, message_size);
  }
  return 0;
}

extern "C" THARNWICK_API void tharnwick_mesh_free(tharnwick_mesh* mesh) { delete mesh; }

extern "C" THARNWICK_API int tharnwick_mesh_dimension(const tharnwick_mesh* mesh) {
  return mesh->data.dimension;
}
extern "C" THARNWICK_API int tharnwick_mesh_node_count(const tharnwick_mesh* mesh) {
  // Each node stores x, y and z, even when the dimension is 2: 12 values make 4 nodes.
  return static_cast<int>(mesh->data.node_coords.size() / 3);
}
extern "C" THARNWICK_API int tharnwick_mesh_element_count(const tharnwick_mesh* mesh) {
  return static_cast<int>(mesh->data.element_types.size());
}
extern "C" THARNWICK_API int tharnwick_mesh_connectivity_size(const tharnwick_mesh* mesh) {
  return static_cast<int>(mesh->data.element_connectivity.size());
}
extern "C" THARNWICK_API const double* tharnwick_mesh_node_coords(const tharnwick_mesh* mesh) {
  return mesh->data.node_coords.data();
}
extern "C" THARNWICK_API const double* tharnwick_mesh_node_phi(const tharnwick_mesh* mesh) {
  // Null means the file gave no phi; otherwise there is one value per node, since the reader
  // rejects a mixture.
  return mesh->data.node_phi.empty() ? nullptr : mesh->data.node_phi.data();
}
extern "C" THARNWICK_API const int* tharnwick_mesh_element_types(const tharnwick_mesh* mesh) {
  return mesh->data.element_types.data();
}
extern "C" THARNWICK_API const int* tharnwick_mesh_element_offsets(const tharnwick_mesh* mesh) {
  // One entry more than there are elements, starting at 0: elements of 3 and 4 nodes give 0, 3, 7.
  return mesh->data.element_offsets.data();
}
extern "C" THARNWICK_API const int* tharnwick_mesh_element_connectivity(
    const tharnwick_mesh* mesh) {
  // Zero-based node indices, which the reader has checked against the node count.
  return mesh->data.element_connectivity.data();
}
