// Embree's point query over user geometry: float boxes rounded outwards, and
// the distances themselves in double precision by the library's own
// point-segment and point-triangle distances (each triangle's reach kept, as
// the library's tree keeps it), so that the answers can be compared with the
// library's to rounding and the rows compare the searches alone.
#include "alternative_searches.h"

#include "reinit/primitive_distance.h"

#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace tharnwick {
namespace {

// Answers nearest-primitive queries through callbacks: committing the scene calls bounds for the
// primitives' boxes, and a query calls closest for the primitives whose boxes it reaches. Embree
// traverses in float, while closest measures in double and resets the float radius at each better
// answer, padded for the query point's rounding. Both callbacks read one Surface, which must be
// filled before the commit and outlive the queries; a Query carries one search's state. Given an
// order, each search after the first starts from a radius derived from the previous answer.
struct Surface {
  int corners_per_primitive;
  const double* corners;
  // Indexed by primitive; stays empty for segments, whose distance does not read it.
  std::vector<double> plain_reach_squared;  // per triangle
};

double squared_distance_to_primitive(const Surface& surface, const double p[3], std::size_t j) {
  const double* c = &surface.corners[j * 3 * static_cast<std::size_t>(surface.corners_per_primitive)];
  return surface.corners_per_primitive == 2
             ? squared_distance_to_segment(p, c, c + 3)
             : squared_distance_to_triangle_with_reach(p, c, c + 3, c + 6,
                                                       surface.plain_reach_squared[j]);
}

struct Query {
  const Surface* surface;
  const double* point;
  // A squared distance, infinite until a primitive is measured; the radius given to Embree is not
  // squared.
  double best;
  double rounding;  // how far the float query point lies from the real one
};

// The nearest float can lie above v: 0.1 becomes about 0.1000000015, so the result steps one float
// down and does not exceed v.
float round_down(double v) {
  const float f = static_cast<float>(v);
  return static_cast<double>(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}
// The mirror case: 0.7 becomes about 0.69999999 as a float, below v, so the result steps one float
// up.
float round_up(double v) {
  const float f = static_cast<float>(v);
  return static_cast<double>(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

void bounds(const RTCBoundsFunctionArguments* args) {
  const auto* surface = static_cast<const Surface*>(args->geometryUserPtr);
  const int k = surface->corners_per_primitive;
  const double* c = &surface->corners[static_cast<std::size_t>(args->primID) * 3 * k];
  double lower[3] = {c[0], c[1], c[2]}, upper[3] = {c[0], c[1], c[2]};
  for (int v = 1; v < k; ++v) {
    for (int d = 0; d < 3; ++d) {
      lower[d] = std::min(lower[d], c[3 * v + d]);
      upper[d] = std::max(upper[d], c[3 * v + d]);
    }
  }
  RTCBounds* out = args->bounds_o;
  // Rounding to nearest could leave part of a primitive outside its box, and the traversal could
  // then skip the closest one.
  out->lower_x = round_down(lower[0]);
  out->lower_y = round_down(lower[1]);
  out->lower_z = round_down(lower[2]);
  out->upper_x = round_up(upper[0]);
  out->upper_y = round_up(upper[1]);
  out->upper_z = round_up(upper[2]);
}

bool closest(RTCPointQueryFunctionArguments* args) {
  auto* query = static_cast<Query*>(args->userPtr);
  const Surface& surface = *query->surface;
  const double d =
      squared_distance_to_primitive(surface, query->point, static_cast<std::size_t>(args->primID));
  if (d < query->best) {
    query->best = d;
    // A primitive at distance sqrt(d) from the real point is at most sqrt(d) + rounding from the
    // float one, so this radius still reaches everything nearer. Returning true tells Embree that
    // the radius changed.
    args->query->radius = round_up(std::sqrt(d) + query->rounding);
    return true;
  }
  return false;
}

}  // namespace

std::vector<double> embree_squared_distances(const PrimitiveSoup& soup, const double* coords,
                                             std::size_t nodes, SearchSeconds* seconds,
                                             const std::uint32_t* order) {
  const auto start = std::chrono::steady_clock::now();
  Surface surface{soup.corners_per_primitive, soup.corners->data(), {}};
  const std::size_t primitives = soup.count();
  if (soup.corners_per_primitive == 3) {
    surface.plain_reach_squared.resize(primitives);
    for (std::size_t j = 0; j < primitives; ++j) {
      const double* c = &surface.corners[9 * j];
      surface.plain_reach_squared[j] = triangle_plain_reach_squared(c, c + 3, c + 6);
    }
  }
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
  rtcSetGeometryUserPrimitiveCount(geometry, static_cast<unsigned>(primitives));
  rtcSetGeometryUserData(geometry, &surface);
  rtcSetGeometryBoundsFunction(geometry, bounds, nullptr);
  rtcSetGeometryPointQueryFunction(geometry, closest);
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  // The scene holds its own reference after the attach, so releasing the scene at the end lets go
  // of the geometry too.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);

  const auto queries = std::chrono::steady_clock::now();
  std::vector<double> result(nodes);
  RTCPointQueryContext context;
  auto query_at = [&](const double* p, float radius) {
    RTCPointQuery point_query;
    point_query.x = static_cast<float>(p[0]);
    point_query.y = static_cast<float>(p[1]);
    point_query.z = static_cast<float>(p[2]);
    const double rounding = std::sqrt(
        (p[0] - point_query.x) * (p[0] - point_query.x) +
        (p[1] - point_query.y) * (p[1] - point_query.y) +
        (p[2] - point_query.z) * (p[2] - point_query.z));
    Query query{&surface, p, std::numeric_limits<double>::infinity(), rounding};
    point_query.time = 0.0f;
    point_query.radius = radius;
    rtcInitPointQueryContext(&context);
    // The null function leaves the work to closest, registered on the geometry, which receives
    // this Query as its userPtr.
    rtcPointQuery(scene, &point_query, &context, nullptr, &query);
    return query.best;
  };
  const float unbounded = std::numeric_limits<float>::infinity();
  if (!order) {
    for (std::size_t i = 0; i < nodes; ++i) result[i] = query_at(coords + 3 * i, unbounded);
  }
  const double* previous = nullptr;
  double previous_distance = 0.0;
  for (std::size_t k = 0; order && k < nodes; ++k) {
    const double* p = coords + 3 * static_cast<std::size_t>(order[k]);
    float radius = unbounded;
    if (previous) {
      // By the triangle inequality the nearest primitive is no farther than the previous distance
      // plus the step: 0.3 and 0.1 give 0.4, widened below to about 0.4000014.
      const double step = std::sqrt((p[0] - previous[0]) * (p[0] - previous[0]) +
                                    (p[1] - previous[1]) * (p[1] - previous[1]) +
                                    (p[2] - previous[2]) * (p[2] - previous[2]));
      // Widened well beyond the float query point's rounding.
      radius = round_up((previous_distance + step) * (1.0 + 1e-6) + 1e-6);
    }
    double squared = query_at(p, radius);
    // Infinity means that no primitive was measured within the radius, so the search is repeated
    // without a bound.
    if (squared == std::numeric_limits<double>::infinity()) squared = query_at(p, unbounded);
    result[order[k]] = squared;
    previous = p;
    previous_distance = std::sqrt(squared);
  }
  if (seconds) {
    seconds->queries =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - queries).count();
    seconds->build = std::chrono::duration<double>(queries - start).count();
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  return result;
}

}  // namespace tharnwick
