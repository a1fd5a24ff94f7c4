#include "surface_distance.h"

#include "call_message.h"
#include "interface_extension.h"
#include "node_order.h"
#include "parallel_runs.h"
#include "pipeline.h"
#include "surface_input_checks.h"
#include "vector3.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#endif

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Points are handed to threads in fixed runs of this many whatever the
// thread count, so a point's search depends only on the points before it in
// its run: the results are the same for every thread count.
constexpr std::size_t kPointsPerRun = 1024;
constexpr std::size_t kRunsPerThread = 4;

// Bounds carried from one point to the next are widened by this much, so
// that rounding never prunes the nearest primitive.
constexpr double kBoundSlack = 1e-12;

inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// The spatial order visits the caller's arrays out of their order (points
// given at random are visited at random): the point and the result of the
// point this many ahead are asked for early, so that no search waits for
// memory at its start and end.
constexpr std::size_t kPrefetchAhead = 8;

inline void prefetch_point(const SurfaceCall& call, const SurfaceSearch& search, std::size_t i) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  _mm_prefetch(reinterpret_cast<const char*>(search.points + 3 * i), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(search.points + 3 * i + 2), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(call.out_distance + i), _MM_HINT_T0);
#else
  (void)call;
  (void)search;
  (void)i;
#endif
}

// Point i's optional outputs from primitive j of the tree (-1: none within
// the clamp).
void write_outputs(const SurfaceCall& call, const SurfaceSearch& search, std::size_t i,
                   const double p[3], std::int64_t nearest) {
  const SurfaceOutputs& out = call.outputs;
  const std::size_t points = static_cast<std::size_t>(call.point_count);
  const std::size_t fields = static_cast<std::size_t>(out.field_count);
  if (nearest < 0) {
    for (int d = 0; d < 3; ++d) {
      if (out.closest_points) out.closest_points[3 * i + d] = kNaN;
      if (out.face_normals) out.face_normals[3 * i + d] = kNaN;
    }
    if (out.nearest_faces) out.nearest_faces[i] = -1;
    for (std::size_t f = 0; f < fields; ++f) out.extended_fields[f * points + i] = kNaN;
    return;
  }
  const WideTree& tree = *search.tree;
  const std::size_t j = static_cast<std::size_t>(nearest);
  const std::size_t source = tree.source[j];
  if (out.nearest_faces) out.nearest_faces[i] = search.faces->primitives.elements[source];
  if (out.face_normals) {
    for (int d = 0; d < 3; ++d) {
      out.face_normals[3 * i + d] = search.normals->face_normals[3 * source + d];
    }
  }
  if (!out.closest_points && fields == 0) return;
  const PrimitivePoint at = closest_point_on_primitive(tree, j, p);
  if (out.closest_points) {
    for (int d = 0; d < 3; ++d) out.closest_points[3 * i + d] = search.unit.to_caller(at.point[d], 0.0);
  }
  if (fields == 0) return;
  const std::size_t vertices = static_cast<std::size_t>(call.vertex_count);
  const int* corner_vertices = &search.faces->vertices[3 * source];
  for (std::size_t f = 0; f < fields; ++f) {
    const double* field = out.vertex_fields + f * vertices;
    const double values[3] = {field[corner_vertices[0]], field[corner_vertices[1]],
                              field[corner_vertices[2]]};
    out.extended_fields[f * points + i] =
        interpolated_value(at, values, 1, tree.corners_per_primitive);
  }
}

// One run of points, positions begin to end of order. Returns the index of
// a point whose search failed, or -1.
std::int64_t surface_run(const SurfaceCall& call, const SurfaceSearch& search,
                         const std::uint32_t* order, std::size_t begin, std::size_t end) {
  const WideTree& tree = *search.tree;
  const double search_bound = search.unit.search_bound(call.max_distance);
  const bool clamped = search_bound > 0.0;
  // The pseudonormal sign needs every point's nearest face, the clamp's
  // points beyond it included.
  const bool bounded_by_clamp = clamped && call.sign != SurfaceSign::pseudonormal &&
                                !search.nearest_face_of_every_point;
  const double band = bounded_by_clamp ? search_bound * (1.0 + kBoundSlack) : kInfinity;
  double previous_distance = kInfinity;
  const double* previous = nullptr;
  std::int64_t previous_nearest = -1;
  // Faces that bound nothing (surface_sign.h) have an integer winding
  // number, constant off them: a point within the ball about the previous
  // point that holds no face (or whose own such ball holds the previous
  // point) has the previous point's, and the tree, within 1/4 of both, gives
  // them the same side. So it takes the previous side without a pass. The
  // balls' radii are cut for rounding (the distances are within 1e-12 of
  // the surface's size; 1e-9 of it is kept off).
  const bool carry = call.sign == SurfaceSign::winding_number && !call.plain_winding_number &&
                     call.carry_winding_sides && search.winding_integer &&
                     !search.winding->nodes.empty();
  const double surface_size = carry ? search.winding->nodes[0].radius : 0.0;
  bool previous_carries = false;  // the previous point's side may be carried
  double previous_free_radius = 0.0;
  double previous_side = 1.0;
  for (std::size_t k = begin; k < end; ++k) {
    if (k + kPrefetchAhead < end) prefetch_point(call, search, order[k + kPrefetchAhead]);
    const std::size_t i = order[k];
    const double* p = search.points + 3 * i;
    std::int64_t nearest = -1;
    const double squared = closest_squared_distance_after(
        tree, p, previous, previous_distance, previous_nearest, band, kBoundSlack, &nearest);
    if (squared == kInfinity && band == kInfinity) return static_cast<std::int64_t>(i);
    const double distance = std::sqrt(squared);
    double side = 1.0;
    if (distance > 0.0) {
      if (call.sign == SurfaceSign::pseudonormal) {
        const std::size_t j = static_cast<std::size_t>(nearest);
        const PrimitivePoint at = closest_point_on_primitive(tree, j, p);
        // The tree's copy of the corners, which the search has just read.
        const double* corners = &tree.corners[j * 3 * static_cast<std::size_t>(tree.corners_per_primitive)];
        side = pseudonormal_side(*search.normals, *search.faces, tree.source[j], corners, at, p);
      } else if (carry) {
        // No face lies nearer than the distance, or than the clamp's bound
        // when the search stopped there.
        const double reach = squared < kInfinity ? distance : search_bound;
        const double free_radius = reach * (1.0 - 1e-9) - 1e-9 * surface_size;
        bool same_as_previous = false;
        if (previous_carries) {
          double offset[3];
          subtract(p, previous, offset);
          same_as_previous = length(offset) < std::max(previous_free_radius, free_radius);
        }
        side = same_as_previous ? previous_side
                                : (fast_winding_number(*search.winding, p) >= 0.5 ? -1.0 : 1.0);
        previous_carries = true;
        previous_free_radius = free_radius;
        previous_side = side;
      } else if (call.sign == SurfaceSign::winding_number) {
        const double w = call.plain_winding_number ? winding_number(tree, p)
                                                   : fast_winding_number(*search.winding, p);
        side = w >= 0.5 ? -1.0 : 1.0;
      }
    } else {
      previous_carries = false;  // on the surface: no ball about it
    }
    call.out_distance[i] = surface_result(call, search.unit, distance, side);
    if (search.nearest_face_of_every_point) {
      search.nearest_face_of_every_point[i] =
          distance > 0.0 && nearest >= 0
              ? search.faces->primitives.elements[tree.source[static_cast<std::size_t>(nearest)]]
              : -1;
    }
    if (call.outputs.any()) {
      const bool within = clamped ? distance < search_bound : squared < kInfinity;
      write_outputs(call, search, i, p, within ? nearest : -1);
    }
    previous = p;
    previous_distance = distance;
    previous_nearest = nearest;
  }
  return -1;
}

}  // namespace

double surface_result(const SurfaceCall& call, const LengthUnit& unit, double distance,
                      double side) {
  const double search_bound = unit.search_bound(call.max_distance);
  double result = side * distance;
  if (search_bound > 0.0) {
    // "Unless less than", so that an unbounded search's infinity lands on the clamp.
    if (!(result < search_bound)) result = search_bound;
    if (!(result > -search_bound)) result = -search_bound;
  }
  return unit.to_caller(result, call.max_distance);
}

int surface_distances(const SurfaceCall& call, const SurfaceSearch& search) {
  const std::size_t points = static_cast<std::size_t>(call.point_count);
  if (points == 0) return THARNWICK_SUCCESS;
  std::vector<std::uint32_t> own_order;
  if (!search.order) {
    own_order = spatial_node_order(call.dimension, points, search.points, call.thread_count);
  }
  const std::vector<std::uint32_t>& order = search.order ? *search.order : own_order;
  const std::size_t runs = (points + kPointsPerRun - 1) / kPointsPerRun;
  std::atomic<std::size_t> first_failure{points};
  for_each_run(call.thread_count, runs, kRunsPerThread, [&](std::size_t run) {
    const std::size_t begin = run * kPointsPerRun;
    const std::size_t end = std::min(points, begin + kPointsPerRun);
    const std::int64_t found = surface_run(call, search, order.data(), begin, end);
    if (found < 0) return true;
    const std::size_t failed = static_cast<std::size_t>(found);
    std::size_t seen = first_failure.load();
    while (failed < seen && !first_failure.compare_exchange_weak(seen, failed)) {
    }
    return false;
  });
  const std::size_t failed = first_failure.load();
  if (failed == points) return THARNWICK_SUCCESS;
  write_message(call.message, "point %lld: no face lies at a finite squared distance",
                as_number(failed));
  return THARNWICK_GEOMETRY_FAILURE;
}

int run_surface_pipeline(const SurfaceCall& call) {
  // Where each stage's time goes, when asked.
  auto seconds_of = [&call](SurfaceStage stage) {
    return call.stage_seconds ? &call.stage_seconds[stage] : nullptr;
  };
  double magnitude = 0.0;
  const auto checks_start = std::chrono::steady_clock::now();
  const int checked = check_surface_call(call, &magnitude);
  if (call.stage_seconds) {
    call.stage_seconds[kSurfaceChecks] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - checks_start).count();
  }
  if (checked != THARNWICK_SUCCESS) return checked;
  UnitSizedMesh points, vertices;
  SurfaceFaces faces;
  WideTree tree;
  SurfaceNormals normals;
  int code = run_stage(call.message, "bringing the coordinates to unit size", seconds_of(kSurfaceUnitSize), [&] {
    bring_to_unit_size(call.point_count, call.points, nullptr, 0.0, magnitude, 0.0, &points);
    bring_to_unit_size(call.vertex_count, call.vertex_coords, nullptr, 0.0, magnitude, 0.0,
                       &vertices);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  code = run_stage(call.message, "listing the faces", seconds_of(kSurfaceFaces), [&] {
    // Element keys only where the outputs tell primitives with the same
    // corners apart.
    const bool fields = call.outputs.field_count > 0;
    faces = surface_faces(call, vertices.node_coords, call.outputs.nearest_faces || fields,
                          fields, call.sign != SurfaceSign::none);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  code = run_stage(call.message, "building the search tree", seconds_of(kSurfaceTree), [&] {
    tree = build_wide_tree(faces.primitives, call.thread_count);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  const bool pseudonormals = call.sign == SurfaceSign::pseudonormal;
  if (pseudonormals || call.outputs.face_normals) {
    code = run_stage(call.message, "computing the normals", seconds_of(kSurfaceNormals), [&] {
      normals = surface_normals(faces, call.dimension, call.vertex_count, pseudonormals,
                                call.thread_count);
      return THARNWICK_SUCCESS;
    });
    if (code != THARNWICK_SUCCESS) return code;
  }
  WindingNumberTree winding;
  bool winding_integer = false;
  if (call.sign == SurfaceSign::winding_number && !call.plain_winding_number) {
    code = run_stage(call.message, "building the winding number tree",
                     seconds_of(kSurfaceWindingTree), [&] {
      winding = build_winding_number_tree(tree, call.thread_count);
      winding_integer = faces_bound_nothing(faces, call.dimension, call.thread_count);
      return THARNWICK_SUCCESS;
    });
    if (code != THARNWICK_SUCCESS) return code;
  }
  // The tree holds its own corners and element keys; of the faces the
  // search reads only each primitive's face, its vertices for fields and
  // its welded vertices for the pseudonormal sign. Then the points' order,
  // whose sort's arrays take the room of what was freed.
  const auto freeing_start = std::chrono::steady_clock::now();
  std::vector<double>().swap(faces.primitives.corners);
  std::vector<double>().swap(faces.primitives.element_keys);
  if (!pseudonormals) std::vector<int>().swap(faces.welded);
  if (call.stage_seconds) {
    call.stage_seconds[kSurfaceFreeing] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - freeing_start).count();
  }
  std::vector<std::uint32_t> order;
  code = run_stage(call.message, "ordering the points", seconds_of(kSurfaceOrder), [&] {
    order = spatial_node_order(call.dimension, static_cast<std::size_t>(call.point_count),
                               points.node_coords, call.thread_count);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  SurfaceSearch search;
  search.order = &order;
  search.winding = &winding;
  search.winding_integer = winding_integer;
  search.tree = &tree;
  search.faces = &faces;
  search.normals = &normals;
  search.points = points.node_coords;
  search.unit = points.length_unit;
  return run_stage(call.message, "computing the distances", seconds_of(kSurfaceSearch),
                   [&] { return surface_distances(call, search); });
}

}  // namespace tharnwick
