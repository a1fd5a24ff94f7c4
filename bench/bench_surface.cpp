// Distance to a given surface: 10^6 points to about 10^5 triangles (an
// icosphere, a torus of quadrilaterals and, with the tools, the hexahedral
// wall of the channel's boundary layer: examples/channel_cylinder.geo),
// unsigned, pseudonormal and winding number signs, at one thread and at
// every hardware thread; the plain winding number sum (the tree's oracle)
// beside the tree's on a subset of the points, per point; and at one thread
// the unsigned search against CGAL's and Embree's when they are installed:
// each one's build and query loop, side by side. Every time of the library
// is the best of --repeat runs taken in turn, the others' of
// --repeat-others (1 by default: CGAL's loop takes a minute on 10^6 points;
// 0 leaves the search rows out).
// Prints markdown tables.
//
//   bench_surface [--quick] [--points N] [--repeat N] [--repeat-others N]
//                 [--surface icosphere|torus|wall]
#include "reinit/node_order.h"
#include "reinit/run_threads.h"
#include "reinit/surface_call.h"
#include "reinit/surface_distance.h"
#include "reinit/surface_input_checks.h"
#include "surface_meshes.h"
#if THARNWICK_BENCH_CHANNEL
#include "channel_mesh.h"
#endif
#if defined(THARNWICK_BENCH_HAVE_CGAL) || defined(THARNWICK_BENCH_HAVE_EMBREE)
#include "alternative_searches.h"
#include "memory_usage.h"
#endif

#include <tharnwick/tharnwick_surface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tharnwick::SurfaceMesh;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The returned call only borrows: its raw pointers lead into mesh, points and *distance, so the
// three must outlive it and must not be resized while it is in use.
tharnwick::SurfaceCall call_of(const SurfaceMesh& mesh, const std::vector<double>& points,
                               std::vector<double>* distance, int sign, int threads) {
  // Sized before distance->data() is taken below, since a later resize could move the buffer.
  // Coordinates come three to a point, so 6000 values make 2000 distances.
  distance->assign(points.size() / 3, 0.0);
  tharnwick::SurfaceCall call;
  call.dimension = mesh.dimension;
  call.point_count = static_cast<int>(distance->size());
  call.points = points.data();
  call.vertex_count = mesh.vertex_count();
  call.vertex_coords = mesh.vertices.data();
  call.face_count = mesh.face_count();
  call.face_offsets = mesh.offsets.data();
  call.face_connectivity = mesh.connectivity.data();
  call.out_distance = distance->data();
  call.thread_count = threads;
  // The callers count signs as plain ints: 0 is unsigned, 1 pseudonormal and 2 the winding number,
  // the order of their names tables.
  call.sign = static_cast<tharnwick::SurfaceSign>(sign);
  return call;
}

// Ends the whole process on a nonzero code, so a failed call cannot leave a short, meaningless
// time in the tables.
void fail_if(int code) {
  if (code != 0) {
    std::fprintf(stderr, "call failed: %d\n", code);
    std::exit(1);
  }
}

// One whole call's seconds; with stages, each stage's seconds within it
// (tharnwick::SurfaceStage's order).
double seconds_of(const SurfaceMesh& mesh, const std::vector<double>& points, int sign,
                  int threads, bool plain_winding = false, bool carry_sides = true,
                  double* stages = nullptr) {
  std::vector<double> distance;
  // The output is allocated and zeroed here, before the clock starts, so its cost stays out of the
  // measured time.
  tharnwick::SurfaceCall call = call_of(mesh, points, &distance, sign, threads);
  call.plain_winding_number = plain_winding;
  call.carry_winding_sides = carry_sides;
  // Cleared first because run() hands in an uninitialized array: an entry that the pipeline leaves
  // alone then reads as 0.
  if (stages) std::fill(stages, stages + tharnwick::kSurfaceStageCount, 0.0);
  call.stage_seconds = stages;
  // The clock starts before the threads do, so the cost of starting them is part of the call.
  // stage_rows does the opposite and starts its threads untimed.
  const auto start = Clock::now();
  // The call's threads kept for its stages, as the entry point keeps them.
  const std::unique_ptr<tharnwick::RunThreads> kept = tharnwick::start_call_threads(threads);
  // Declared after kept and therefore destroyed before it, so the lending ends while the threads
  // still exist.
  const tharnwick::LentRunThreads lent(kept.get());
  fail_if(tharnwick::run_surface_pipeline(call));
  // The value is computed before the locals are destroyed: releasing lent, kept and the distances
  // falls outside the returned time.
  return seconds_since(start);
}

// Keeps the smallest time, as the run least disturbed by the rest of the machine: 12, 10 and 11 ms
// give 10. A repeat below 1 would return INFINITY; main clamps the option to at least 1.
double best_of(int repeat, const std::function<double()>& run) {
  double best = INFINITY;
  for (int k = 0; k < repeat; ++k) best = std::min(best, run());
  return best;
}

// Uniform points in a box, stored x, y, z in turn. The generator is seeded on each call and drawn
// from in sequence, so the same seed and box give the same points on every run of a build, and a
// smaller count gives the first points of a larger one.
std::vector<double> box_points(std::size_t count, const double lower[3], const double upper[3],
                               unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<double> points(3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    for (int d = 0; d < 3; ++d) {
      points[3 * i + d] = std::uniform_real_distribution<double>(lower[d], upper[d])(random);
    }
  }
  return points;
}

// Both in seconds. build also holds the input checks and the scaling to unit size, not just the
// tree.
struct LibrarySeconds {
  double build = 0.0;
  double queries = 0.0;
};

// The library's unsigned call in its two parts, as the other searches are
// timed: the checks, faces and tree, then the points' loop (their spatial
// order and searches). Returns the distances.
std::vector<double> library_search(const SurfaceMesh& mesh, const std::vector<double>& points,
                                   LibrarySeconds* seconds) {
  std::vector<double> distance;
  const tharnwick::SurfaceCall call = call_of(mesh, points, &distance, 0, 1);
  const auto start = Clock::now();
  // Filled in by the check and then passed to both scalings below, so the points and the vertices
  // are brought to size from one common magnitude. Scaling them apart would make distances between
  // them meaningless.
  double magnitude = 0.0;
  fail_if(tharnwick::check_surface_call(call, &magnitude));
  tharnwick::UnitSizedMesh unit_points, vertices;
  tharnwick::bring_to_unit_size(call.point_count, call.points, nullptr, 0.0, magnitude, 0.0,
                                &unit_points);
  tharnwick::bring_to_unit_size(call.vertex_count, call.vertex_coords, nullptr, 0.0, magnitude,
                                0.0, &vertices);
  const tharnwick::SurfaceFaces faces = tharnwick::surface_faces(call, vertices.node_coords);
  const tharnwick::WideTree tree = tharnwick::build_wide_tree(faces.primitives, 1);
  // Left empty: the call's sign is 0, and an unsigned distance needs no normals.
  tharnwick::SurfaceNormals normals;
  tharnwick::SurfaceSearch search;
  // The search holds pointers to these locals, so they have to stay alive until surface_distances
  // returns.
  search.tree = &tree;
  search.faces = &faces;
  search.normals = &normals;
  // No order is set on the search here, so the points' spatial order is worked out inside
  // surface_distances and counted as query time. search_rows adds the ordering time to the other
  // libraries' ordered rows to match.
  search.points = unit_points.node_coords;
  search.unit = unit_points.length_unit;
  // One clock reading both ends the build and starts the queries, so no work falls between the two
  // figures.
  const auto queries = Clock::now();
  fail_if(tharnwick::surface_distances(call, search));
  seconds->queries = seconds_since(queries);
  seconds->build = std::chrono::duration<double>(queries - start).count();
  return distance;
}

// Each stage of the call on its own, at 1 thread and at every thread (the
// best of repeat each), to find what does not scale: the checks, the faces
// (with their welding), the wide tree, the normals and the winding number
// tree (for the signs), the points' spatial order and their searches.
void stage_rows(const SurfaceMesh& mesh, const std::vector<double>& points, int all_threads,
                int repeat) {
  const char* names[] = {"checks",       "faces",      "wide tree", "normals (pseudonormal)",
                         "winding tree", "whether the faces bound nothing", "point order",
                         "searches, unsigned",
                         "searches, pseudonormal", "searches, winding number"};
  // Has to equal the number of names above and of laps below: 0 to 6 for the preparation, then 7
  // to 9 for the three searches.
  constexpr int kStages = 10;
  double best[2][kStages];
  for (auto& row : best) std::fill(row, row + kStages, INFINITY);
  // Row 0 holds one thread and row 1 all of them. With all_threads at 1 both rows are still
  // measured, and the ratio shows only noise.
  for (int t = 0; t < 2; ++t) {
    const int threads = t == 0 ? 1 : all_threads;
    for (int k = 0; k < repeat; ++k) {
      std::vector<double> distance;
      tharnwick::SurfaceCall call = call_of(mesh, points, &distance, 0, threads);
      double seconds[kStages];
      // Started before the clock, so no stage is charged for starting threads.
      const std::unique_ptr<tharnwick::RunThreads> kept = tharnwick::start_call_threads(threads);
      const tharnwick::LentRunThreads lent(kept.get());
      auto start = Clock::now();
      // Charges the time since the previous lap to the given stage and restarts the clock from the
      // same reading. Whatever stands between two laps therefore belongs to the later one, and
      // moving a statement across a lap changes which stage pays for it.
      auto lap = [&](int stage) {
        const auto now = Clock::now();
        seconds[stage] = std::chrono::duration<double>(now - start).count();
        start = now;
      };
      double magnitude = 0.0;
      fail_if(tharnwick::check_surface_call(call, &magnitude));
      tharnwick::UnitSizedMesh unit_points, vertices;
      tharnwick::bring_to_unit_size(call.point_count, call.points, nullptr, 0.0, magnitude, 0.0,
                                    &unit_points);
      tharnwick::bring_to_unit_size(call.vertex_count, call.vertex_coords, nullptr, 0.0,
                                    magnitude, 0.0, &vertices);
      // This lap covers the scaling to unit size as well as the checks, which the table in run()
      // lists as two stages.
      lap(0);
      const tharnwick::SurfaceFaces faces = tharnwick::surface_faces(call, vertices.node_coords);
      lap(1);
      const tharnwick::WideTree tree = tharnwick::build_wide_tree(faces.primitives, threads);
      lap(2);
      const tharnwick::SurfaceNormals normals =
          tharnwick::surface_normals(faces, call.dimension, call.vertex_count, true, threads);
      lap(3);
      // Built from the wide tree, so it has to come after it; its lap holds only the extra cost of
      // the winding number.
      const tharnwick::WindingNumberTree winding =
          tharnwick::build_winding_number_tree(tree, threads);
      lap(4);
      const bool integer = tharnwick::faces_bound_nothing(faces, call.dimension, threads);
      lap(5);
      const std::vector<std::uint32_t> order = tharnwick::spatial_node_order(
          call.dimension, distance.size(), unit_points.node_coords, threads);
      lap(6);
      // Filled once with what every sign needs; the loop below changes only the call's sign, so
      // the three searches run over the same structures.
      tharnwick::SurfaceSearch search;
      search.tree = &tree;
      search.faces = &faces;
      search.normals = &normals;
      search.winding = &winding;
      search.winding_integer = integer;
      search.points = unit_points.node_coords;
      search.unit = unit_points.length_unit;
      // Handing in the finished order keeps its cost in its own lap, outside the three search
      // laps.
      search.order = &order;
      for (int sign = 0; sign < 3; ++sign) {
        call.sign = static_cast<tharnwick::SurfaceSign>(sign);
        // Restarted so that filling in the search and setting the sign are not charged to the
        // searches.
        start = Clock::now();
        fail_if(tharnwick::surface_distances(call, search));
        lap(7 + sign);
      }
      // Each stage keeps its own minimum, so a column can mix repeats and need not add up to the
      // time of one run. The breakdown in run() instead takes all its stages from a single call.
      for (int s = 0; s < kStages; ++s) best[t][s] = std::min(best[t][s], seconds[s]);
    }
  }
  std::printf("| stage | 1 thread ms | %d threads ms | vs 1 thread |\n|---|---|---|---|\n",
              all_threads);
  for (int s = 0; s < kStages; ++s) {
    // The ratio is one thread's time over all threads' time: 40 ms against 10 ms prints 4.0x, and
    // a stage that does not scale stays near 1.0x.
    std::printf("| %s | %.2f | %.2f | %.1fx |\n", names[s], 1e3 * best[0][s], 1e3 * best[1][s],
                best[0][s] / best[1][s]);
  }
  std::printf("\n");
}

// The primitives as the library measures them (a quadrilateral as the
// triangles 0-1-2 and 0-2-3), for the other searches.
std::vector<double> triangle_corners(const SurfaceMesh& mesh) {
  std::vector<double> corners;
  auto put = [&](int v) {
    // Widened before the multiplication, so that 3 * v is not computed in int, where a large index
    // would overflow.
    const double* x = &mesh.vertices[3 * static_cast<std::size_t>(v)];
    corners.insert(corners.end(), x, x + 3);
  };
  for (int f = 0; f < mesh.face_count(); ++f) {
    const int* v = mesh.face(f);
    put(v[0]), put(v[1]), put(v[2]);
    // The split has to follow the same diagonal as the library's. For a quadrilateral that is not
    // flat, the other diagonal is a different surface, and the comparison in search_rows could
    // then fail. Each quadrilateral adds six corners, 18 values.
    if (mesh.face_size(f) == 4) put(v[0]), put(v[2]), put(v[3]);
  }
  return corners;
}

// Times the library first, because its loop time and its distances are the reference for every
// other row. repeat has to be at least 1, or there would be no distances to compare with.
void search_rows(const SurfaceMesh& mesh, const std::vector<double>& points, int repeat,
                 int repeat_others) {
  std::printf("| unsigned search, 1 thread | build ms | query loop ms | queries/s | "
              "loop vs the library's | largest difference from the library's |\n");
  std::printf("|---|---|---|---|---|---|\n");
  LibrarySeconds ours{INFINITY, INFINITY};
  std::vector<double> distance;
  for (int k = 0; k < repeat; ++k) {
    LibrarySeconds once;
    distance = library_search(mesh, points, &once);
    // Build and query minima are taken separately and may come from different repeats. The
    // distances kept are those of the last one.
    ours.build = std::min(ours.build, once.build);
    ours.queries = std::min(ours.queries, once.queries);
  }
  const double count = static_cast<double>(distance.size());
  std::printf("| tharnwick (wide tree, spatial order) | %.1f | %.1f | %.3g | 1.00x | |\n",
              1e3 * ours.build, 1e3 * ours.queries, count / ours.queries);
#if defined(THARNWICK_BENCH_HAVE_CGAL) || defined(THARNWICK_BENCH_HAVE_EMBREE)
  const std::vector<double> corners = triangle_corners(mesh);
  // The soup points at corners, which therefore has to outlive every row below.
  const tharnwick::PrimitiveSoup soup{3, &corners};
  // The ordered rows' order is the library's, its time counted in their
  // query loops as it is in the library's.
  auto row = [&](const char* name, bool ordered, auto search) {
    // Starts at infinity so that the first repeat replaces it; row relies on repeat_others being
    // at least 1, which run() ensures by skipping the whole table at 0.
    tharnwick::SearchSeconds best{INFINITY, INFINITY};
    std::vector<double> squared;
    for (int k = 0; k < repeat_others; ++k) {
      tharnwick::SearchSeconds once;
      const auto start = Clock::now();
      const std::vector<std::uint32_t> order =
          ordered ? tharnwick::spatial_node_order(3, distance.size(), points.data(), 1)
                  : std::vector<std::uint32_t>();
      // Also read for the unordered rows, where it covers only the making of an empty vector.
      const double ordering = seconds_since(start);
      squared = search(soup, points.data(), distance.size(), &once,
                       ordered ? order.data() : nullptr);
      best.build = std::min(best.build, once.build);
      // Build and query loop are again minimized apart, as for the library's row, and the ordering
      // counts towards the loop.
      best.queries = std::min(best.queries, once.queries + ordering);
    }
    double largest = 0.0;
    for (std::size_t i = 0; i < squared.size(); ++i) {
      // The others return squared distances, hence the root. Entries are matched by index, so the
      // results must be in the points' original order even when the search visited them in the
      // spatial one.
      largest = std::max(largest, std::fabs(std::sqrt(squared[i]) - distance[i]));
    }
    // The factor is this row's loop time over the library's: 300 ms against 100 ms prints 3.00x,
    // and a value below 1 means the row took less time.
    std::printf("| %s | %.1f | %.1f | %.3g | %.2fx slower | %.2g |\n", name, 1e3 * best.build,
                1e3 * best.queries, count / best.queries, best.queries / ours.queries, largest);
    // Every search is of every face in double precision: answers apart by
    // more than rounding mean one of them is wrong (the smoke run checks).
    double size = 0.0;
    // The tolerance scales with the largest vertex coordinate, since rounding grows with the
    // coordinates: a largest coordinate of 2 allows a difference of 2e-12.
    for (double x : mesh.vertices) size = std::max(size, std::fabs(x));
    if (largest > 1e-12 * size) {
      std::fprintf(stderr, "%s differs from the library by %g\n", name, largest);
      std::exit(1);
    }
  };
#endif
#ifdef THARNWICK_BENCH_HAVE_CGAL
  row("CGAL AABB_tree, accelerate_distance_queries", false, [](auto&&... a) {
    return tharnwick::cgal_squared_distances(a...);
  });
  row("CGAL, the library's point order, the previous closest point as hint", true,
      [](auto&&... a) { return tharnwick::cgal_squared_distances(a...); });
#endif
#ifdef THARNWICK_BENCH_HAVE_EMBREE
  row("Embree rtcPointQuery, user geometry", false, [](auto&&... a) {
    return tharnwick::embree_squared_distances(a...);
  });
  row("Embree, the library's point order, radius from the previous distance and step", true,
      [](auto&&... a) { return tharnwick::embree_squared_distances(a...); });
#endif
  std::printf("\n");
}

template <typename Vector>
double megabytes_of(const Vector& v) {
  // Uses capacity rather than size, so memory reserved but not filled counts too. It sees only the
  // vector's own buffer: a capacity of 1000 doubles is 0.008 MB, and anything an element owned
  // elsewhere would be missed.
  return static_cast<double>(v.capacity() * sizeof(typename Vector::value_type)) / 1e6;
}

// Where the call's memory goes: each array the stages keep, in MB and in
// bytes a triangle (the points' order in bytes a point).
void memory_breakdown_rows(const SurfaceMesh& mesh, const std::vector<double>& points) {
  std::vector<double> distance;
  const tharnwick::SurfaceCall call = call_of(mesh, points, &distance, 0, 1);
  double magnitude = 0.0;
  fail_if(tharnwick::check_surface_call(call, &magnitude));
  tharnwick::UnitSizedMesh unit_points, vertices;
  tharnwick::bring_to_unit_size(call.point_count, call.points, nullptr, 0.0, magnitude, 0.0,
                                &unit_points);
  tharnwick::bring_to_unit_size(call.vertex_count, call.vertex_coords, nullptr, 0.0, magnitude,
                                0.0, &vertices);
  const tharnwick::SurfaceFaces faces = tharnwick::surface_faces(call, vertices.node_coords);
  const tharnwick::WideTree tree = tharnwick::build_wide_tree(faces.primitives, 1);
  // What either sign uses is built here side by side, so that one table can list it all.
  const tharnwick::SurfaceNormals normals =
      tharnwick::surface_normals(faces, call.dimension, call.vertex_count, true, 1);
  const tharnwick::WindingNumberTree winding = tharnwick::build_winding_number_tree(tree, 1);
  const std::vector<std::uint32_t> order =
      tharnwick::spatial_node_order(call.dimension, distance.size(), unit_points.node_coords, 1);
  const double triangles = static_cast<double>(faces.primitives.count());
  // Sizes rather than capacities: this is the data the caller has to hold, and the yardstick for
  // the last column.
  const double surface_mb =
      static_cast<double>(mesh.vertices.size() * sizeof(double) +
                          mesh.offsets.size() * sizeof(int) +
                          mesh.connectivity.size() * sizeof(int)) / 1e6;
  const struct {
    const char* name;
    double mb;
  } rows[] = {
      {"the surface's own arrays (vertices, offsets, connectivity)", surface_mb},
      {"faces: primitives' corners (freed before the search)",
       megabytes_of(faces.primitives.corners)},
      {"faces: elements", megabytes_of(faces.primitives.elements)},
      {"faces: element keys (with nearest faces or fields; freed before the search)",
       megabytes_of(faces.primitives.element_keys)},
      {"faces: vertices (with fields)", megabytes_of(faces.vertices)},
      {"faces: welded vertices (with a sign)", megabytes_of(faces.welded)},
      {"wide tree: corners", megabytes_of(tree.corners)},
      {"wide tree: element keys", megabytes_of(tree.element_keys)},
      {"wide tree: source and plain reach",
       megabytes_of(tree.source) + megabytes_of(tree.plain_reach_squared)},
      {"wide tree: leaves", megabytes_of(tree.leaves)},
      {"wide tree: inner nodes", megabytes_of(tree.inner_nodes)},
      {"normals: faces", megabytes_of(normals.face_normals)},
      {"normals: edges and vertices (pseudonormal)",
       megabytes_of(normals.edge_of) + megabytes_of(normals.edge_normals) +
           megabytes_of(normals.vertex_normals)},
      {"winding tree: corners", megabytes_of(winding.corners)},
      {"winding tree: nodes", megabytes_of(winding.nodes)},
  };
  std::printf("| kept by the call, %.0f triangles | MB | bytes a triangle | vs the surface's "
              "arrays |\n|---|---|---|---|\n",
              triangles);
  for (const auto& row : rows) {
    // Megabytes are turned back into bytes before the division: 10 MB over 100,000 triangles is
    // 100 bytes a triangle.
    std::printf("| %s | %.2f | %.0f | %.2f |\n", row.name, row.mb, 1e6 * row.mb / triangles,
                row.mb / surface_mb);
  }
  std::printf("| the points' order (and while it is sorted about as much again) | %.2f | %.0f a "
              "point | |\n\n",
              megabytes_of(order), 1e6 * megabytes_of(order) / static_cast<double>(order.size()));
}

// What each call adds to the process's peak memory beyond the caller's
// arrays (the points, the surface's arrays and the output, made before the
// peak is reset), against the surface's arrays.
void memory_rows(const SurfaceMesh& mesh, const std::vector<double>& points, int all_threads) {
  const double surface_mb =
      static_cast<double>(mesh.vertices.size() * sizeof(double) +
                          mesh.offsets.size() * sizeof(int) +
                          mesh.connectivity.size() * sizeof(int)) / 1e6;
  std::printf("| sign, %d threads | peak MB added | the surface's arrays MB | added / surface "
              "| the points' arrays MB |\n|---|---|---|---|---|\n",
              all_threads);
  const char* names[] = {"none", "pseudonormal", "winding number (tree)"};
  for (int sign = 0; sign < 3; ++sign) {
    std::vector<double> distance;
    // Made before the peak is reset, so the output array is already in the baseline and is not
    // counted as added.
    const tharnwick::SurfaceCall call = call_of(mesh, points, &distance, sign, all_threads);
    // The reset returns the level from which the call's growth is measured, so nothing that
    // allocates should come between it and the call.
    const double baseline = tharnwick::reset_peak_memory_mb();
    fail_if(tharnwick::run_surface_pipeline(call));
    const double added = tharnwick::peak_memory_mb() - baseline;
    std::printf("| %s | %.1f | %.1f | %.2f | %.1f |\n", names[sign], added, surface_mb,
                added / surface_mb, static_cast<double>(points.size() * sizeof(double)) / 1e6);
  }
  std::printf("\n");
}

// Prints every table for one surface. The timing loops come first because later rows divide by
// what they store, and the slower comparisons with other searches come last.
void run(const char* name, const SurfaceMesh& mesh, const std::vector<double>& points,
         const char* box, int all_threads, int repeat, int repeat_others) {
  const std::size_t point_count = points.size() / 3;
  int triangles = 0;
  // Counts as triangle_corners splits: two triangles for a quadrilateral, one for any other face.
  for (int f = 0; f < mesh.face_count(); ++f) triangles += mesh.face_size(f) == 4 ? 2 : 1;
  std::printf("### %s: %d faces (%d triangles), %zu points in %s\n\n", name, mesh.face_count(),
              triangles, point_count, box);
  std::printf("| sign | threads | ms | points/s | vs unsigned, same threads | vs 1 thread |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const char* names[] = {"none", "pseudonormal", "winding number (tree)"};
  // One unsigned time per thread setting. The loops go through sign 0 and one thread first, so
  // both this and one_thread are set before another row divides by them.
  double unsigned_seconds[2] = {0.0, 0.0};
  double one_thread[3] = {0.0, 0.0, 0.0};
  // The stages within each row's best call, and that call's whole time.
  double stages[3][2][tharnwick::kSurfaceStageCount] = {};
  double wholes[3][2] = {};
  for (int sign = 0; sign < 3; ++sign) {
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : all_threads;
      // With a single hardware thread the second setting would repeat the first. Its entries in
      // stages and wholes stay zero and print as 0.00 below.
      if (t == 1 && all_threads == 1) continue;
      const double seconds = best_of(repeat, [&] {
        double within[tharnwick::kSurfaceStageCount];
        const double whole = seconds_of(mesh, points, sign, threads, false, true, within);
        // A zero whole means nothing is stored yet. The stages are copied only together with the
        // whole of the same call, so that subtracting them later leaves a true remainder and not a
        // mix of two runs.
        if (wholes[sign][t] == 0.0 || whole < wholes[sign][t]) {
          wholes[sign][t] = whole;
          std::copy(within, within + tharnwick::kSurfaceStageCount, stages[sign][t]);
        }
        return whole;
      });
      if (sign == 0) unsigned_seconds[t] = seconds;
      if (t == 0) one_thread[sign] = seconds;
      // If the unsigned call takes 200 ms and this sign 260 ms at the same thread count, the fifth
      // column reads 1.30x.
      std::printf("| %s | %d | %.1f | %.3g | %.2fx | %.1fx |\n", names[sign], threads,
                  1e3 * seconds, point_count / seconds, seconds / unsigned_seconds[t],
                  one_thread[sign] / seconds);
    }
  }
  // What the best calls spent their time on: each stage within the call,
  // and the rest (the threads' start and end, what the call frees).
  const char* stage_names[] = {"checks",       "unit size",   "faces",
                               "wide tree",    "normals",     "winding tree",
                               "freeing the faces' copies", "point order", "searches"};
  std::printf("\n| within the call, ms | none, 1 | none, %d | pseudonormal, 1 | pseudonormal, %d | "
              "winding, 1 | winding, %d |\n|---|---|---|---|---|---|---|\n",
              all_threads, all_threads, all_threads);
  // Goes one step past the last stage for the row of the remainder, so stage_names may be indexed
  // only below kSurfaceStageCount. The names have to follow the order in which the pipeline fills
  // its stages.
  for (int stage = 0; stage <= tharnwick::kSurfaceStageCount; ++stage) {
    std::printf("| %s |", stage < tharnwick::kSurfaceStageCount ? stage_names[stage]
                                                                : "the rest of the call");
    for (int sign = 0; sign < 3; ++sign) {
      for (int t = 0; t < 2; ++t) {
        double value = wholes[sign][t];
        if (stage < tharnwick::kSurfaceStageCount) {
          value = stages[sign][t][stage];
        } else {
          // Whole less the sum of its stages: a call of 100 ms whose stages add up to 97 leaves 3
          // ms.
          for (int k = 0; k < tharnwick::kSurfaceStageCount; ++k) value -= stages[sign][t][k];
        }
        std::printf(" %.2f |", 1e3 * value);
      }
    }
    std::printf("\n");
  }
  std::printf("\n");
  // The tree at every point, as before the sides were carried between
  // points (the same results).
  const double every_point =
      best_of(repeat, [&] { return seconds_of(mesh, points, 2, 1, false, false); });
  // Compared with unsigned_seconds[0], the one-thread time, because this run also uses one thread.
  std::printf("| winding number (tree at every point) | 1 | %.1f | %.3g | %.2fx | |\n",
              1e3 * every_point, point_count / every_point, every_point / unsigned_seconds[0]);
  // The plain sum costs every face for every point: a subset, per point.
  const std::size_t few = std::min<std::size_t>(point_count, 2000);
  const std::vector<double> subset(points.begin(), points.begin() + 3 * few);
  const double plain = seconds_of(mesh, subset, 2, 1, true) / few;
  // Run on the same subset as the plain sum, so the two compare directly. Both are whole calls, so
  // the preparation is spread over these few points, and the tree's cost per point comes out
  // higher here than over the full set.
  const double tree = seconds_of(mesh, subset, 2, 1) / few;
  std::printf("| winding number (plain sum), %zu points | 1 | %.3g per point | %.3g | tree "
              "%.0fx faster per point | |\n\n",
              few, 1e3 * plain, 1.0 / plain, plain / tree);
  stage_rows(mesh, points, all_threads, repeat);
  memory_rows(mesh, points, all_threads);
  memory_breakdown_rows(mesh, points);
  // At 0 the whole table is left out, including the library's own row.
  if (repeat_others > 0) search_rows(mesh, points, repeat, repeat_others);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::size_t point_count = 1000000;
  int repeat = 3, repeat_others = 1;
  std::string only;  // one surface's rows only
  // An option that takes a value matches only when another argument follows, and ++k then consumes
  // it. A trailing --points thus falls through to the usage message and exit code 2, like an
  // unknown option.
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[k], "--points") == 0 && k + 1 < argc) {
      point_count = std::strtoul(argv[++k], nullptr, 10);
    } else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) {
      // atoi gives 0 for text that is not a number, which the clamp turns into one run. best_of
      // and search_rows need at least one.
      repeat = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--surface") == 0 && k + 1 < argc) {
      only = argv[++k];
    } else if (std::strcmp(argv[k], "--repeat-others") == 0 && k + 1 < argc) {
      repeat_others = std::max(0, std::atoi(argv[++k]));
    } else {
      std::fprintf(stderr,
                   "usage: bench_surface [--quick] [--points N] [--repeat N] [--repeat-others N] "
                   "[--surface icosphere|torus|wall]\n");
      return 2;
    }
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double cube_lower[3] = {-1.6, -1.6, -1.6}, cube_upper[3] = {1.6, 1.6, 1.6};
  const char* cube = "[-1.6, 1.6]^3";
  if (quick) {
    // A small fixed run: the options for points, repeats and surface have no effect on it. It asks
    // for two threads whatever the machine has, so the multithreaded path is exercised too, and
    // for one repeat of the other searches, so their check against the library's distances runs
    // where they are built in.
    run("icosphere", tharnwick::icosphere(2), box_points(2000, cube_lower, cube_upper, 1), cube,
        2, 1, 1);
    return 0;
  }
  // Made once and shared by the icosphere and the torus, whose tables therefore answer for the
  // same points.
  const std::vector<double> points = box_points(point_count, cube_lower, cube_upper, 1);
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  if (wanted("icosphere")) {
    run("icosphere", tharnwick::icosphere(6), points, cube, all_threads, repeat, repeat_others);
  }
  if (wanted("torus")) {
    run("torus of quadrilaterals", tharnwick::torus(1.0, 0.35, 400, 128), points, cube,
        all_threads, repeat, repeat_others);
  }
#if THARNWICK_BENCH_CHANNEL
  // Returns before the wall's mesh and its own point set are made, since neither is needed when
  // another surface was asked for.
  if (!wanted("wall")) return 0;
  // The cylinder's wall quadrilaterals of the boundary layer's hexahedra,
  // 256 around by 200 along the axis; the points fill the channel.
  tharnwick::ChannelSizes sizes;
  // A quarter of the 256 quadrilaterals around the cylinder. With 200 along the axis that makes
  // 51,200 faces, measured as 102,400 triangles.
  sizes.n_around = 64;
  sizes.n_span = 200;
  using G = tharnwick::ChannelGeometry;
  const double channel_lower[3] = {0.0, 0.0, 0.0};
  const double channel_upper[3] = {G::length, G::height, G::width};
  run("channel's hexahedral wall (cylinder)", tharnwick::channel_cylinder_wall(sizes),
      box_points(point_count, channel_lower, channel_upper, 2), "the channel", all_threads,
      repeat, repeat_others);
#endif
  return 0;
}
