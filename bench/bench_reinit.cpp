// Reinitialization benchmark: the reference pipeline stage by stage, the fast
// one at one thread and at all threads, unclamped and clamped (stage times as
// the pipeline itself reports them), without and with a progress callback
// (best of 5 each, side by side), and what a user could pick instead on
// the same extracted surface. Prints one Markdown table per mesh.
//
// The plan rows stand beside the fast call's: making a plan, its steps
// (clamped, the same level set again, unclamped), and 50 steps of a sphere
// moving a tenth of a cell each, each checked bit for bit against the fast
// call, beside a plan whose steps build their trees as the fast call does
// (the step before the tree along the curve), with the mean of each stage;
// best of 3 where marked, and the fast call best of 3 beside them.
//
//   bench_reinit [--quick] [--reference-limit NODES] [--single-thread-limit NODES]
//                [--threads N] [--search-only] [--plan-only] [--creation-only]
//                [SHAPE CELLS_PER_AXIS]...
//
// Without meshes: triangles, quadrilaterals, tetrahedra, hexahedra and
// wedges at about 10^4, 10^5 and 10^6 nodes (--quick: 10^4 only). The level
// set is 3(|x|^2 - 0.25) on [-1, 1]^d, zero on the sphere of radius 0.5 but
// not a distance; the clamp is 3 cell sizes. The reference function runs up
// to --reference-limit nodes (default: all), the one-thread rows up to
// --single-thread-limit nodes (default: all); --threads sets the thread count
// of the rows that use all hardware threads by default. --search-only runs
// only the rows of today's wide tree against the previous one in the fast
// call's node loop; --plan-only only the plan rows; --creation-only only the
// rows of a plan's making and memory.
#include "alternative_searches.h"
#include "atomic_node_incidence.h"
#include "memory_usage.h"
#include "previous_triangle_distance.h"
#include "reinit/pipeline.h"
#include "reinit/plan_pipeline.h"
#include "binary_tree.h"
#include "reinit/wide_tree.h"
#include "reinit/band_nodes.h"
#include "reinit/node_order.h"
#include "previous_wide_tree/wide_tree.h"
#include "previous_band_nodes/band_nodes.h"
#include "previous_node_incidence/node_incidence.h"
#include "input_arrays.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>
#include <vtkCellLocator.h>
#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Row {
  std::string method;
  double total_ms = 0, checks_ms = -1, grid_ms = -1, contour_ms = -1, build_ms = -1,
         query_ms = -1;
  double peak_mb = -1;
  double difference = -1;  // largest |result - reference| over the mesh size
};

void print_value(double value, const char* format) {
  if (value < 0) {
    std::printf(" | ");
  } else {
    std::printf(" | ");
    std::printf(format, value);
  }
}

void print_rows(const std::vector<Row>& rows, int nodes) {
  std::printf("| method | total ms | checks | grid | contour | search build | queries | nodes/s | "
              "peak MB | max diff |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::printf("| %s", row.method.c_str());
    print_value(row.total_ms, "%.1f");
    print_value(row.checks_ms, "%.1f");
    print_value(row.grid_ms, "%.1f");
    print_value(row.contour_ms, "%.1f");
    print_value(row.build_ms, "%.1f");
    print_value(row.query_ms, "%.1f");
    print_value(row.total_ms > 0 ? nodes / (row.total_ms / 1e3) : -1, "%.3g");
    print_value(row.peak_mb, "%.1f");
    if (row.difference < 0) {
      std::printf(" | |\n");
    } else {
      std::printf(" | %.1e |\n", row.difference);
    }
  }
  std::printf("\n");
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b,
                          double size) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest / size;
}

// Largest difference of unsigned distances, for searches that answer
// squared distances without sign or clamp.
double largest_unsigned_difference(const std::vector<double>& squared,
                                   const std::vector<double>& reference, double size) {
  double largest = 0.0;
  for (std::size_t i = 0; i < squared.size(); ++i) {
    largest = std::max(largest, std::abs(std::sqrt(squared[i]) - std::abs(reference[i])));
  }
  return largest / size;
}

struct Mesh {
  LevelsetMeshData data;
  int nodes, elements;
  double input_mb;
};

Mesh make_mesh(MeshShape shape, int cells) {
  Mesh mesh{make_structured_mesh(shape, cells, -1.0, 1.0), 0, 0, 0};
  assign_level_set(mesh.data, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  mesh.nodes = node_count_of(mesh.data);
  mesh.elements = element_count_of(mesh.data);
  const LevelsetMeshData& d = mesh.data;
  mesh.input_mb = static_cast<double>(input_array_bytes(d)) / 1e6;
  return mesh;
}

double ms(double seconds) { return 1e3 * seconds; }

// The mesh with its nodes renumbered by a fixed random permutation;
// (*old_of_new)[i] is the former number of node i.
Mesh shuffled_mesh(const Mesh& mesh, std::vector<int>* old_of_new) {
  const LevelsetMeshData& d = mesh.data;
  const std::size_t nodes = static_cast<std::size_t>(mesh.nodes);
  old_of_new->resize(nodes);
  std::iota(old_of_new->begin(), old_of_new->end(), 0);
  std::mt19937 random(12345);
  std::shuffle(old_of_new->begin(), old_of_new->end(), random);
  std::vector<int> new_of_old(nodes);
  for (std::size_t i = 0; i < nodes; ++i) new_of_old[(*old_of_new)[i]] = static_cast<int>(i);
  Mesh shuffled = mesh;
  LevelsetMeshData& s = shuffled.data;
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::size_t old = static_cast<std::size_t>((*old_of_new)[i]);
    for (int c = 0; c < 3; ++c) s.node_coords[3 * i + c] = d.node_coords[3 * old + c];
    s.node_phi[i] = d.node_phi[old];
  }
  for (int& node : s.element_connectivity) node = new_of_old[static_cast<std::size_t>(node)];
  return shuffled;
}

extern "C" int count_progress(double, void* calls) {
  ++*static_cast<long*>(calls);
  return 0;
}

int run_fast(const Mesh& mesh, double max_distance, int threads, double* out,
             const InterfaceOutputs& outputs = {}, long* progress_calls = nullptr) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = threads;
  if (progress_calls) {
    options.progress = count_progress;
    options.progress_user_data = progress_calls;
  }
  options.closest_points = outputs.closest_points;
  options.nearest_elements = outputs.nearest_elements;
  options.field_count = outputs.field_count;
  options.fields = outputs.fields;
  options.extended_fields = outputs.extended_fields;
  const LevelsetMeshData& d = mesh.data;
  return tharnwick_reinitialize_signed_distance_ex(
      d.dimension, mesh.nodes, d.node_coords.data(), mesh.elements, d.element_types.data(),
      d.element_offsets.data(), d.element_connectivity.data(), d.node_phi.data(), 0.0,
      max_distance, out, &options);
}

// The fast call's stage times as its pipeline reports them, then the call as
// a whole through the public function for its total and peak; with outputs,
// asking for those interface outputs too. Without prefetch, a setting no
// entry point offers, the whole call goes through the pipeline.
Row fast_row(const Mesh& mesh, double max_distance, int threads,
             const std::vector<double>& reference, std::vector<double>& out,
             const InterfaceOutputs& outputs = {}, bool prefetch = true) {
  Row row;
  row.method = "fast, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
               (max_distance > 0 ? ", clamped" : "");
  StageTimes times;
  ReinitCall call = reinit_call_of(mesh.data, 0.0, max_distance, out.data(), threads);
  call.outputs = outputs;
  call.prefetch_nodes = prefetch;
  run_pipeline(call, Pipeline::fast, &times);
  row.checks_ms = ms(times.checks + times.unit_size);
  row.grid_ms = ms(times.grid);
  row.contour_ms = ms(times.contour);
  row.build_ms = ms(times.primitives + times.tree);
  row.query_ms = ms(times.distances);

  const double baseline = reset_peak_memory_mb();
  const auto start = Clock::now();
  const int result = prefetch ? run_fast(mesh, max_distance, threads, out.data(), outputs)
                              : run_pipeline(call, Pipeline::fast);
  row.total_ms = milliseconds_since(start);
  row.peak_mb = peak_memory_mb() - baseline;
  if (result != THARNWICK_SUCCESS) std::fprintf(stderr, "fast call failed: %d\n", result);
  if (!reference.empty()) row.difference = largest_difference(out, reference, 2.0);
  return row;
}

// The fast call without a progress callback and with one that returns 0,
// side by side: each the best of five calls, the two taken in turn, so that
// what the callback costs is not lost in the noise of single calls.
void progress_rows(const Mesh& mesh, double max_distance, int threads,
                   const std::vector<double>& expected, std::vector<Row>* rows) {
  std::vector<double> out(mesh.data.node_phi.size());
  double best[2] = {1e300, 1e300};
  long calls = 0;
  bool same = true;
  for (int attempt = 0; attempt < 5; ++attempt) {
    for (int with = 0; with < 2; ++with) {
      long counted = 0;
      const auto start = Clock::now();
      const int result = run_fast(mesh, max_distance, threads, out.data(), {},
                                  with ? &counted : nullptr);
      best[with] = std::min(best[with], milliseconds_since(start));
      if (result != THARNWICK_SUCCESS) std::fprintf(stderr, "fast call failed: %d\n", result);
      same = same && (expected.empty() || out == expected);
      if (with) calls = counted;
    }
  }
  const std::string method = "fast, " + std::to_string(threads) +
                             (threads == 1 ? " thread" : " threads") +
                             (max_distance > 0 ? ", clamped" : "") + ", best of 5, ";
  Row without, with;
  without.method = method + "no progress callback";
  without.total_ms = best[0];
  with.method = method + "a progress callback returning 0 (" + std::to_string(calls) +
                " calls)" + (same ? "" : " (distances differ!)");
  with.total_ms = best[1];
  rows->push_back(without);
  rows->push_back(with);
}

// The unclamped fast call asked also for every node's closest point,
// nearest element and one extended field (the x coordinate): its cost
// against the distance alone (fast_row), and whether the distances stayed
// the same bits.
Row fast_extension_row(const Mesh& mesh, int threads, const std::vector<double>& distances) {
  const LevelsetMeshData& d = mesh.data;
  const std::size_t n = static_cast<std::size_t>(mesh.nodes);
  std::vector<double> out(n), closest(3 * n), field(n), extended(n);
  std::vector<int> elements(n);
  for (std::size_t i = 0; i < n; ++i) field[i] = d.node_coords[3 * i];
  InterfaceOutputs outputs;
  outputs.closest_points = closest.data();
  outputs.nearest_elements = elements.data();
  outputs.field_count = 1;
  outputs.fields = field.data();
  outputs.extended_fields = extended.data();
  Row row = fast_row(mesh, 0.0, threads, {}, out, outputs);
  row.method += ", with closest points, nearest elements and one extended field";
  if (out != distances) row.method += " (distances differ!)";
  return row;
}

template <typename Locator>
Row locator_row(const char* name, vtkPolyData* level_set, const Mesh& mesh,
                const std::vector<double>& reference) {
  Row row;
  row.method = name;
  auto start = Clock::now();
  vtkNew<Locator> locator;
  locator->SetDataSet(level_set);
  locator->SetTolerance(0.0);
  locator->BuildLocator();
  row.build_ms = milliseconds_since(start);
  start = Clock::now();
  vtkNew<vtkGenericCell> cell;
  std::vector<double> squared(static_cast<std::size_t>(mesh.nodes));
  for (int i = 0; i < mesh.nodes; ++i) {
    double closest[3];
    vtkIdType cell_id = -1;
    int sub_id = -1;
    locator->FindClosestPoint(&mesh.data.node_coords[3 * static_cast<std::size_t>(i)],
                              closest, cell, cell_id, sub_id, squared[i]);
  }
  row.query_ms = milliseconds_since(start);
  row.total_ms = row.build_ms + row.query_ms;
  if (!reference.empty()) row.difference = largest_unsigned_difference(squared, reference, 2.0);
  return row;
}

Row search_row(const char* name, const std::vector<double>& reference,
               const std::function<std::vector<double>()>& search) {
  Row row;
  row.method = name;
  const auto start = Clock::now();
  const std::vector<double> squared = search();
  row.total_ms = milliseconds_since(start);
  if (!reference.empty()) row.difference = largest_unsigned_difference(squared, reference, 2.0);
  return row;
}

// The best of three runs of work, in milliseconds.
template <typename Work>
double best_of_three_ms(Work&& work) {
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k) {
    const auto start = Clock::now();
    work();
    best = std::min(best, milliseconds_since(start));
  }
  return best;
}

ReinitCall step_call(const std::vector<double>& phi, double max_distance, double* out,
                     int threads) {
  ReinitCall call;
  call.node_phi = phi.data();
  call.max_distance = max_distance;
  call.out_distance = out;
  call.thread_count = threads;
  return call;
}

Row stage_row(const std::string& method, const StageTimes& times) {
  Row row;
  row.method = method;
  row.checks_ms = ms(times.checks + times.unit_size);
  row.grid_ms = ms(times.grid);
  row.contour_ms = ms(times.contour);
  row.build_ms = ms(times.primitives + times.tree);
  row.query_ms = ms(times.distances);
  return row;
}

// Adds each stage's time of one call to *sum (a call's times are set, not
// added).
void add_stage_times(const StageTimes& times, StageTimes* sum) {
  sum->checks += times.checks;
  sum->unit_size += times.unit_size;
  sum->grid += times.grid;
  sum->contour += times.contour;
  sum->primitives += times.primitives;
  sum->tree += times.tree;
  sum->distances += times.distances;
}

// Bytes a wide tree holds.
std::size_t tree_bytes(const WideTree& tree) {
  return tree.corners.capacity() * sizeof(double) +
         tree.source.capacity() * sizeof(std::uint32_t) +
         (tree.element_keys.capacity() + tree.plain_reach_squared.capacity()) * sizeof(double) +
         tree.inner_nodes.capacity() * sizeof(WideTree::Inner) +
         tree.leaves.capacity() * sizeof(WideTree::Leaf);
}

// Bytes a plan holds beyond the caller's arrays.
std::size_t plan_bytes(const ReinitPlan& plan) {
  return plan.node_coords.capacity() * sizeof(double) +
         plan.scaled_coords.capacity() * sizeof(double) +
         (plan.grid.order.capacity() + plan.grid.cell_starts.capacity()) * sizeof(std::uint32_t) +
         (plan.incidence.starts.capacity() + plan.incidence.elements.capacity()) * sizeof(int) +
         plan.crossed.node_signs.capacity() * sizeof(std::uint64_t) +
         plan.crossed.elements.capacity() * sizeof(int) + tree_bytes(plan.tree);
}

// A plan made as it was before its incidence was written in place and its
// copy and node order made beside the incidence: the same stages one after
// another, the checks starting threads of their own, the former incidence
// (bench/previous_node_incidence/).
std::unique_ptr<ReinitPlan> former_plan(const ReinitCall& call) {
  CallScan scan;
  if (check_and_scan_part(call, CheckedPart::mesh, ElementTypeSet::with_pyramid, &scan) !=
      THARNWICK_SUCCESS) {
    return nullptr;
  }
  auto made = std::make_unique<ReinitPlan>();
  keep_plan_threads(made.get(), call.thread_count);
  const LentRunThreads lent(made->threads.get());
  made->node_coords.assign(call.node_coords,
                           call.node_coords + 3 * static_cast<std::size_t>(call.node_count));
  UnitSizedMesh unit;
  bring_coordinates_to_unit_size(call.node_count, made->node_coords.data(),
                                 scan.coordinate_magnitude, &unit);
  made->scaled_coords.assign(unit.scaled_coords.begin(), unit.scaled_coords.end());
  made->incidence = previous_node_incidence::node_incidence(
      call.thread_count, call.node_count, call.element_count, call.element_offsets,
      call.element_connectivity);
  made->grid = spatial_node_grid(call.dimension, static_cast<std::size_t>(call.node_count),
                                 made->unit_coords(), call.thread_count, kNodesPerBandCell);
  return made;
}

bool same_incidence(const NodeIncidence& a, const NodeIncidence& b) {
  return a.starts == b.starts && a.elements == b.elements;
}

// The creation rows: making a plan beside the fast call, taken in turn, best
// of 5 each (creation alone; its destruction is a row of its own), with the
// creation it replaced; each node's elements by today's build, the former
// one and the atomic counters before it; and the memory the plan holds and
// its creation's peak. Returns the last plan made.
std::unique_ptr<ReinitPlan> add_creation_rows(const Mesh& mesh, double clamp, int threads,
                                              std::vector<Row>* rows) {
  const LevelsetMeshData& d = mesh.data;
  std::vector<double> out(d.node_phi.size());
  const ReinitCall mesh_call = reinit_call_of(d, 0.0, 0.0, nullptr, threads);
  std::unique_ptr<ReinitPlan> plan, former;
  StageTimes best_times;
  // fast; today's creation and the former one on fresh memory; the same on
  // memory the creation before freed; destruction; today's creation with
  // the coordinates copied on one thread, on fresh memory.
  double best[7] = {1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300};
  StageTimes one_thread_times;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto start = Clock::now();
    run_fast(mesh, clamp, threads, out.data());
    best[0] = std::min(best[0], milliseconds_since(start));
    {
      std::unique_ptr<ReinitPlan> copied_on_one_thread;
      release_freed_memory();
      StageTimes times;
      start = Clock::now();
      make_plan(mesh_call, &copied_on_one_thread, &times, CoordinateCopying::one_thread);
      const double made_ms = milliseconds_since(start);
      if (made_ms < best[6]) {
        best[6] = made_ms;
        one_thread_times = times;
      }
    }
    for (int fresh = 0; fresh < 2; ++fresh) {
      plan.reset();
      if (fresh) release_freed_memory();
      StageTimes times;
      start = Clock::now();
      make_plan(mesh_call, &plan, &times);
      const double made_ms = milliseconds_since(start);
      if (fresh && made_ms < best[1]) {
        best[1] = made_ms;
        best_times = times;
      }
      if (!fresh) best[3] = std::min(best[3], made_ms);
      former.reset();
      if (fresh) release_freed_memory();
      start = Clock::now();
      former = former_plan(mesh_call);
      best[fresh ? 2 : 4] = std::min(best[fresh ? 2 : 4], milliseconds_since(start));
    }
    std::unique_ptr<ReinitPlan> destroyed;
    make_plan(mesh_call, &destroyed);
    start = Clock::now();
    destroyed.reset();
    best[5] = std::min(best[5], milliseconds_since(start));
  }
  const auto times_the_fast_call = [&](double ms_taken) {
    return ", " + std::to_string(ms_taken / best[0]).substr(0, 4) + " x the fast call";
  };
  Row fast;
  fast.method = "fast, " + std::to_string(threads) +
                " threads, clamped, best of 5, in turn with the creations below";
  fast.total_ms = best[0];
  rows->push_back(fast);
  Row made;
  made.method = "plan creation on fresh memory, best of 5 (checks | node incidence | | node order; "
                "the copy and the node order beside the incidence, each on its share of the "
                "threads)" +
                times_the_fast_call(best[1]) + " (copy " +
                std::to_string(ms(best_times.unit_size)).substr(0, 4) + " of it)";
  made.total_ms = best[1];
  made.checks_ms = ms(best_times.checks);
  made.grid_ms = ms(best_times.grid);
  made.build_ms = ms(best_times.primitives);
  rows->push_back(made);
  Row one_thread;
  one_thread.method =
      "plan creation on fresh memory with the copy on one thread beside the incidence and "
      "the node order's former share (the creation before), best of 5" +
      times_the_fast_call(best[6]) + " (copy " +
      std::to_string(ms(one_thread_times.unit_size)).substr(0, 4) + " of it)";
  one_thread.total_ms = best[6];
  one_thread.checks_ms = ms(one_thread_times.checks);
  one_thread.grid_ms = ms(one_thread_times.grid);
  one_thread.build_ms = ms(one_thread_times.primitives);
  rows->push_back(one_thread);
  Row before;
  before.method = "plan creation as before on fresh memory (the former incidence, the stages "
                  "one after another), best of 5" +
                  times_the_fast_call(best[2]) +
                  (same_incidence(former->incidence, plan->incidence) ? ""
                                                                      : ", incidence differs!");
  before.total_ms = best[2];
  rows->push_back(before);
  Row warm, warm_before;
  warm.method = "plan creation on the memory the one before freed, best of 5" +
                times_the_fast_call(best[3]);
  warm.total_ms = best[3];
  warm_before.method = "plan creation as before on the memory the one before freed, best of 5" +
                       times_the_fast_call(best[4]);
  warm_before.total_ms = best[4];
  rows->push_back(warm);
  rows->push_back(warm_before);
  Row destruction;
  destruction.method = "plan destruction, best of 5";
  destruction.total_ms = best[5];
  rows->push_back(destruction);
  former.reset();

  // Each node's elements alone: today's build, the former one and the
  // atomic counters before it, in turn, best of 5 each.
  {
    // On kept threads, as the plan's creation runs it.
    const std::unique_ptr<RunThreads> kept = start_call_threads(threads);
    const LentRunThreads lent(kept.get());
    NodeIncidence current, previous, atomic;
    double built[3] = {1e300, 1e300, 1e300};
    for (int attempt = 0; attempt < 5; ++attempt) {
      current = previous = atomic = NodeIncidence();
      auto start = Clock::now();
      current = node_incidence(threads, mesh.nodes, mesh.elements, d.element_offsets.data(),
                               d.element_connectivity.data());
      built[0] = std::min(built[0], milliseconds_since(start));
      start = Clock::now();
      previous = previous_node_incidence::node_incidence(
          threads, mesh.nodes, mesh.elements, d.element_offsets.data(),
          d.element_connectivity.data());
      built[1] = std::min(built[1], milliseconds_since(start));
      start = Clock::now();
      atomic = atomic_node_incidence(threads, mesh.nodes, mesh.elements,
                                     d.element_offsets.data(), d.element_connectivity.data());
      built[2] = std::min(built[2], milliseconds_since(start));
    }
    for (std::size_t i = 0; i + 1 < atomic.starts.size(); ++i) {
      std::sort(atomic.elements.begin() + atomic.starts[i],
                atomic.elements.begin() + atomic.starts[i + 1]);
    }
    Row row[3];
    row[0].method = "node incidence, written in place by node blocks, best of 5";
    row[1].method = std::string("node incidence by node blocks through a list of their "
                                "elements (the former build), best of 5") +
                    (same_incidence(current, previous) ? ", the same lists" : ", lists differ!");
    row[2].method = std::string("node incidence by atomic counters (the build before), best "
                                "of 5") +
                    (same_incidence(current, atomic) ? ", the same lists" : ", lists differ!");
    for (int k = 0; k < 3; ++k) {
      row[k].total_ms = built[k];
      rows->push_back(row[k]);
    }
  }

  // What the plan holds, and what its creation adds at its peak.
  const double mesh_mb =
      mesh.input_mb - static_cast<double>(d.node_phi.size() * sizeof(double)) / 1e6;
  Row held;
  held.peak_mb = static_cast<double>(plan_bytes(*plan)) / 1e6;
  held.method = "plan after creation, MB held, " +
                std::to_string(held.peak_mb / mesh.input_mb).substr(0, 4) + " x the input (" +
                std::to_string(held.peak_mb / mesh_mb).substr(0, 4) + " x the mesh arrays)";
  rows->push_back(held);
  {
    std::unique_ptr<ReinitPlan> measured;
    const double baseline = reset_peak_memory_mb();
    make_plan(mesh_call, &measured);
    Row peak;
    peak.peak_mb = peak_memory_mb() - baseline;
    peak.method = "plan creation, peak resident MB above its start, " +
                  std::to_string(peak.peak_mb / mesh.input_mb).substr(0, 4) + " x the input";
    rows->push_back(peak);
  }
  return plan;
}

// The plan rows: its making, its steps beside the fast call (each result
// compared bit for bit), and a moving interface.
void add_plan_rows(const Mesh& mesh, double clamp, int threads, std::vector<Row>* rows) {
  const LevelsetMeshData& d = mesh.data;
  const std::size_t nodes = d.node_phi.size();
  std::vector<double> expected(nodes), out(nodes);
  const char* differs = " (differs from the fast call!)";

  Row fast;
  fast.method = "fast, " + std::to_string(threads) + " threads, clamped, best of 3";
  fast.total_ms = best_of_three_ms([&] { run_fast(mesh, clamp, threads, expected.data()); });
  const double fast_clamped_ms = fast.total_ms;
  rows->push_back(fast);
  {
    // The same call through the pipeline alone, whose stages start and join
    // threads of their own (the public call keeps its threads), then also
    // searching every node (the public call searches only the band's): each
    // step of the former call, taken in turn with the public call so that
    // all meet the same machine.
    std::vector<double> former(nodes), every_node(nodes);
    double best[3] = {1e300, 1e300, 1e300};
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto start = Clock::now();
      run_fast(mesh, clamp, threads, expected.data());
      best[0] = std::min(best[0], milliseconds_since(start));
      const ReinitCall call = reinit_call_of(d, 0.0, clamp, former.data(), threads);
      start = Clock::now();
      run_pipeline(call, Pipeline::fast);
      best[1] = std::min(best[1], milliseconds_since(start));
      ReinitCall every = reinit_call_of(d, 0.0, clamp, every_node.data(), threads);
      every.clamp_by_band = false;
      start = Clock::now();
      run_pipeline(every, Pipeline::fast);
      best[2] = std::min(best[2], milliseconds_since(start));
    }
    const std::string method = "fast, " + std::to_string(threads) + " threads, clamped, best of 5, ";
    Row kept, started, searched;
    kept.method = method + "its threads kept for its stages, the band's nodes searched";
    kept.total_ms = best[0];
    started.method = method + "threads started for each stage" + (former == expected ? "" : differs);
    started.total_ms = best[1];
    searched.method = method + "threads started for each stage, every node searched (the former call)" +
                      (every_node == expected ? "" : differs);
    searched.total_ms = best[2];
    rows->push_back(kept);
    rows->push_back(started);
    rows->push_back(searched);
  }
  std::vector<double> expected_unclamped(nodes);
  Row fast_unclamped;
  fast_unclamped.method = "fast, " + std::to_string(threads) + " threads, best of 3";
  fast_unclamped.total_ms =
      best_of_three_ms([&] { run_fast(mesh, 0.0, threads, expected_unclamped.data()); });
  rows->push_back(fast_unclamped);

  // Making the plan, beside the fast call and the creation it replaced.
  std::unique_ptr<ReinitPlan> plan = add_creation_rows(mesh, clamp, threads, rows);
  const ReinitCall mesh_call = reinit_call_of(d, 0.0, 0.0, nullptr, threads);

  // The first step after making it (every element scanned), then the same
  // level set again, best of 3.
  StageTimes first_times;
  auto start = Clock::now();
  run_plan_step(plan.get(), step_call(d.node_phi, clamp, out.data(), threads), &first_times);
  Row first = stage_row("plan step, clamped, first after creation", first_times);
  first.total_ms = milliseconds_since(start);
  if (out != expected) first.method += differs;
  rows->push_back(first);
  StageTimes again_times;
  Row again;
  again.total_ms = best_of_three_ms([&] {
    again_times = StageTimes();
    run_plan_step(plan.get(), step_call(d.node_phi, clamp, out.data(), threads), &again_times);
  });
  const double again_ms = again.total_ms;
  again = stage_row("plan step, clamped, same phi again, best of 3", again_times);
  again.total_ms = again_ms;
  again.method += ", " + std::to_string(again_ms / fast_clamped_ms).substr(0, 4) +
                  " x the fast call";
  if (out != expected) again.method += differs;
  rows->push_back(again);
  // The same with the tree built again, as a step on primitives other than
  // the last step's builds it.
  StageTimes rebuilt_times;
  Row rebuilt;
  rebuilt.total_ms = best_of_three_ms([&] {
    rebuilt_times = StageTimes();
    plan->tree = WideTree();
    run_plan_step(plan.get(), step_call(d.node_phi, clamp, out.data(), threads), &rebuilt_times);
  });
  const double rebuilt_ms = rebuilt.total_ms;
  rebuilt = stage_row("plan step, clamped, same phi again, the tree built again (along the "
                      "curve, as a moving step builds it), best of 3",
                      rebuilt_times);
  rebuilt.total_ms = rebuilt_ms;
  rebuilt.method += ", " + std::to_string(rebuilt_ms / fast_clamped_ms).substr(0, 4) +
                    " x the fast call";
  if (out != expected) rebuilt.method += differs;
  rows->push_back(rebuilt);
  {
    // The band this step searched, for its cost per band node.
    std::unique_ptr<ReinitPlan> probe;
    make_plan(mesh_call, &probe);
    WideTree tree;
    {
      const CrossedElements crossed = find_crossed_elements(
          threads, mesh.nodes, mesh.elements, d.element_offsets.data(),
          d.element_connectivity.data(), d.node_phi.data(), 0.0);
      UnitSizedMesh unit;
      unit.node_coords = d.node_coords.data();
      unit.contour_phi = d.node_phi.data();
      SurfacePrimitives primitives;
      ReinitCall call = reinit_call_of(d, 0.0, clamp, out.data(), threads);
      contour_crossed_elements(call, unit, &primitives, &crossed);
      tree = build_wide_tree(primitives, threads);
    }
    const std::size_t band = nodes_near_primitives(probe->grid, nodes, tree, clamp, threads)
                                 .nodes.size();
    std::size_t within = 0;
    for (double v : expected) within += std::fabs(v) < clamp;
    Row row;
    row.method = "band: " + std::to_string(band) + " nodes searched, " +
                 std::to_string(within) + " within the clamp; step " +
                 std::to_string(1e6 * again_ms / static_cast<double>(band)).substr(0, 5) +
                 " ns a searched node";
    rows->push_back(row);
    // The band's making, as bits and as the bytes it replaced, side by side.
    BandNodes bits, bytes;
    Row made_bits, made_bytes;
    const LentRunThreads lent(probe->threads.get());
    made_bits.total_ms = best_of_three_ms(
        [&] { bits = nodes_near_primitives(probe->grid, nodes, tree, clamp, threads); });
    made_bytes.total_ms = best_of_three_ms([&] {
      bytes = previous_band_nodes::nodes_near_primitives(probe->grid, nodes, tree, clamp, threads);
    });
    made_bits.method = "the band's making, cells as bits, best of 3";
    made_bytes.method = std::string("the band's making, a byte a cell (the former), best of 3") +
                        (bits.nodes == bytes.nodes && bits.bits == bytes.bits
                             ? ", the same nodes"
                             : ", nodes differ!");
    rows->push_back(made_bits);
    rows->push_back(made_bytes);
  }
  Row unclamped;
  StageTimes unclamped_times;
  unclamped.total_ms = best_of_three_ms([&] {
    unclamped_times = StageTimes();
    run_plan_step(plan.get(), step_call(d.node_phi, 0.0, out.data(), threads), &unclamped_times);
  });
  const double unclamped_ms = unclamped.total_ms;
  unclamped = stage_row("plan step, unclamped, same phi again, best of 3", unclamped_times);
  unclamped.total_ms = unclamped_ms;
  if (out != expected_unclamped) unclamped.method += differs;
  rows->push_back(unclamped);

  // What a step cannot go below: reading phi and writing the output once.
  Row floor;
  floor.method = "floor: one copy of phi and of the output";
  std::vector<double> copy(2 * nodes);
  floor.total_ms = best_of_three_ms([&] {
    std::memcpy(copy.data(), d.node_phi.data(), nodes * sizeof(double));
    std::memcpy(copy.data() + nodes, out.data(), nodes * sizeof(double));
  });
  const double floor_ms = floor.total_ms;
  rows->push_back(floor);
  // A sphere moving a tenth of a cell a step, 50 steps, each against the
  // fast call on the same level set; beside it a plan whose steps build
  // their trees as the fast call does (the step before the tree along the
  // curve), taken in turn on the same machine.
  std::unique_ptr<ReinitPlan> former_plan;
  make_plan(mesh_call, &former_plan);
  former_plan->trees_along_curve = false;
  run_plan_step(former_plan.get(), step_call(d.node_phi, clamp, out.data(), threads));
  std::vector<double> phi(nodes), former_out(nodes);
  double plan_total = 0.0, plan_worst = 0.0, fast_total = 0.0, former_total = 0.0;
  StageTimes moving_times, former_times;
  int differing = 0, former_differing = 0;
  const double step_length = 0.1 * clamp / 3.0;  // the clamp is 3 cells
  for (int k = 0; k < 50; ++k) {
    const double shift = step_length * (k + 1);
    for (std::size_t i = 0; i < nodes; ++i) {
      const double x = d.node_coords[3 * i] - shift, y = d.node_coords[3 * i + 1],
                   z = d.node_coords[3 * i + 2];
      phi[i] = 3.0 * (x * x + y * y + z * z - 0.25);
    }
    // The two plans take turns going first: the second finds the mesh's
    // arrays in the caches the first left.
    const auto along_step = [&] {
      StageTimes step_times;
      start = Clock::now();
      run_plan_step(plan.get(), step_call(phi, clamp, out.data(), threads), &step_times);
      const double step_ms = milliseconds_since(start);
      add_stage_times(step_times, &moving_times);
      plan_total += step_ms;
      plan_worst = std::max(plan_worst, step_ms);
    };
    const auto former_step = [&] {
      StageTimes step_times;
      start = Clock::now();
      run_plan_step(former_plan.get(), step_call(phi, clamp, former_out.data(), threads),
                    &step_times);
      former_total += milliseconds_since(start);
      add_stage_times(step_times, &former_times);
    };
    if (k % 2 == 0) {
      along_step();
      former_step();
    } else {
      former_step();
      along_step();
    }
    tharnwick_options options;
    tharnwick_options_init(&options);
    options.thread_count = threads;
    start = Clock::now();
    tharnwick_reinitialize_signed_distance_ex(
        d.dimension, mesh.nodes, d.node_coords.data(), mesh.elements, d.element_types.data(),
        d.element_offsets.data(), d.element_connectivity.data(), phi.data(), 0.0, clamp,
        expected.data(), &options);
    fast_total += milliseconds_since(start);
    differing += out != expected;
    former_differing += former_out != expected;
  }
  const auto mean_of = [](StageTimes t) {
    for (double* stage : {&t.checks, &t.unit_size, &t.grid, &t.contour, &t.primitives, &t.tree,
                          &t.distances}) {
      *stage /= 50;
    }
    return t;
  };
  Row moving = stage_row("plan step, clamped, sphere moving 0.1 cell a step: mean of 50 (worst " +
                             std::to_string(plan_worst).substr(0, 5) + " ms)" +
                             (differing ? ", " + std::to_string(differing) + " steps differ!"
                                        : ", every step the fast call's bits"),
                         mean_of(moving_times));
  moving.total_ms = plan_total / 50;
  moving.method += ", " + std::to_string(plan_total / fast_total).substr(0, 4) +
                   " x the fast call, " +
                   std::to_string(plan_total / 50 / floor_ms).substr(0, 4) +
                   " copies of phi and the output";
  rows->push_back(moving);
  Row former = stage_row(
      "plan step, the same 50, each tree built as the fast call builds it (the former step)" +
          std::string(former_differing ? ", steps differ!" : ", the fast call's bits"),
      mean_of(former_times));
  former.total_ms = former_total / 50;
  former.method += ", " + std::to_string(former_total / fast_total).substr(0, 4) +
                   " x the fast call";
  rows->push_back(former);
  Row moving_fast;
  moving_fast.method = "fast, clamped, the same 50 level sets: mean";
  moving_fast.total_ms = fast_total / 50;
  rows->push_back(moving_fast);
  Row held;
  held.peak_mb = static_cast<double>(plan_bytes(*plan)) / 1e6;
  held.method = "plan after its steps (its tree kept), MB held, " +
                std::to_string(held.peak_mb / mesh.input_mb).substr(0, 4) + " x the input";
  rows->push_back(held);

}

// The fast call's node loop on one thread over a given tree: the nodes in
// the call's spatial order, each search bounded by the previous node's
// distance plus the step and started at its nearest primitive, a clamp as
// the call applies it. Returns the squared distances (node numbering).
template <class Tree, class Visits, class Search>
std::vector<double> node_loop(const Tree& tree, const Mesh& mesh,
                              const std::vector<std::uint32_t>& order, double clamp,
                              Visits* visits, Search search) {
  constexpr double kSlack = 1e-12, kInf = std::numeric_limits<double>::infinity();
  const double band = clamp > 0.0 ? clamp * (1.0 + kSlack) : kInf;
  std::vector<double> squared(order.size());
  double previous_distance = kInf;
  const double* previous = nullptr;
  std::int64_t previous_nearest = -1;
  for (const std::uint32_t i : order) {
    const double* p = &mesh.data.node_coords[3 * static_cast<std::size_t>(i)];
    double bound = band;
    if (previous && previous_distance < kInf) {
      const double step[3] = {p[0] - previous[0], p[1] - previous[1], p[2] - previous[2]};
      bound = std::min(bound, (previous_distance + std::sqrt(step[0] * step[0] +
                                                             step[1] * step[1] +
                                                             step[2] * step[2])) *
                                  (1.0 + kSlack));
    }
    std::int64_t nearest = -1;
    double d = search(tree, p, bound * bound, previous_nearest, &nearest, visits);
    if (d == kInf && bound < band) d = search(tree, p, band * band, -1, &nearest, visits);
    squared[i] = d;
    previous = p;
    previous_distance = std::sqrt(d);
    previous_nearest = nearest;
  }
  return squared;
}

// Today's wide tree against the one it replaced, and the tree a plan's
// steps build along the curve, on the same surface, in the fast call's node
// loop on one thread, unclamped and clamped: best of three, taken in turn,
// with each one's visits per query, and whether they gave the same doubles.
void search_rows(const Mesh& mesh, const SurfacePrimitives& primitives, double clamp,
                 int all_threads, std::vector<Row>* rows) {
  const LevelsetMeshData& d = mesh.data;
  const std::vector<std::uint32_t> order =
      spatial_node_order(d.dimension, static_cast<std::size_t>(mesh.nodes), d.node_coords.data(), 1);
  auto start = Clock::now();
  const previous_wide_tree::WideTree previous = previous_wide_tree::build_wide_tree(primitives);
  const double previous_build_ms = milliseconds_since(start);
  start = Clock::now();
  const WideTree current = build_wide_tree(primitives);
  const double current_build_ms = milliseconds_since(start);
  // The tree a plan's steps build, along the curve of the primitives.
  start = Clock::now();
  const WideTree along = build_wide_tree_along_curve(primitives);
  const double along_build_ms = milliseconds_since(start);
  const auto previous_search = [](const previous_wide_tree::WideTree& tree, const double* p,
                                  double bound, std::int64_t hint, std::int64_t* nearest,
                                  previous_wide_tree::WideTreeVisits* visits) {
    return previous_wide_tree::closest_squared_distance_counting(tree, p, bound, hint, nearest,
                                                                 visits);
  };
  const auto current_search = [](const WideTree& tree, const double* p, double bound,
                                 std::int64_t hint, std::int64_t* nearest, WideTreeVisits* visits) {
    return closest_squared_distance_counting(tree, p, bound, hint, nearest, visits);
  };
  // Today's tree on the four lanes of SSE2 alone, where the processor has
  // AVX2 (which automatic takes): what the eight lanes buy.
  const bool avx2 = wide_tree_target_available(WideTreeTarget::avx2);
  const auto sse2_search = [](const WideTree& tree, const double* p, double bound,
                              std::int64_t hint, std::int64_t* nearest, WideTreeVisits* visits) {
    return closest_squared_distance_counting(tree, p, bound, hint, nearest, visits,
                                             WideTreeTarget::sse2);
  };
  // The builds alone, at one thread and at all, best of five taken in turn.
  for (const int threads : {1, all_threads}) {
    double best[3] = {1e300, 1e300, 1e300};
    for (int attempt = 0; attempt < 5; ++attempt) {
      start = Clock::now();
      const previous_wide_tree::WideTree p = previous_wide_tree::build_wide_tree(primitives, threads);
      best[0] = std::min(best[0], milliseconds_since(start));
      start = Clock::now();
      const WideTree t = build_wide_tree(primitives, threads);
      best[1] = std::min(best[1], milliseconds_since(start));
      start = Clock::now();
      const WideTree a = build_wide_tree_along_curve(primitives, threads);
      best[2] = std::min(best[2], milliseconds_since(start));
    }
    const std::string kind = "tree build alone, " + std::to_string(threads) +
                             (threads == 1 ? " thread" : " threads") + ", best of 5, ";
    Row before_row, after_row;
    before_row.method = kind + "previous wide tree";
    before_row.build_ms = before_row.total_ms = best[0];
    after_row.method = kind + "wide tree";
    after_row.build_ms = after_row.total_ms = best[1];
    Row along_row;
    along_row.method = kind + "wide tree along the curve (a plan step's)";
    along_row.build_ms = along_row.total_ms = best[2];
    rows->push_back(before_row);
    rows->push_back(after_row);
    rows->push_back(along_row);
  }
  for (const double c : {0.0, clamp}) {
    double best[4] = {1e300, 1e300, 1e300, 1e300};
    std::vector<double> results[4];
    for (int attempt = 0; attempt < 3; ++attempt) {
      start = Clock::now();
      results[0] = node_loop(previous, mesh, order, c,
                             static_cast<previous_wide_tree::WideTreeVisits*>(nullptr),
                             previous_search);
      best[0] = std::min(best[0], milliseconds_since(start));
      start = Clock::now();
      results[1] = node_loop(current, mesh, order, c, static_cast<WideTreeVisits*>(nullptr),
                             current_search);
      best[1] = std::min(best[1], milliseconds_since(start));
      if (avx2) {
        start = Clock::now();
        results[2] = node_loop(current, mesh, order, c, static_cast<WideTreeVisits*>(nullptr),
                               sse2_search);
        best[2] = std::min(best[2], milliseconds_since(start));
      }
      start = Clock::now();
      results[3] = node_loop(along, mesh, order, c, static_cast<WideTreeVisits*>(nullptr),
                             current_search);
      best[3] = std::min(best[3], milliseconds_since(start));
    }
    previous_wide_tree::WideTreeVisits before;
    WideTreeVisits after, along_visits;
    node_loop(previous, mesh, order, c, &before, previous_search);
    node_loop(current, mesh, order, c, &after, current_search);
    node_loop(along, mesh, order, c, &along_visits, current_search);
    const double n = static_cast<double>(mesh.nodes);
    char text[3][200];
    std::snprintf(text[0], sizeof text[0],
                  "%.2f inner steps, %.2f leaf steps, %.2f exact distances per query",
                  before.inner_steps / n, before.leaf_steps / n, before.exact_distances / n);
    std::snprintf(text[1], sizeof text[1],
                  "%.2f inner steps, %.2f leaf steps, %.2f exact distances per query",
                  after.inner_steps / n, after.leaf_steps / n, after.exact_distances / n);
    std::snprintf(text[2], sizeof text[2],
                  "%.2f inner steps, %.2f leaf steps, %.2f exact distances per query",
                  along_visits.inner_steps / n, along_visits.leaf_steps / n,
                  along_visits.exact_distances / n);
    const std::string kind = std::string("node loop, 1 thread") + (c > 0.0 ? ", clamped" : "");
    Row before_row, after_row;
    before_row.method = kind + ", previous wide tree: " + text[0];
    before_row.build_ms = previous_build_ms;
    before_row.query_ms = best[0];
    before_row.total_ms = previous_build_ms + best[0];
    after_row.method = kind + ", wide tree: " + text[1] +
                       (results[0] == results[1] ? ", same doubles" : " (doubles differ!)");
    after_row.build_ms = current_build_ms;
    after_row.query_ms = best[1];
    after_row.total_ms = current_build_ms + best[1];
    rows->push_back(before_row);
    rows->push_back(after_row);
    if (avx2) {
      Row sse2_row = after_row;
      sse2_row.method = kind + ", wide tree on SSE2 alone" +
                        (results[2] == results[1] ? ", same doubles" : " (doubles differ!)");
      sse2_row.query_ms = best[2];
      sse2_row.total_ms = current_build_ms + best[2];
      rows->push_back(sse2_row);
    }
    Row along_row;
    along_row.method = kind + ", wide tree along the curve (a plan step's): " + text[2] +
                       (results[3] == results[1] ? ", same doubles" : " (doubles differ!)");
    along_row.build_ms = along_build_ms;
    along_row.query_ms = best[3];
    along_row.total_ms = along_build_ms + best[3];
    rows->push_back(along_row);
  }
}

void run(MeshShape shape, const char* shape_name, int cells, int reference_limit,
         int single_thread_limit, int all_threads, bool search_only, bool plan_only,
         bool creation_only) {
  const Mesh mesh = make_mesh(shape, cells);
  const LevelsetMeshData& d = mesh.data;
  const double clamp = 3.0 * 2.0 / cells;
  std::vector<Row> rows;
  std::vector<double> reference, out(d.node_phi.size());
  if (plan_only || creation_only) {
    std::printf("### %s, %d-D, %d nodes, %d elements, input arrays %.1f MB\n\n", shape_name,
                d.dimension, mesh.nodes, mesh.elements, mesh.input_mb);
    if (creation_only) {
      add_creation_rows(mesh, clamp, all_threads, &rows);
    } else {
      add_plan_rows(mesh, clamp, all_threads, &rows);
    }
    print_rows(rows, mesh.nodes);
    std::fflush(stdout);
    return;
  }

  // The reference function's pipeline, timed by its stages; the locator's
  // build, which its distance stage includes, is timed on its own.
  vtkSmartPointer<vtkPolyData> level_set =
      extract_zero_level_set(build_unstructured_grid(mesh.nodes, d.node_coords.data(),
                                                     mesh.elements, d.element_types.data(),
                                                     d.element_offsets.data(),
                                                     d.element_connectivity.data(),
                                                     d.node_phi.data()),
                             0.0);
  if (search_only) {
    std::printf("### %s, %d-D, %d nodes, %lld surface cells\n\n", shape_name, d.dimension,
                mesh.nodes, static_cast<long long>(level_set->GetNumberOfCells()));
    search_rows(mesh, collect_surface_primitives(level_set, d.dimension), clamp, all_threads,
                &rows);
    print_rows(rows, mesh.nodes);
    std::fflush(stdout);
    return;
  }
  if (mesh.nodes <= reference_limit) {
    Row row;
    row.method = "reference (static cell locator, serial)";
    reference.resize(d.node_phi.size());
    StageTimes times;
    const double baseline = reset_peak_memory_mb();
    const int result =
        run_pipeline(reinit_call_of(mesh.data, 0.0, 0.0, reference.data(), 1),
                     Pipeline::reference, &times);
    row.peak_mb = peak_memory_mb() - baseline;
    if (result != THARNWICK_SUCCESS) std::fprintf(stderr, "reference call failed: %d\n", result);
    const auto start = Clock::now();
    {
      vtkNew<vtkStaticCellLocator> locator;
      locator->SetDataSet(level_set);
      locator->SetTolerance(0.0);
      locator->BuildLocator();
    }
    row.build_ms = milliseconds_since(start);
    row.checks_ms = ms(times.checks + times.unit_size);
    row.grid_ms = ms(times.grid);
    row.contour_ms = ms(times.contour);
    row.query_ms = std::max(0.0, ms(times.distances) - row.build_ms);
    row.total_ms = ms(times.checks + times.unit_size + times.grid + times.contour +
                      times.distances);
    rows.push_back(row);
  }

  std::printf("### %s, %d-D, %d nodes, %d elements, %lld surface cells, input arrays %.1f MB\n\n",
              shape_name, d.dimension, mesh.nodes, mesh.elements,
              static_cast<long long>(level_set->GetNumberOfCells()), mesh.input_mb);

  // Clamped results compare with the reference ones clamped alike.
  std::vector<double> reference_clamped = reference;
  for (double& v : reference_clamped) v = std::clamp(v, -clamp, clamp);
  std::vector<double> fast_unclamped, fast_clamped;
  const bool single_thread_rows = mesh.nodes <= single_thread_limit;
  for (int threads : {1, all_threads}) {
    if (threads == 1 && !single_thread_rows) continue;
    rows.push_back(fast_row(mesh, 0.0, threads, reference, out));
    fast_unclamped = out;
    rows.push_back(fast_row(mesh, clamp, threads, reference_clamped, out));
    fast_clamped = out;
  }
  rows.push_back(fast_extension_row(mesh, all_threads, fast_unclamped));
  add_plan_rows(mesh, clamp, all_threads, &rows);
  progress_rows(mesh, 0.0, all_threads, fast_unclamped, &rows);
  progress_rows(mesh, clamp, all_threads, fast_clamped, &rows);
  // The same mesh with its nodes numbered at random, as solver meshes may
  // come: compared with the fast results above, node by node.
  {
    std::vector<int> old_of_new;
    const Mesh shuffled = shuffled_mesh(mesh, &old_of_new);
    std::vector<double> unclamped(old_of_new.size()), clamped(old_of_new.size());
    for (std::size_t i = 0; i < old_of_new.size(); ++i) {
      unclamped[i] = fast_unclamped[old_of_new[i]];
      clamped[i] = fast_clamped[old_of_new[i]];
    }
    std::vector<double> shuffled_out(old_of_new.size());
    Row row = fast_row(shuffled, 0.0, all_threads, unclamped, shuffled_out);
    row.method += ", shuffled numbering";
    rows.push_back(row);
    row = fast_row(shuffled, clamp, all_threads, clamped, shuffled_out);
    row.method += ", shuffled numbering";
    rows.push_back(row);
    // The same without asking for the next nodes' arrays early: what the
    // prefetch buys where the numbering scatters them.
    row = fast_row(shuffled, clamp, all_threads, clamped, shuffled_out, {}, /*prefetch=*/false);
    row.method += ", shuffled numbering, without prefetch";
    rows.push_back(row);
  }

  // The tree's queries with the current and the previous point-triangle
  // distance, both through a pointer so that only the function differs.
  if (d.dimension == 3) {
    const SurfaceTree tree = build_surface_tree(collect_surface_primitives(level_set, 3));
    const std::pair<const char*, TriangleDistance> distances[] = {
        {"previous triangle distance", previous_squared_distance_to_triangle},
        {"current triangle distance", squared_distance_to_triangle_with_reach},
    };
    for (const auto& [name, distance] : distances) {
      const std::string method = "tree queries, " + std::to_string(all_threads) + " threads, " + name;
      rows.push_back(search_row(method.c_str(), reference, [&, distance = distance] {
        std::vector<double> squared(d.node_phi.size());
        std::vector<std::thread> threads;
        const std::size_t per_thread = (squared.size() + all_threads - 1) / all_threads;
        for (int t = 0; t < all_threads; ++t) {
          threads.emplace_back([&, t] {
            const std::size_t end = std::min(squared.size(), (t + 1) * per_thread);
            for (std::size_t i = t * per_thread; i < end; ++i) {
              squared[i] = closest_squared_distance_using(
                  distance, tree, &d.node_coords[3 * i], std::numeric_limits<double>::infinity());
            }
          });
        }
        for (std::thread& thread : threads) thread.join();
        return squared;
      }));
    }
  }

  // The binary and the wide tree on the same surface and nodes, one thread,
  // infinite bound, no bound carried from node to node: their query times
  // side by side, each tree's build in its row, and whether the wide tree
  // gave the binary tree's doubles.
  if (single_thread_rows) {
    const SurfacePrimitives primitives = collect_surface_primitives(level_set, d.dimension);
    auto start = Clock::now();
    const SurfaceTree binary = build_surface_tree(primitives);
    const double binary_build_ms = milliseconds_since(start);
    start = Clock::now();
    const WideTree wide = build_wide_tree(primitives);
    const double wide_build_ms = milliseconds_since(start);
    std::vector<double> binary_squared, wide_squared;
    auto tree_row = [&](const char* name, double build_ms, const auto& tree,
                        std::vector<double>& squared) {
      Row row = search_row(name, reference, [&] {
        squared.resize(d.node_phi.size());
        for (std::size_t i = 0; i < squared.size(); ++i) {
          squared[i] = closest_squared_distance(tree, &d.node_coords[3 * i],
                                                std::numeric_limits<double>::infinity());
        }
        return squared;
      });
      row.query_ms = row.total_ms;
      row.build_ms = build_ms;
      row.total_ms += build_ms;
      return row;
    };
    rows.push_back(tree_row("binary tree queries, 1 thread", binary_build_ms, binary, binary_squared));
    rows.push_back(tree_row("wide tree queries, 1 thread", wide_build_ms, wide, wide_squared));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < wide_squared.size(); ++i) differ += wide_squared[i] != binary_squared[i];
    rows.back().method += differ == 0 ? ", same doubles as the binary tree"
                                      : ", " + std::to_string(differ) + " nodes differ from the binary tree";
    search_rows(mesh, primitives, clamp, all_threads, &rows);
  }

  // Other searches on the reference surface, one thread, no sign or clamp.
  if (mesh.nodes <= reference_limit) {
    rows.push_back(locator_row<vtkCellLocator>("vtkCellLocator loop", level_set, mesh, reference));
  }
  const SurfaceTree surface =
      build_surface_tree(collect_surface_primitives(level_set, d.dimension));
#ifdef THARNWICK_BENCH_HAVE_CGAL
  rows.push_back(search_row("CGAL AABB tree", reference, [&] {
    return cgal_squared_distances(surface, d.node_coords.data(), d.node_phi.size());
  }));
#endif
#ifdef THARNWICK_BENCH_HAVE_EMBREE
  rows.push_back(search_row("Embree point query", reference, [&] {
    return embree_squared_distances(surface, d.node_coords.data(), d.node_phi.size());
  }));
#endif
  if (mesh.nodes <= 20000) {
    rows.push_back(search_row("brute force", reference, [&] {
      const std::size_t primitives =
          surface.corners.size() / (3 * static_cast<std::size_t>(surface.corners_per_primitive));
      std::vector<double> squared(d.node_phi.size(), std::numeric_limits<double>::infinity());
      for (std::size_t i = 0; i < squared.size(); ++i) {
        for (std::size_t q = 0; q < primitives; ++q) {
          squared[i] = std::min(squared[i],
                                squared_distance_to_primitive(surface, &d.node_coords[3 * i], q));
        }
      }
      return squared;
    }));
  }
  rows.push_back(search_row("floor: one pass over the input arrays, into memory not yet touched", {}, [&] {
    std::vector<char> copy(input_array_bytes(d));
    copy_input_arrays(d, copy.data());
    return std::vector<double>{static_cast<double>(copy[copy.size() / 2])};
  }));
  {
    // The copy alone, one thread, into memory already written once: what a
    // host pays to hand the arrays over, the unit of the clamped call's cost.
    std::vector<char> copy(input_array_bytes(d));
    Row warm;
    warm.method = "floor: one copy of the input arrays (memcpy, memory already touched), best of 3";
    warm.total_ms = best_of_three_ms([&] { copy_input_arrays(d, copy.data()); });
    rows.push_back(warm);
  }
  print_rows(rows, mesh.nodes);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tharnwick

int main(int argc, char** argv) {
  using tharnwick::MeshShape;
  std::vector<std::pair<std::string, int>> cases;
  bool quick = false, search_only = false, plan_only = false, creation_only = false;
  int reference_limit = std::numeric_limits<int>::max();
  int single_thread_limit = std::numeric_limits<int>::max();
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--search-only") == 0) {
      search_only = true;
    } else if (std::strcmp(argv[i], "--plan-only") == 0) {
      plan_only = true;
    } else if (std::strcmp(argv[i], "--creation-only") == 0) {
      creation_only = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--reference-limit") == 0 && i + 1 < argc) {
      reference_limit = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--single-thread-limit") == 0 && i + 1 < argc) {
      single_thread_limit = std::atoi(argv[++i]);
    } else if (i + 1 < argc) {
      cases.emplace_back(argv[i], std::atoi(argv[i + 1]));
      ++i;
    } else {
      std::fprintf(stderr, "usage: bench_reinit [--quick] [--reference-limit NODES] "
                           "[--single-thread-limit NODES] [--threads N] "
                           "[--search-only] [--plan-only] [--creation-only] [SHAPE CELLS_PER_AXIS]...\n");
      return 2;
    }
  }
  if (cases.empty()) {
    // Cells per axis for about 10^4, 10^5 and 10^6 nodes.
    const int planar[] = {99, 315, 999}, solid[] = {21, 46, 99};
    const int sizes = quick ? 1 : 3;
    for (const char* name : {"triangles", "quadrilaterals"}) {
      for (int s = 0; s < sizes; ++s) cases.emplace_back(name, planar[s]);
    }
    for (const char* name : {"tetrahedra", "hexahedra", "wedges"}) {
      for (int s = 0; s < sizes; ++s) cases.emplace_back(name, solid[s]);
    }
  }
  for (const auto& [name, cells] : cases) {
    MeshShape shape;
    if (!tharnwick::parse_mesh_shape(name, &shape) || cells < 1) {
      std::fprintf(stderr, "unknown mesh %s %d\n", name.c_str(), cells);
      return 2;
    }
    tharnwick::run(shape, name.c_str(), cells, reference_limit, single_thread_limit, threads,
                   search_only, plan_only, creation_only);
  }
  return 0;
}
