/*
 * Reads the caller's optional settings into the call record, then checks the record itself. The
 * two parts are separate calls: the options come first, because they supply the message buffer and
 * thread count that the checks use. Each check relies on those before it, so counts are settled
 * before pointers, pointers before contents, and a face's offsets before its vertex indices. The
 * first failure found is explained and ends the checking.
 */
#include "surface_input_checks.h"

#include "call_message.h"
#include "options_reader.h"
#include "parallel_runs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tharnwick {
namespace {

// Gives indices the type that the messages' %lld expects.
inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// True when the caller's struct reaches past the whole field. An int at offset 8 needs a
// struct_size of at least 12; a field that is cut off or absent is not read, and its default
// stays.
template <typename Field>
bool holds(const tharnwick_surface_options& options, std::size_t offset) {
  return options.struct_size >= offset + sizeof(Field);
}

// The first of count x y z triples with a coordinate that is not finite,
// explained as "<what> i: coordinate c is not finite (v)"; the largest
// magnitude raised on the way. In fixed runs on up to thread_count threads.
bool coordinates_are_finite(const CallMessage& message, const char* what, int count,
                            const double* coords, int thread_count, double* largest) {
  // At most kRuns runs of at least kLeastPerRun points: their findings fit
  // on the stack, so that the checks allocate nothing.
  constexpr std::size_t kRuns = 64, kLeastPerRun = 1 << 15;
  const std::size_t values = 3 * static_cast<std::size_t>(count);
  // Counted in values, three per point, so a run never splits a point. 100000 points make 4 runs
  // of up to 32768 points; for 3000000 the size grows to 46875 points, which keeps the runs at 64.
  const std::size_t per_run =
      3 * std::max(kLeastPerRun, (static_cast<std::size_t>(count) + kRuns - 1) / kRuns);
  const std::size_t runs = (values + per_run - 1) / per_run;
  struct RunFinding {
    double magnitude = 0.0;
    std::size_t first_bad = SIZE_MAX;  // the first value that is not finite
  } found[kRuns];
  // Each run writes only its own entry of found, so the threads need no lock. With no points there
  // are no runs, and a null coords is not touched.
  for_each_run(thread_count, runs, 2, [&](std::size_t run) {
    const std::size_t begin = run * per_run, end = std::min(values, begin + per_run);
    double magnitude = 0.0;
    bool finite = true;
    // The whole run is scanned without an early exit; the position of a bad value is looked for
    // only if there is one.
    for (std::size_t k = begin; k < end; ++k) {
      const double value = std::fabs(coords[k]);
      finite &= value <= DBL_MAX;  // false for infinities and NaN
      magnitude = std::max(magnitude, value);
    }
    found[run].magnitude = magnitude;
    if (!finite) {
      // Needs no end test, because the run is known to hold a value that stops it.
      std::size_t k = begin;
      while (std::isfinite(coords[k])) ++k;
      found[run].first_bad = k;
    }
    return true;
  });
  double magnitude = *largest;
  // Taken in run order, so the lowest bad index is reported whatever the thread count or the order
  // in which runs finished.
  for (std::size_t run = 0; run < runs; ++run) {
    const std::size_t k = found[run].first_bad;
    if (k != SIZE_MAX) {
      // Value 7 is point 2, coordinate y: 7 / 3 is 2 and 7 % 3 is 1.
      write_message(message, "%s %lld: coordinate %c is not finite (%s)", what,
                    as_number(k / 3), "xyz"[k % 3], number_text(coords[k]).text);
      return false;
    }
    magnitude = std::max(magnitude, found[run].magnitude);
  }
  *largest = magnitude;
  return true;
}

}  // namespace

// Expects call->point_count to be set already. Null options are valid and leave the defaults, with
// the thread count filled in.
int read_surface_options(const tharnwick_surface_options* options, SurfaceCall* call) {
  call->thread_count = default_thread_count();
  if (!options) return THARNWICK_SUCCESS;
  // A size too small to cover struct_size itself means no other field can be read, the message
  // buffer included, so this refusal goes unexplained.
  if (options->struct_size < sizeof(std::size_t)) return THARNWICK_INVALID_INPUT;
  const tharnwick_surface_options& o = *options;
  // Read before the other options, so that their refusals have somewhere to write. The test on
  // message_size stands for message too.
  if (holds<std::size_t>(o, offsetof(tharnwick_surface_options, message_size))) {
    call->message = CallMessage{o.message, o.message_size};
  }
  if (holds<int>(o, offsetof(tharnwick_surface_options, thread_count))) {
    if (o.thread_count < 0) {
      write_message(call->message,
                    "thread count is %d; it must be 0 (one per hardware thread) or more",
                    o.thread_count);
      return THARNWICK_INVALID_INPUT;
    }
    // Zero keeps the default set at the top.
    if (o.thread_count > 0) call->thread_count = o.thread_count;
  }
  if (holds<int>(o, offsetof(tharnwick_surface_options, sign))) {
    // The range is checked before the cast, so the record holds only the three known signs.
    if (o.sign < THARNWICK_SIGN_NONE || o.sign > THARNWICK_SIGN_WINDING_NUMBER) {
      write_message(call->message,
                    "sign is %d; it must be 0 (none), 1 (pseudonormal) or 2 (winding number)",
                    o.sign);
      return THARNWICK_INVALID_INPUT;
    }
    call->sign = static_cast<SurfaceSign>(o.sign);
  }
  SurfaceOutputs& out = call->outputs;
  if (holds<double*>(o, offsetof(tharnwick_surface_options, closest_points))) {
    out.closest_points = o.closest_points;
  }
  if (holds<int*>(o, offsetof(tharnwick_surface_options, nearest_faces))) {
    out.nearest_faces = o.nearest_faces;
  }
  if (holds<double*>(o, offsetof(tharnwick_surface_options, face_normals))) {
    out.face_normals = o.face_normals;
  }
  // One test covers the whole group: field_count and vertex_fields are read on the strength of
  // extended_fields being there.
  if (holds<double*>(o, offsetof(tharnwick_surface_options, extended_fields))) {
    if (o.field_count < 0) {
      write_message(call->message,
                    "field count is %d; it must be 0 (no field to extend) or more",
                    o.field_count);
      return THARNWICK_INVALID_INPUT;
    }
    // With no points there is nothing to extend, so null arrays are accepted and the record keeps
    // its own defaults for the fields.
    if (o.field_count > 0 && call->point_count > 0 && (!o.vertex_fields || !o.extended_fields)) {
      write_message(call->message, "field count is %d, but %s is null", o.field_count,
                    o.vertex_fields ? "extended_fields" : "vertex_fields");
      return THARNWICK_INVALID_INPUT;
    }
    if (o.field_count > 0 && call->point_count > 0) {
      out.field_count = o.field_count;
      out.vertex_fields = o.vertex_fields;
      out.extended_fields = o.extended_fields;
    }
  }
  return THARNWICK_SUCCESS;
}

// Returns the code of the first failure. On success *largest_magnitude is the largest absolute
// coordinate among points and vertices together; on failure it is not written.
int check_surface_call(const SurfaceCall& call, double* largest_magnitude,
                       FaceCount least_faces) {
  // Lets a caller pass a surface without vertices or faces; otherwise at least one of each is
  // demanded.
  const bool may_be_none = least_faces == FaceCount::none_allowed;
  const CallMessage& message = call.message;
  if (call.dimension != 2 && call.dimension != 3) {
    write_message(message, "dimension is %d; it must be 2 or 3", call.dimension);
    return THARNWICK_INVALID_INPUT;
  }
  if (call.point_count < 0) {
    write_message(message, "point count is %d; it must be 0 or more", call.point_count);
    return THARNWICK_INVALID_INPUT;
  }
  if (call.vertex_count < (may_be_none ? 0 : 1)) {
    write_message(message, may_be_none ? "vertex count is %d; it must be 0 or more"
                                       : "vertex count is %d; it must be at least 1",
                  call.vertex_count);
    return THARNWICK_INVALID_INPUT;
  }
  if (call.face_count < (may_be_none ? 0 : 1)) {
    write_message(message, may_be_none ? "face count is %d; it must be 0 or more"
                                       : "face count is %d; it must be at least 1",
                  call.face_count);
    return THARNWICK_INVALID_INPUT;
  }
  const bool points_needed = call.point_count > 0;
  // An array is required only if it will be read. Where none are allowed, a count of 0 excuses a
  // null pointer, and the loops below then do not touch it.
  const bool vertices_needed = !may_be_none || call.vertex_count > 0;
  const bool faces_needed = !may_be_none || call.face_count > 0;
  const struct {
    const void* array;
    bool needed;
    const char* name;
  } arrays[] = {{call.points, points_needed, "points"},
                {call.vertex_coords, vertices_needed, "vertex_coords"},
                {call.face_offsets, faces_needed, "face_offsets"},
                {call.face_connectivity, faces_needed, "face_connectivity"},
                {call.out_distance, points_needed, "out_distance"}};
  for (const auto& argument : arrays) {
    if (argument.needed && !argument.array) {
      write_message(message, "%s is null", argument.name);
      return THARNWICK_INVALID_INPUT;
    }
  }
  // Only finiteness is asked for: zero and negative values pass this check.
  if (!std::isfinite(call.max_distance)) {
    write_message(message, "max distance is not finite (%s)",
                  number_text(call.max_distance).text);
    return THARNWICK_INVALID_INPUT;
  }
  // With this start and the test against decreasing offsets below, no offset can be negative when
  // it is used as an index.
  if (faces_needed && call.face_offsets[0] != 0) {
    write_message(message, "face offsets start at %d; they must start at 0",
                  call.face_offsets[0]);
    return THARNWICK_INVALID_INPUT;
  }
  // Shared by both scans, so the second continues from the points' maximum. The points go first
  // and are the ones reported if both arrays hold a bad value.
  double largest = 0.0;
  if (!coordinates_are_finite(message, "point", call.point_count, call.points,
                              call.thread_count, &largest) ||
      !coordinates_are_finite(message, "vertex", call.vertex_count, call.vertex_coords,
                              call.thread_count, &largest)) {
    return THARNWICK_INVALID_INPUT;
  }
  const int least = call.dimension == 2 ? 2 : 3;
  const int most = call.dimension == 2 ? 2 : 4;
  // Serial and in face order, so the lowest bad face is the one reported.
  for (std::size_t f = 0; f < static_cast<std::size_t>(call.face_count); ++f) {
    const long long begin = call.face_offsets[f];
    const long long end = call.face_offsets[f + 1];
    if (end < begin) {
      write_message(message, "face %lld: offsets %lld to %lld decrease", as_number(f), begin,
                    end);
      return THARNWICK_INVALID_INPUT;
    }
    // Tested before the connectivity is read, so at most 4 entries are looked at per face. This
    // failure has its own code, unlike the malformed offsets above.
    if (end - begin < least || end - begin > most) {
      if (call.dimension == 2) {
        write_message(message, "face %lld: %lld vertices; a face in 2-D is a segment of 2",
                      as_number(f), end - begin);
      } else {
        write_message(message,
                      "face %lld: %lld vertices; a face in 3-D is a triangle (3) or a "
                      "quadrilateral (4)",
                      as_number(f), end - begin);
      }
      return THARNWICK_UNUSABLE_ELEMENT_TYPE;
    }
    for (long long k = begin; k < end; ++k) {
      const int vertex = call.face_connectivity[k];
      // Where no vertices are allowed but faces are given, this is what refuses them: with a
      // vertex count of 0 each index is out of range.
      if (vertex < 0 || vertex >= call.vertex_count) {
        write_message(message, "face %lld: vertex index %d is out of range (%d vertices)",
                      as_number(f), vertex, call.vertex_count);
        return THARNWICK_INVALID_INPUT;
      }
    }
  }
  *largest_magnitude = largest;
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
