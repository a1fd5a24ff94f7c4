// The distributed distance to a given surface: the one-process call's
// stages (options, checks, unit size, faces, the points' loop) on each
// rank's own points and faces, with the distributed search between the
// faces and the distances, and every step's result agreed by all ranks.
#include "distributed_search.h"
#include "entry_point_mpi.h"
#include "interface_exchange.h"
#include "primitive_packing.h"
#include "reinit/call_message.h"
#include "reinit/pipeline.h"
#include "reinit/surface_distance.h"
#include "reinit/surface_faces.h"
#include "reinit/surface_input_checks.h"
#include "reinit/surface_sign.h"
#include "reinit/unit_scaling.h"
#include "surface_sign_mpi.h"

#include <tharnwick/tharnwick_mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The caller's options as this rank reads them: a copy whose message is the
// rank's own line (the deciding rank's line reaches every caller, prefixed),
// and the caller's buffer. A record refused for its struct_size is read as
// it is, so that it is refused as the one-process call refuses it.
struct RankOptions {
  tharnwick_surface_options copy{};
  bool copied = false;
  CallMessage caller;

  const tharnwick_surface_options* read_from(const tharnwick_surface_options* given) const {
    return copied ? &copy : given;
  }
};

void read_rank_options(const tharnwick_surface_options* options, RankMessage& own,
                       RankOptions* out) {
  if (!options || options->struct_size < sizeof(std::size_t)) return;
  // Fields beyond the caller's struct_size stay 0 or null, their defaults.
  std::memcpy(&out->copy, options, std::min(options->struct_size, sizeof out->copy));
  out->copy.struct_size = sizeof out->copy;
  out->caller = CallMessage{out->copy.message, out->copy.message_size};
  out->copy.message = own.text;
  out->copy.message_size = sizeof own.text;
  out->copied = true;
}

// What the distributed call does not offer (yet): the winding number
// sign, whose tree decides the side by its own approximation where the
// winding number lies within 1/4 of 1/2 (the ranks' trees would sum to
// another), and extended fields. Refused on the rank that asks, as an
// option is.
int refuse_what_is_not_distributed(const SurfaceCall& call, const RankOptions& options) {
  if (call.sign == SurfaceSign::winding_number) {
    write_message(call.message,
                  "sign is %d; the distributed call signs by pseudonormals only (sign 0 or 1)",
                  static_cast<int>(call.sign));
    return THARNWICK_INVALID_INPUT;
  }
  if (options.copied && options.copy.field_count != 0) {
    write_message(call.message,
                  "field count is %d; the distributed call extends no fields (field count 0)",
                  options.copy.field_count);
    return THARNWICK_INVALID_INPUT;
  }
  return THARNWICK_SUCCESS;
}

// What all ranks take from the checks.
struct SurfaceAgreement {
  int code = THARNWICK_SUCCESS;
  const char* shared_line = nullptr;  // a code of the ranks together
  bool arguments_differ = false;
  double magnitude = 0.0;  // of every rank's points and vertices
  TravelLayout layout;
};

// The smallest nonzero code of any rank's checks, else 1 when dimension or
// max distance differ or no rank passes a face. One reduction of minima; a
// quantity entered with both signs gives its maximum too.
bool agree_on_surface_arguments(MPI_Comm comm, const SurfaceCall& call, int local_code,
                                double magnitude, SurfaceAgreement* agreed) {
  const bool passed = local_code == THARNWICK_SUCCESS;
  const double dimension = call.dimension;
  const double sign = static_cast<double>(call.sign);
  // The pseudonormal sign asks each point's nearest face of its owner: the
  // faces travel with their numbers, and answers with them.
  const bool pseudonormal = call.sign == SurfaceSign::pseudonormal;
  const double local[12] = {passed ? kInfinity : static_cast<double>(local_code),
                           dimension,
                           -dimension,
                           call.max_distance,
                           -call.max_distance,
                           passed && call.face_count > 0 ? -1.0 : 0.0,
                           passed ? -magnitude : 0.0,
                           call.outputs.nearest_faces || pseudonormal ? -1.0 : 0.0,
                           call.outputs.face_normals ? -1.0 : 0.0,
                           call.outputs.any() || pseudonormal ? -1.0 : 0.0,
                           sign,
                           -sign};
  double global[12];
  if (MPI_Allreduce(local, global, 12, MPI_DOUBLE, MPI_MIN, comm) != MPI_SUCCESS) return false;
  agreed->arguments_differ =
      global[1] != -global[2] || global[3] != -global[4] || global[10] != -global[11];
  if (global[0] != kInfinity) {
    agreed->code = static_cast<int>(global[0]);
    agreed->arguments_differ = false;
  } else if (agreed->arguments_differ) {
    agreed->code = THARNWICK_INVALID_INPUT;
  } else if (global[5] == 0.0) {
    agreed->code = THARNWICK_INVALID_INPUT;
    agreed->shared_line = "no rank passes a face";
  }
  agreed->magnitude = -global[6];
  // The faces' numbers decide which of two faces with the same vertices is
  // nearest, and are what nearest_faces reports: they travel with the
  // primitives when some rank asks for them.
  agreed->layout.with_owners = global[7] < 0.0;
  agreed->layout.with_face_normals = global[8] < 0.0;
  agreed->layout.answers_with_outputs = global[9] < 0.0;
  return true;
}

// The first of dimension, max distance and sign that differs, with the
// lowest rank whose value is not rank 0's and both values. Collective.
bool explain_differing_surface_arguments(MPI_Comm comm, const SurfaceCall& call,
                                         const CallMessage& caller) {
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return false;
  const double own[3] = {static_cast<double>(call.dimension), call.max_distance,
                         static_cast<double>(call.sign)};
  std::vector<double> all;
  try {
    all.resize(3 * static_cast<std::size_t>(rank_count));
  } catch (...) {
  }
  int every_rank_has_room = all.empty() ? 0 : 1;
  if (MPI_Allreduce(MPI_IN_PLACE, &every_rank_has_room, 1, MPI_INT, MPI_MIN, comm) !=
      MPI_SUCCESS) {
    return false;
  }
  if (!every_rank_has_room) {
    write_message(caller, "the ranks pass different dimensions, max distances or signs");
    return true;
  }
  if (MPI_Allgather(own, 3, MPI_DOUBLE, all.data(), 3, MPI_DOUBLE, comm) != MPI_SUCCESS) {
    return false;
  }
  static const char* const kNames[3] = {"dimension", "max distance", "sign"};
  for (int q = 0; q < 3; ++q) {
    for (int r = 1; r < rank_count; ++r) {
      const double first = all[static_cast<std::size_t>(q)];
      const double value = all[3 * static_cast<std::size_t>(r) + q];
      if (value != first) {
        write_message(caller,
                      "rank %d passes %s %s, rank 0 passes %s: every rank must pass the same "
                      "dimension, max distance and sign",
                      r, kNames[q], number_text(value).text, number_text(first).text);
        return true;
      }
    }
  }
  write_message(caller, "the ranks pass different dimensions, max distances or signs");
  return true;
}

// The number of this rank's first face among every rank's faces in rank
// order, and the number of them all. Collective.
bool number_faces(MPI_Comm comm, int rank, int face_count, std::int64_t* first,
                  std::int64_t* total) {
  const std::int64_t own = face_count;
  *first = 0;
  if (MPI_Exscan(&own, first, 1, MPI_INT64_T, MPI_SUM, comm) != MPI_SUCCESS) return false;
  if (rank == 0) *first = 0;  // MPI leaves rank 0's undefined
  return MPI_Allreduce(&own, total, 1, MPI_INT64_T, MPI_SUM, comm) == MPI_SUCCESS;
}

// The rank's faces as primitives (faces, in the agreed unit), each numbered
// by its face among every rank's (its element and its key), packed as they
// travel.
int own_primitives(const SurfaceCall& call, SurfaceFaces& faces, std::int64_t first_face,
                   const TravelLayout& layout, int rank, PackedPrimitives* packed) {
  return run_stage(call.message, "listing the faces", nullptr, [&] {
    SurfacePrimitives& primitives = faces.primitives;
    for (std::size_t p = 0; p < primitives.count(); ++p) {
      const std::int64_t face = first_face + primitives.elements[p];
      primitives.elements[p] = static_cast<int>(face);
      primitives.element_keys[3 * p] = static_cast<double>(face);
    }
    *packed = pack_primitives(std::move(primitives), layout, rank, ReinitCall{});
    return THARNWICK_SUCCESS;
  });
}

// Every step either agrees on a code with the other ranks or learns theirs,
// so that all ranks leave at the same step with the same code.
int distance_to_surface_distributed(SurfaceCall call, const tharnwick_surface_options* given,
                                    const RankOptions& options, Explanation& explanation) {
  MPI_Comm comm = explanation.comm;
  int code = read_surface_options(options.read_from(given), &call);
  // The copy of the options writes into the rank's own line.
  call.message = explanation.own.sink();
  if (code == THARNWICK_SUCCESS) code = refuse_what_is_not_distributed(call, options);
  double magnitude = 0.0;
  if (code == THARNWICK_SUCCESS) {
    code = check_surface_call(call, &magnitude, FaceCount::none_allowed);
  }
  SurfaceAgreement arguments;
  if (!agree_on_surface_arguments(comm, call, code, magnitude, &arguments)) {
    return kMpiOperationFailed;
  }
  if (arguments.code != THARNWICK_SUCCESS) {
    if (arguments.arguments_differ) {
      if (!explain_differing_surface_arguments(comm, call, explanation.caller)) {
        return kMpiOperationFailed;
      }
    } else if (arguments.shared_line) {
      write_message(explanation.caller, "%s", arguments.shared_line);
    } else if (!explain_agreed_code(explanation, code, arguments.code, "")) {
      return kMpiOperationFailed;
    }
    return arguments.code;
  }
  std::int64_t first_face = 0, total_faces = 0;
  if (!number_faces(comm, explanation.rank, call.face_count, &first_face, &total_faces)) {
    return kMpiOperationFailed;
  }
  if (arguments.layout.with_owners && total_faces > INT_MAX) {
    write_message(explanation.caller,
                  "the ranks pass %lld faces, more than nearest_faces and the pseudonormal "
                  "sign can number (%d)",
                  static_cast<long long>(total_faces), INT_MAX);
    return THARNWICK_INVALID_INPUT;
  }

  const bool pseudonormal = call.sign == SurfaceSign::pseudonormal;
  UnitSizedMesh points, vertices;
  SurfaceFaces faces;
  // With the pseudonormal sign: each point's nearest face (-1 on the
  // surface) and side.
  std::vector<std::int64_t> nearest_faces;
  std::vector<signed char> sides;
  code = run_stage(call.message, "bringing the coordinates to unit size", nullptr, [&] {
    bring_to_unit_size(call.point_count, call.points, nullptr, 0.0, arguments.magnitude, 0.0,
                       &points);
    bring_to_unit_size(call.vertex_count, call.vertex_coords, nullptr, 0.0, arguments.magnitude,
                       0.0, &vertices);
    if (pseudonormal) {
      nearest_faces.assign(static_cast<std::size_t>(call.point_count), -1);
      sides.resize(static_cast<std::size_t>(call.point_count));
    }
    return THARNWICK_SUCCESS;
  });
  if (code == THARNWICK_SUCCESS) {
    code = run_stage(call.message, "listing the faces", nullptr, [&] {
      faces = surface_faces(call, vertices.node_coords);
      return THARNWICK_SUCCESS;
    });
  }
  int agreed = THARNWICK_SUCCESS;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) {
    return explain_agreed_code(explanation, code, agreed, "") ? agreed : kMpiOperationFailed;
  }
  OwnPseudonormals pseudonormals;
  if (pseudonormal) {
    // The primitives numbered among every rank's, as the one-process call
    // numbers them on the faces in rank order.
    const std::int64_t own_primitive_count = static_cast<std::int64_t>(faces.primitives.count());
    std::int64_t first_primitive = 0;
    if (MPI_Exscan(&own_primitive_count, &first_primitive, 1, MPI_INT64_T, MPI_SUM, comm) !=
        MPI_SUCCESS) {
      return kMpiOperationFailed;
    }
    if (explanation.rank == 0) first_primitive = 0;  // MPI leaves rank 0's undefined
    code = THARNWICK_SUCCESS;
    agreed = distributed_pseudonormals(comm, faces, call.face_count, first_face, first_primitive,
                                       call.thread_count, call.message, &pseudonormals, &code);
    if (agreed == kMpiOperationFailed) return agreed;
    if (agreed != THARNWICK_SUCCESS) {
      return explain_agreed_code(explanation, code, agreed, "") ? agreed : kMpiOperationFailed;
    }
  }
  PackedPrimitives own;
  code = own_primitives(call, faces, first_face, arguments.layout, explanation.rank, &own);
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) {
    return explain_agreed_code(explanation, code, agreed, "") ? agreed : kMpiOperationFailed;
  }

  SearchPoints searched;
  searched.dimension = call.dimension;
  searched.count = static_cast<std::size_t>(call.point_count);
  searched.coords = points.node_coords;
  const double search_bound = points.length_unit.search_bound(call.max_distance);
  // The pseudonormal sign needs every point's nearest face, beyond the
  // clamp too.
  searched.band = search_bound > 0.0 && !pseudonormal ? search_bound : kInfinity;
  searched.thread_count = call.thread_count;
  searched.message = call.message;
  // The results written as the one-process call writes them: the points'
  // loop over the tree of the own and fetched faces, and the answers of
  // other ranks by the same rule. Held by reference (a std::function of a
  // reference_wrapper never allocates).
  auto search_every_point = [&](const WideTree& tree, SurfacePrimitives& all,
                                const std::vector<std::uint32_t>& order) {
    SurfaceFaces faces;
    faces.primitives = std::move(all);
    SurfaceNormals normals;
    if (call.outputs.face_normals) normals = surface_normals(faces, call.dimension, 0, false);
    std::vector<double>().swap(faces.primitives.corners);  // the tree holds its own
    SurfaceSearch search;
    search.tree = &tree;
    search.faces = &faces;
    search.normals = &normals;
    search.points = points.node_coords;
    search.unit = points.length_unit;
    search.order = &order;
    // Unsigned here; the sides come from the nearest faces' owners.
    SurfaceCall unsigned_call = call;
    unsigned_call.sign = SurfaceSign::none;
    if (pseudonormal) search.nearest_face_of_every_point = nearest_faces.data();
    return surface_distances(unsigned_call, search);
  };
  auto write_answer = [&](std::size_t i, const double* answer) {
    const double distance = std::sqrt(answer[0]);
    call.out_distance[i] = surface_result(call, points.length_unit, distance, 1.0);
    if (pseudonormal) nearest_faces[i] = distance > 0.0 ? static_cast<std::int64_t>(answer[5]) : -1;
    const SurfaceOutputs& out = call.outputs;
    if (!out.any()) return;
    const bool within = search_bound > 0.0 ? distance < search_bound : true;
    for (int d = 0; d < 3; ++d) {
      if (out.closest_points) {
        out.closest_points[3 * i + d] =
            within ? points.length_unit.to_caller(answer[1 + d], 0.0) : kNaN;
      }
      if (out.face_normals) out.face_normals[3 * i + d] = within ? answer[6 + d] : kNaN;
    }
    if (out.nearest_faces) out.nearest_faces[i] = within ? static_cast<int>(answer[5]) : -1;
  };
  auto no_nearest = [&](std::size_t i) {
    write_message(call.message, "point %lld: no face lies at a finite squared distance",
                  static_cast<long long>(i));
    return THARNWICK_GEOMETRY_FAILURE;
  };
  PointResults results;
  results.search_every_point = std::ref(search_every_point);
  results.write_answer = std::ref(write_answer);
  results.no_nearest = std::ref(no_nearest);
  agreed = search_points_distributed(comm, explanation.rank, searched, arguments.layout,
                                     std::move(own), results, &code);
  if (agreed == kMpiOperationFailed) return agreed;
  if (agreed == THARNWICK_SUCCESS && pseudonormal) {
    code = THARNWICK_SUCCESS;
    agreed = distributed_pseudonormal_sides(comm, pseudonormals, points.node_coords,
                                            searched.count, nearest_faces.data(),
                                            call.thread_count, call.message, sides.data(), &code);
    if (agreed == kMpiOperationFailed) return agreed;
    if (agreed == THARNWICK_SUCCESS) {
      // Clamped or not, a distance's sign flips exactly.
      for (std::size_t i = 0; i < searched.count; ++i) {
        if (sides[i] < 0) call.out_distance[i] = -call.out_distance[i];
      }
    }
  }
  if (agreed != THARNWICK_SUCCESS && !explain_agreed_code(explanation, code, agreed, "")) {
    return kMpiOperationFailed;
  }
  return agreed;
}

}  // namespace
}  // namespace tharnwick

extern "C" THARNWICK_MPI_API int tharnwick_distance_to_surface_mpi(
    MPI_Comm comm, int dimension, int point_count, const double* points, int vertex_count,
    const double* vertex_coords, int face_count, const int* face_offsets,
    const int* face_connectivity, double max_distance, double* out_distance,
    const tharnwick_surface_options* options) {
  using namespace tharnwick;
  Explanation explanation{comm, -1, CallMessage{}, {}};
  RankOptions read;
  read_rank_options(options, explanation.own, &read);
  explanation.caller = read.caller;
  try {
    if (!communicator_is_usable_or_refused(comm, explanation.caller)) return THARNWICK_INVALID_INPUT;
    if (MPI_Comm_rank(comm, &explanation.rank) != MPI_SUCCESS) return THARNWICK_STAGE_FAILURE;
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
    const int code = distance_to_surface_distributed(call, options, read, explanation);
    if (code == kMpiOperationFailed) {
      write_message(explanation.caller, "rank %d: an MPI operation failed", explanation.rank);
      return THARNWICK_STAGE_FAILURE;
    }
    return code;
  } catch (...) {
    write_message(explanation.caller, "out of memory while exchanging the surface");
    return THARNWICK_STAGE_FAILURE;
  }
}
