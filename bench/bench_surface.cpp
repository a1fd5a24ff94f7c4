// Distance to a given surface: 10^6 points to about 10^5 triangles (an
// icosphere and a torus of quadrilaterals), unsigned, pseudonormal and
// winding number signs, at one thread and at every hardware thread; the
// plain winding number sum (the tree's oracle) beside the tree's on a
// subset of the points, per point. Prints a markdown table.
//
//   bench_surface [--quick] [--points N]
#include "reinit/surface_call.h"
#include "reinit/surface_distance.h"
#include "surface_meshes.h"

#include <tharnwick/tharnwick_surface.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tharnwick::SurfaceMesh;

double seconds_of(const SurfaceMesh& mesh, const std::vector<double>& points, int sign,
                  int threads, bool plain_winding = false) {
  std::vector<double> distance(points.size() / 3);
  tharnwick::SurfaceCall call;
  call.dimension = mesh.dimension;
  call.point_count = static_cast<int>(distance.size());
  call.points = points.data();
  call.vertex_count = mesh.vertex_count();
  call.vertex_coords = mesh.vertices.data();
  call.face_count = mesh.face_count();
  call.face_offsets = mesh.offsets.data();
  call.face_connectivity = mesh.connectivity.data();
  call.out_distance = distance.data();
  call.thread_count = threads;
  call.sign = static_cast<tharnwick::SurfaceSign>(sign);
  call.plain_winding_number = plain_winding;
  const auto start = std::chrono::steady_clock::now();
  const int code = tharnwick::run_surface_pipeline(call);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) {
    std::fprintf(stderr, "call failed: %d\n", code);
    std::exit(1);
  }
  return seconds;
}

std::vector<double> box_points(std::size_t count, double half, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> coordinate(-half, half);
  std::vector<double> points(3 * count);
  for (double& x : points) x = coordinate(random);
  return points;
}

void run(const char* name, const SurfaceMesh& mesh, std::size_t point_count, int all_threads) {
  int triangles = 0;
  for (int f = 0; f < mesh.face_count(); ++f) triangles += mesh.face_size(f) == 4 ? 2 : 1;
  const std::vector<double> points = box_points(point_count, 1.6, 1);
  std::printf("### %s: %d faces (%d triangles), %zu points in [-1.6, 1.6]^3\n\n", name,
              mesh.face_count(), triangles, point_count);
  std::printf("| sign | threads | ms | points/s | vs unsigned, same threads | vs 1 thread |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const char* names[] = {"none", "pseudonormal", "winding number (tree)"};
  double unsigned_seconds[2] = {0.0, 0.0};
  double one_thread[3] = {0.0, 0.0, 0.0};
  for (int sign = 0; sign < 3; ++sign) {
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : all_threads;
      if (t == 1 && all_threads == 1) continue;
      const double seconds = seconds_of(mesh, points, sign, threads);
      if (sign == 0) unsigned_seconds[t] = seconds;
      if (t == 0) one_thread[sign] = seconds;
      std::printf("| %s | %d | %.1f | %.3g | %.2fx | %.1fx |\n", names[sign], threads,
                  1e3 * seconds, point_count / seconds, seconds / unsigned_seconds[t],
                  one_thread[sign] / seconds);
    }
  }
  // The plain sum costs every face for every point: a subset, per point.
  const std::size_t few = std::min<std::size_t>(point_count, 2000);
  const std::vector<double> subset(points.begin(), points.begin() + 3 * few);
  const double plain = seconds_of(mesh, subset, 2, 1, true) / few;
  const double tree = seconds_of(mesh, subset, 2, 1) / few;
  std::printf("| winding number (plain sum), %zu points | 1 | %.3g per point | %.3g | tree "
              "%.0fx faster per point | |\n\n",
              few, 1e3 * plain, 1.0 / plain, plain / tree);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::size_t point_count = 1000000;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[k], "--points") == 0 && k + 1 < argc) {
      point_count = std::strtoul(argv[++k], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: bench_surface [--quick] [--points N]\n");
      return 2;
    }
  }
  const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (quick) {
    run("icosphere", tharnwick::icosphere(2), 2000, 2);
    return 0;
  }
  run("icosphere", tharnwick::icosphere(6), point_count, all_threads);
  run("torus of quadrilaterals", tharnwick::torus(1.0, 0.35, 400, 128), point_count, all_threads);
  return 0;
}
