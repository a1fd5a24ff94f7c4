// The exported functions of tharnwick_surface.h: each turns its arguments
// into one call record and runs its stages.
#include "call_message.h"
#include "pipeline.h"
#include "run_threads.h"
#include "surface_distance.h"
#include "surface_input_checks.h"
#include "wall_faces.h"

#include <tharnwick/tharnwick_surface.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

// Fills the caller's struct with defaults, but only as many bytes as both sides know. A caller
// whose struct is smaller than this library's gets just its own prefix written, and in a larger
// one the bytes past this library's struct stay as they were.
extern "C" THARNWICK_API void tharnwick_surface_options_init_size(
    tharnwick_surface_options* options, size_t size) {
  // With fewer bytes than a size_t there is no room even for struct_size, so nothing is written.
  if (!options || size < sizeof(size_t)) return;
  const tharnwick_surface_options defaults{};  // every default is 0 or null
  const std::size_t written = std::min(size, sizeof(tharnwick_surface_options));
  std::memcpy(options, &defaults, written);
  // Set after the copy, which has just put the default 0 here. read_surface_options goes by this
  // size to decide which fields it may read.
  options->struct_size = written;
}

// The record borrows the caller's arrays and copies none of them, so they must stay valid until
// the call returns.
extern "C" THARNWICK_API int tharnwick_distance_to_surface(
    int dimension, int point_count, const double* points, int vertex_count,
    const double* vertex_coords, int face_count, const int* face_offsets,
    const int* face_connectivity, double max_distance, double* out_distance,
    const tharnwick_surface_options* options) {
  using namespace tharnwick;
  SurfaceCall call;
  call.dimension = dimension;
  call.point_count = point_count;
  call.points = points;
  call.vertex_count = vertex_count;
  call.vertex_coords = vertex_coords;
  call.face_count = face_count;
  call.face_offsets = face_offsets;
  call.face_connectivity = face_connectivity;
  call.max_distance = max_distance;
  call.out_distance = out_distance;
  // Runs once point_count is in the record, since the field options are judged against it, and
  // before the threads start, since it settles thread_count.
  const int refused = read_surface_options(options, &call);
  if (refused != THARNWICK_SUCCESS) return refused;
  // The call's threads, started once for all its stages.
  const std::unique_ptr<RunThreads> call_threads = start_call_threads(call.thread_count);
  // Declared after call_threads and so destroyed before it: the loan ends while the threads still
  // exist.
  const LentRunThreads lent(call_threads.get());
  return run_surface_pipeline(call);
}

// Can be called twice: with the three output arrays null it writes only the two counts, from which
// the caller sizes the arrays for a second call. The search is done anew each time.
extern "C" THARNWICK_API int tharnwick_wall_faces(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets, const int* element_connectivity,
    const int* element_tags, int wall_tag_count, const int* wall_tags, int* out_face_count,
    int* out_connectivity_size, int* out_face_offsets, int* out_face_connectivity,
    int* out_face_elements, char* message, size_t message_size) {
  using namespace tharnwick;
  WallFaceCall call;
  call.dimension = dimension;
  call.node_count = node_count;
  call.node_coords = node_coords;
  call.element_count = element_count;
  call.element_types = element_types;
  call.element_offsets = element_offsets;
  call.element_connectivity = element_connectivity;
  call.element_tags = element_tags;
  call.wall_tag_count = wall_tag_count;
  call.wall_tags = wall_tags;
  // Set before the first check, so that each refusal below can be explained.
  call.message = CallMessage{message, message_size};
  if (!out_face_count || !out_connectivity_size) {
    write_message(call.message, "%s is null",
                  out_face_count ? "out_connectivity_size" : "out_face_count");
    return THARNWICK_INVALID_INPUT;
  }
  const bool writing = out_face_offsets || out_face_connectivity || out_face_elements;
  // The faces are gathered here first, so a failure leaves the caller's outputs untouched.
  WallFaces faces;
  const int code = run_stage(call.message, "finding the wall faces", nullptr,
                             [&] { return find_wall_faces(call, &faces); });
  if (code != THARNWICK_SUCCESS) return code;
  // Offsets are required once any array is given. A null connectivity array passes only when there
  // are no entries to copy, and out_face_elements may be null in any case.
  if (writing && (!out_face_offsets || (!out_face_connectivity && !faces.connectivity.empty()))) {
    write_message(call.message, "%s is null, but another output array is not",
                  out_face_offsets ? "out_face_connectivity" : "out_face_offsets");
    return THARNWICK_INVALID_INPUT;
  }
  *out_face_count = static_cast<int>(faces.elements.size());
  *out_connectivity_size = static_cast<int>(faces.connectivity.size());
  // Nothing here knows the arrays' lengths: they must hold as many entries as were found.
  if (writing) {
    std::copy(faces.offsets.begin(), faces.offsets.end(), out_face_offsets);
    std::copy(faces.connectivity.begin(), faces.connectivity.end(), out_face_connectivity);
    if (out_face_elements) std::copy(faces.elements.begin(), faces.elements.end(), out_face_elements);
  }
  return THARNWICK_SUCCESS;
}
