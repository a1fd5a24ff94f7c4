// The checks of a tharnwick_distance_to_surface call's arguments, in their
// documented order, and the options record read into the call.
#ifndef THARNWICK_SRC_REINIT_SURFACE_INPUT_CHECKS_H
#define THARNWICK_SRC_REINIT_SURFACE_INPUT_CHECKS_H

#include "surface_call.h"

#include <tharnwick/tharnwick_surface.h>

namespace tharnwick {

// Reads the options within struct_size into call (null options: the
// defaults). Returns 0, or 1 for a struct_size below a size_t, a negative
// thread count, an unknown sign or refused fields, explained in
// call->message (which it reads first).
int read_surface_options(const tharnwick_surface_options* options, SurfaceCall* call);

// Checks dimension, counts, null arrays, max distance, face_offsets[0],
// every point's and vertex's coordinates, then face by face its offsets,
// its vertex count and its vertex indices. Returns 0, or the code of the
// first failure (1, or 2 for a face of a vertex count the dimension does
// not take), explained in call.message. Sets *largest_magnitude to the
// largest coordinate magnitude of points and vertices when it passes.
// With FaceCount::none_allowed (one rank's part of a distributed call) the
// vertex and face counts may be 0, and the arrays of a count of 0 null.
enum class FaceCount { at_least_one, none_allowed };
int check_surface_call(const SurfaceCall& call, double* largest_magnitude,
                       FaceCount least_faces = FaceCount::at_least_one);

}  // namespace tharnwick

#endif
