// Scaling benchmark of the distributed entry point: the same mesh split over
// 1, 2, 4, 8, ... ranks, clamped and unclamped, partitioned in blocks (as
// solvers partition), slabs and by a scattered hash, with the search by need
// beside the all-gather it replaced; and a droplet inside one block. Prints
// one Markdown table.
//
//   mpiexec -n 8 bench_mpi [--quick] [--threads N | --cores N] [--only PARTITION]
//                          [--interface sphere|droplet] [--unclamped | --clamped]
//                          [--ranks N] [--per-rank] [SHAPE CELLS_PER_AXIS]
//   mpiexec -n 16 bench_mpi --weak NODES_PER_RANK [--unclamped | --clamped] [--per-rank]
//                          [SHAPE 0]
//   mpiexec -n 16 bench_mpi --surface [--quick] [--threads N] [--ranks N] [SHAPE CELLS]
//
// The rank counts are the powers of two up to the number of ranks started
// (with --ranks N, only 1 and N); the ranks beyond a count wait while it
// runs, asleep (not in a spinning barrier, which would take the cores of the
// ranks that measure). Default mesh: tetrahedra, 99
// cells per axis (10^6 nodes), --quick: 20 (9261 nodes). The level set is
// 3(|x|^2 - 0.25) on [-1, 1]^3, zero on the sphere of radius 0.5 but not a
// distance; the clamp is 3 cell sizes. Each rank runs --threads threads
// (default 1), so that the rank count alone sets the parallelism; with
// --cores N, N threads are shared out among the ranks instead (N / ranks
// each, at least 1).
//
// Time per call: the slowest rank's, the median of up to 5 calls (fewer when
// they take long). Traffic: what the call's collective operations carry to
// and from each rank, counted by the MPI profiling interface: for every
// operation the bytes it delivers to the rank from the other ranks
// (received) and from the rank to the others (sent), as the operation
// defines them (an all-reduce counts its input once per other rank). Pieces:
// the segments or triangles a rank searches (its own among them). Max diff:
// the largest difference from tharnwick_reinitialize_signed_distance_ex on
// the whole mesh, over the mesh size. --per-rank: each rank's received bytes
// by kind on stderr, the other ranks' elements nearest to its nodes in one
// process (unclamped; what it must receive at least), and the peak of the
// bytes the call allocated beyond what was live before it, against its
// input arrays plus twice what it received.
#include "mesh_partition.h"
#ifdef THARNWICK_BENCH_PEAK_BYTES
#include "counting_allocator.h"
#endif
#include "mpi/entry_point_mpi.h"
#include "reinit/primitive_distance.h"
#include "stage_calls.h"
#include "structured_mesh.h"
#include "surface_meshes.h"

#include <tharnwick/tharnwick_mpi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Traffic of the calls in progress; only counted while counting is set, so
// the benchmark's own operations stay out.
// What the bytes received carry, by the name of their datatype: the
// primitives, the node boxes that ask for them, the queries and their
// answers, and the rest (summaries, counts, agreements, ties).
enum Kind { kPieces, kBoxes, kQueries, kAnswers, kRest, kKinds };

struct Traffic {
  bool counting = false;
  double received_bytes = 0.0;
  double sent_bytes = 0.0;
  long long primitives = 0;  // rows of interface primitives received
  double received_by_kind[kKinds] = {};
  // The most bytes the call had allocated at once beyond what was live
  // before it (operator new; MPI's own buffers are not counted).
  double peak_added_bytes = 0.0;
};
Traffic traffic;

int type_size(MPI_Datatype type) {
  int size = 0;
  PMPI_Type_size(type, &size);
  return size;
}

Kind kind_of(MPI_Datatype type) {
  char name[MPI_MAX_OBJECT_NAME] = "";
  int length = 0;
  PMPI_Type_get_name(type, name, &length);
  if (std::strcmp(name, "tharnwick primitive") == 0) return kPieces;
  if (std::strcmp(name, "tharnwick reach") == 0) return kBoxes;
  if (std::strcmp(name, "tharnwick query") == 0) return kQueries;
  if (std::strcmp(name, "tharnwick answer") == 0) return kAnswers;
  // The samples' queries and answers of the second round of bounds.
  if (std::strcmp(name, "tharnwick bound query") == 0) return kQueries;
  if (std::strcmp(name, "tharnwick bound answer") == 0) return kAnswers;
  return kRest;
}

// Whether the datatype is the library's row of a primitive.
bool is_primitive_row(MPI_Datatype type) { return kind_of(type) == kPieces; }

void count_received(double bytes, MPI_Datatype type) {
  traffic.received_bytes += bytes;
  traffic.received_by_kind[kind_of(type)] += bytes;
}

void comm_rank_size(MPI_Comm comm, int* rank, int* size) {
  PMPI_Comm_rank(comm, rank);
  PMPI_Comm_size(comm, size);
}

}  // namespace

extern "C" {

int MPI_Allreduce(const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
                  MPI_Comm comm) {
  if (traffic.counting) {
    int rank = 0, size = 0;
    comm_rank_size(comm, &rank, &size);
    const double bytes = static_cast<double>(count) * type_size(datatype) * (size - 1);
    count_received(bytes, datatype);
    traffic.sent_bytes += bytes;
  }
  return PMPI_Allreduce(sendbuf, recvbuf, count, datatype, op, comm);
}

// An exchange in which every rank sends sendcount and receives recvcount
// items from each of the others.
static void count_uniform_exchange(int sendcount, MPI_Datatype sendtype, int recvcount,
                                   MPI_Datatype recvtype, MPI_Comm comm) {
  if (!traffic.counting) return;
  int rank = 0, size = 0;
  comm_rank_size(comm, &rank, &size);
  count_received(static_cast<double>(recvcount) * type_size(recvtype) * (size - 1), recvtype);
  traffic.sent_bytes += static_cast<double>(sendcount) * type_size(sendtype) * (size - 1);
}

int MPI_Allgather(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  count_uniform_exchange(sendcount, sendtype, recvcount, recvtype, comm);
  return PMPI_Allgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}

int MPI_Allgatherv(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                   const int recvcounts[], const int displs[], MPI_Datatype recvtype,
                   MPI_Comm comm) {
  if (traffic.counting) {
    int rank = 0, size = 0;
    comm_rank_size(comm, &rank, &size);
    const int element = type_size(recvtype);
    const bool primitives = is_primitive_row(recvtype);
    for (int r = 0; r < size; ++r) {
      if (primitives) traffic.primitives += recvcounts[r];
      if (r != rank) count_received(static_cast<double>(recvcounts[r]) * element, recvtype);
    }
    traffic.sent_bytes += static_cast<double>(sendcount) * type_size(sendtype) * (size - 1);
  }
  return PMPI_Allgatherv(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype,
                         comm);
}

int MPI_Alltoall(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  count_uniform_exchange(sendcount, sendtype, recvcount, recvtype, comm);
  return PMPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}

int MPI_Alltoallv(const void* sendbuf, const int sendcounts[], const int sdispls[],
                  MPI_Datatype sendtype, void* recvbuf, const int recvcounts[],
                  const int rdispls[], MPI_Datatype recvtype, MPI_Comm comm) {
  if (traffic.counting) {
    int rank = 0, size = 0;
    comm_rank_size(comm, &rank, &size);
    const int received = type_size(recvtype), sent = type_size(sendtype);
    const bool primitives = is_primitive_row(recvtype);
    for (int r = 0; r < size; ++r) {
      if (primitives) traffic.primitives += recvcounts[r];
      if (r == rank) continue;
      count_received(static_cast<double>(recvcounts[r]) * received, recvtype);
      traffic.sent_bytes += static_cast<double>(sendcounts[r]) * sent;
    }
  }
  return PMPI_Alltoallv(sendbuf, sendcounts, sdispls, sendtype, recvbuf, recvcounts, rdispls,
                        recvtype, comm);
}

}  // extern "C"

namespace tharnwick {
namespace {

constexpr double kLower = -1.0, kUpper = 1.0;

int world_rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

// A barrier that waits asleep: the ranks that take no part in a measurement
// leave the cores to those that do.
void sleeping_barrier(MPI_Comm comm) {
  MPI_Request request;
  MPI_Ibarrier(comm, &request);
  int done = 0;
  MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  }
}

// Which rows to run (all by default).
struct Selection {
  std::string partition;  // empty: all
  std::string interface;  // empty: all
  int clamp = -1;         // -1 both, 0 unclamped, 1 clamped
  int ranks = 0;          // 0: every power of two; else 1 and this
  bool per_rank = false;  // each rank's received bytes by kind, on stderr
};
// With per_rank: each node's nearest element in one process (unclamped),
// so that a rank's line says how many other ranks' elements its nodes'
// nearest points lie on: what it must receive at least.
std::vector<int> nearest_elements_whole;
Selection selection;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Row {
  const char* partition;
  const char* interface;
  bool clamped;
  const char* exchange;
  int ranks;
  int threads;
  double seconds;
  double received_mean_mb, received_max_mb, sent_mean_mb, sent_max_mb;
  long long primitives_max;
  long long within_clamp_max;  // -1: not counted
  long long differing_nodes;
  int failed_calls;
  double kind_max_mb[kKinds];  // the largest any rank receives of each kind
};

// "pieces / boxes / queries / answers / rest", MB.
std::string kinds_text(const Row& row) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f / %.2f / %.2f", row.kind_max_mb[kPieces],
                row.kind_max_mb[kBoxes], row.kind_max_mb[kQueries], row.kind_max_mb[kAnswers],
                row.kind_max_mb[kRest]);
  return text;
}

// The whole interface's primitives, as the single-process contour gives them.
SurfacePrimitives whole_interface(const LevelsetMeshData& whole) {
  return fast_contour(whole.dimension, node_count_of(whole), whole.node_coords.data(),
                      element_count_of(whole), whole.element_types.data(),
                      whole.element_offsets.data(), whole.element_connectivity.data(),
                      whole.node_phi.data(), 0.0);
}

// How many of the interface's primitives lie within max_distance of some
// node of the part, by brute force over the nodes in buckets of that size.
long long primitives_within(const SurfacePrimitives& all, const LevelsetMeshData& part,
                            double max_distance) {
  const std::size_t nodes = part.node_coords.size() / 3;
  if (nodes == 0) return 0;
  double low[3] = {1e300, 1e300, 1e300};
  for (std::size_t i = 0; i < nodes; ++i) {
    for (int d = 0; d < 3; ++d) low[d] = std::min(low[d], part.node_coords[3 * i + d]);
  }
  const auto cell_of = [&](const double* x, int d) {
    return static_cast<long long>(std::floor((x[d] - low[d]) / max_distance));
  };
  std::map<std::array<long long, 3>, std::vector<std::size_t>> buckets;
  for (std::size_t i = 0; i < nodes; ++i) {
    const double* x = &part.node_coords[3 * i];
    buckets[{cell_of(x, 0), cell_of(x, 1), cell_of(x, 2)}].push_back(i);
  }
  long long within = 0;
  const std::size_t values = all.values_per_primitive();
  for (std::size_t p = 0; p < all.count(); ++p) {
    const double* c = &all.corners[p * values];
    double lo[3] = {c[0], c[1], c[2]}, hi[3] = {c[0], c[1], c[2]};
    for (int v = 1; v < all.corners_per_primitive; ++v) {
      for (int d = 0; d < 3; ++d) {
        lo[d] = std::min(lo[d], c[3 * v + d]);
        hi[d] = std::max(hi[d], c[3 * v + d]);
      }
    }
    bool found = false;
    long long from[3], to[3];
    for (int d = 0; d < 3; ++d) {
      const double a[3] = {lo[0] - max_distance, lo[1] - max_distance, lo[2] - max_distance};
      const double b[3] = {hi[0] + max_distance, hi[1] + max_distance, hi[2] + max_distance};
      from[d] = cell_of(a, d);
      to[d] = cell_of(b, d);
    }
    for (long long x = from[0]; x <= to[0] && !found; ++x) {
      for (long long y = from[1]; y <= to[1] && !found; ++y) {
        for (long long z = from[2]; z <= to[2] && !found; ++z) {
          const auto bucket = buckets.find({x, y, z});
          if (bucket == buckets.end()) continue;
          for (std::size_t i : bucket->second) {
            const double* q = &part.node_coords[3 * i];
            const double squared = all.corners_per_primitive == 2
                                       ? squared_distance_to_segment(q, c, c + 3)
                                       : squared_distance_to_triangle(q, c, c + 3, c + 6);
            if (squared < max_distance * max_distance) {
              found = true;
              break;
            }
          }
        }
      }
    }
    within += found;
  }
  return within;
}

// One configuration on the ranks of comm (the others wait). Returns the row
// on every rank of comm.
Row measure(MPI_Comm comm, const LevelsetMeshData& whole, const SurfacePrimitives& interface,
            const char* interface_name, int cells, PartitionScheme scheme, ExchangeMode mode,
            bool on_plan, double max_distance, int threads, const std::vector<double>& expected) {
  int rank = 0, ranks = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const MeshPart part =
      mesh_part(whole, scheme, rank, ranks, kLower, kUpper, (kUpper - kLower) / cells);
  const LevelsetMeshData& m = part.mesh;
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = threads;
  std::vector<double> out(m.node_phi.size());
  // A plan's rows: the plan made before the steps are timed, each step the
  // same level set (the signs unchanged after the first).
  tharnwick_plan_mpi* plan = nullptr;
  if (on_plan &&
      tharnwick_plan_create_mpi(comm, m.dimension, node_count_of(m), m.node_coords.data(),
                                element_count_of(m), m.element_types.data(),
                                m.element_offsets.data(), m.element_connectivity.data(),
                                &options, &plan) != THARNWICK_SUCCESS) {
    std::fprintf(stderr, "the plan was not made\n");
  }

  std::vector<double> seconds;
  Traffic last;
  double spent = 0.0;
  int failures = 0;
  // Up to 5 calls, stopping after 3 once 10 s are spent; the first is
  // dropped when it is short (warming caches and MPI's connections).
  for (int call = 0; call < 6 && !(seconds.size() >= 3 && spent > 10.0); ++call) {
    sleeping_barrier(comm);
    traffic = Traffic{};
    traffic.counting = true;
#ifdef THARNWICK_BENCH_PEAK_BYTES
    reset_peak_allocated_bytes();
    const std::size_t live_before = live_allocated_bytes();
#endif
    const double start = MPI_Wtime();
    const int code =
        on_plan ? tharnwick_plan_reinitialize_mpi(plan, m.node_phi.data(), 0.0, max_distance,
                                                  out.data(), &options)
                : reinitialize_signed_distance_mpi_by(
                      mode, comm, m.dimension, node_count_of(m), m.node_coords.data(),
                      element_count_of(m), m.element_types.data(), m.element_offsets.data(),
                      m.element_connectivity.data(), m.node_phi.data(), 0.0, max_distance,
                      out.data(), &options);
    const double local = MPI_Wtime() - start;
    traffic.counting = false;
#ifdef THARNWICK_BENCH_PEAK_BYTES
    traffic.peak_added_bytes = static_cast<double>(peak_allocated_bytes() - live_before);
#endif
    last = traffic;
    failures += code != THARNWICK_SUCCESS;
    double slowest = 0.0;
    MPI_Allreduce(&local, &slowest, 1, MPI_DOUBLE, MPI_MAX, comm);
    spent += slowest;
    if (call == 0 && slowest < 1.0) continue;
    seconds.push_back(slowest);
    if (call == 0) break;  // one long call is enough
  }
  tharnwick_plan_destroy_mpi(plan);

  long long differing = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double want = expected[part.global_nodes[i]];
    differing += std::memcmp(&out[i], &want, sizeof want) != 0;
  }
  const long long within =
      max_distance > 0.0 && mode == ExchangeMode::by_need ? primitives_within(interface, m, max_distance) : -1;
  double local_values[2] = {last.received_bytes / 1e6, last.sent_bytes / 1e6};
  double sums[2], maxima[2];
  MPI_Allreduce(local_values, sums, 2, MPI_DOUBLE, MPI_SUM, comm);
  MPI_Allreduce(local_values, maxima, 2, MPI_DOUBLE, MPI_MAX, comm);
  long long counts[2] = {last.primitives, within}, counts_max[2];
  MPI_Allreduce(counts, counts_max, 2, MPI_LONG_LONG, MPI_MAX, comm);
  long long differing_all = 0;
  MPI_Allreduce(&differing, &differing_all, 1, MPI_LONG_LONG, MPI_SUM, comm);
  int failed_calls = 0;
  MPI_Allreduce(&failures, &failed_calls, 1, MPI_INT, MPI_SUM, comm);
  double kinds[kKinds];
  for (int k = 0; k < kKinds; ++k) kinds[k] = last.received_by_kind[k] / 1e6;
  if (selection.per_rank) {
    // Rank, primitives received, then the MB of each kind, then the other
    // ranks' elements nearest to its nodes.
    double needed = 0.0;
    if (!nearest_elements_whole.empty() && !(max_distance > 0.0)) {
      std::vector<int> own(part.global_elements);
      std::sort(own.begin(), own.end());
      std::vector<int> nearest;
      for (int g : part.global_nodes) nearest.push_back(nearest_elements_whole[g]);
      std::sort(nearest.begin(), nearest.end());
      nearest.erase(std::unique(nearest.begin(), nearest.end()), nearest.end());
      for (int e : nearest) needed += !std::binary_search(own.begin(), own.end(), e);
    }
    // The input arrays: coordinates, level set, types, offsets, connectivity.
    const double input_bytes = 32.0 * static_cast<double>(m.node_phi.size()) +
                               4.0 * static_cast<double>(m.element_types.size()) +
                               4.0 * static_cast<double>(m.element_offsets.size()) +
                               4.0 * static_cast<double>(m.element_connectivity.size());
    double mine[6 + kKinds] = {static_cast<double>(rank), static_cast<double>(last.primitives)};
    mine[2 + kKinds] = needed;
    mine[3 + kKinds] = last.peak_added_bytes / 1e6;
    mine[4 + kKinds] = input_bytes / 1e6;
    mine[5 + kKinds] = last.received_bytes / 1e6;
    std::copy_n(kinds, kKinds, mine + 2);
    constexpr int kWidth = 6 + kKinds;
    std::vector<double> every(static_cast<std::size_t>(ranks) * kWidth);
    MPI_Gather(mine, kWidth, MPI_DOUBLE, every.data(), kWidth, MPI_DOUBLE, 0, comm);
    for (int q = 0; rank == 0 && q < ranks; ++q) {
      const double* r = &every[static_cast<std::size_t>(q) * kWidth];
      std::fprintf(stderr, "rank %d: %.0f primitives, MB pieces %.3f boxes %.3f queries %.3f "
                           "answers %.3f rest %.3f; other ranks' elements nearest to its nodes "
                           "%.0f; peak MB added %.2f, input MB %.2f, received MB %.2f: peak "
                           "%.2f of input + 2 x received\n",
                   q, r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
                   r[8] / (r[9] + 2.0 * r[10]));
    }
  }

  Row row{partition_scheme_name(scheme), interface_name, max_distance > 0.0,
          on_plan ? "plan, by need" : mode == ExchangeMode::by_need ? "by need" : "all-gather",
          ranks, threads,
          median(seconds), sums[0] / ranks, maxima[0], sums[1] / ranks, maxima[1],
          counts_max[0], counts_max[1], differing_all, failed_calls, {}};
  MPI_Allreduce(kinds, row.kind_max_mb, kKinds, MPI_DOUBLE, MPI_MAX, comm);
  return row;
}

void print_row(const Row& row, double one_rank_seconds) {
  char within[32] = "";
  if (row.within_clamp_max >= 0) std::snprintf(within, sizeof within, "%lld", row.within_clamp_max);
  std::printf("| %s | %s | %s | %s | %d | %d | %.3f | %.2fx | %.2f / %.2f | %s | %.2f / %.2f | "
              "%lld | %s | %lld |\n",
              row.partition, row.interface, row.clamped ? "3 cells" : "none", row.exchange,
              row.ranks, row.threads, row.seconds, one_rank_seconds / row.seconds,
              row.received_mean_mb, row.received_max_mb, kinds_text(row).c_str(),
              row.sent_mean_mb, row.sent_max_mb, row.primitives_max, within,
              row.differing_nodes);
  std::fflush(stdout);
}

// The rows of each configuration: the stateless call, its steps on a plan
// (tharnwick_plan_reinitialize_mpi), and the exchange the search by need
// replaced.
struct Variant {
  ExchangeMode mode;
  bool on_plan;
};
constexpr Variant kVariants[] = {
    {ExchangeMode::by_need, false}, {ExchangeMode::by_need, true}, {ExchangeMode::all_gather, false}};

struct BenchInterface {
  const char* name;
  double (*phi)(double, double, double);
  std::vector<PartitionScheme> schemes;
};

// With --per-rank: each node's nearest element in one process, on every rank.
void find_nearest_elements(const LevelsetMeshData& whole, int threads) {
  const int nodes = node_count_of(whole);
  nearest_elements_whole.assign(whole.node_phi.size(), -1);
  if (world_rank() == 0) {
    std::vector<double> scratch(whole.node_phi.size());
    tharnwick_options options;
    tharnwick_options_init(&options);
    options.thread_count = threads;
    options.nearest_elements = nearest_elements_whole.data();
    tharnwick_reinitialize_signed_distance_ex(
        whole.dimension, nodes, whole.node_coords.data(), element_count_of(whole),
        whole.element_types.data(), whole.element_offsets.data(),
        whole.element_connectivity.data(), whole.node_phi.data(), 0.0, 0.0, scratch.data(),
        &options);
  }
  MPI_Bcast(nearest_elements_whole.data(), nodes, MPI_INT, 0, MPI_COMM_WORLD);
}

// Returns 1 on rank 0 when a call failed or a result is not bit for bit the
// single-process one, so that the smoke test fails too.
int run(MeshShape shape, const char* shape_name, int cells, int threads, int cores) {
  auto threads_per_rank = [&](int ranks) { return cores > 0 ? std::max(1, cores / ranks) : threads; };
  const int rank = world_rank();
  int world_ranks = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &world_ranks);
  const double clamp = 3.0 * (kUpper - kLower) / cells;
  const BenchInterface interfaces[] = {
      {"sphere", [](double x, double y, double z) { return 3.0 * (x * x + y * y + z * z - 0.25); },
       {PartitionScheme::blocks, PartitionScheme::slabs, PartitionScheme::scattered}},
      // A droplet of radius 0.2 inside the first block.
      {"droplet",
       [](double x, double y, double z) {
         return (x + 0.6) * (x + 0.6) + (y + 0.6) * (y + 0.6) + (z + 0.6) * (z + 0.6) - 0.04;
       },
       {PartitionScheme::blocks}},
  };
  int status = 0;
  for (const BenchInterface& interface : interfaces) {
    if (!selection.interface.empty() && selection.interface != interface.name) continue;
    LevelsetMeshData whole = make_structured_mesh(shape, cells, kLower, kUpper);
    assign_level_set(whole, interface.phi);
    const int nodes = node_count_of(whole);
    const SurfacePrimitives all = whole_interface(whole);

    // The single-process results, on rank 0, for all.
    std::vector<double> unclamped(whole.node_phi.size()), clamped(whole.node_phi.size());
    double single_seconds[2] = {0.0, 0.0};
    if (rank == 0) {
      tharnwick_options options;
      tharnwick_options_init(&options);
      options.thread_count = threads_per_rank(1);
      for (int c = 0; c < 2; ++c) {
        double* out = c == 0 ? unclamped.data() : clamped.data();
        const double start = MPI_Wtime();
        const int code = tharnwick_reinitialize_signed_distance_ex(
            whole.dimension, nodes, whole.node_coords.data(), element_count_of(whole),
            whole.element_types.data(), whole.element_offsets.data(),
            whole.element_connectivity.data(), whole.node_phi.data(), 0.0, c == 0 ? 0.0 : clamp,
            out, &options);
        single_seconds[c] = MPI_Wtime() - start;
        if (code != THARNWICK_SUCCESS) std::fprintf(stderr, "single-process call failed: %d\n", code);
      }
    }
    if (selection.per_rank) find_nearest_elements(whole, threads_per_rank(1));
    MPI_Bcast(unclamped.data(), nodes, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(clamped.data(), nodes, MPI_DOUBLE, 0, MPI_COMM_WORLD);

    if (rank == 0) {
      const double interface_mb =
          static_cast<double>(all.corners.size()) * sizeof(double) / 1e6;
      std::printf("### %s, %s, %d nodes, %d elements, %zu primitives (%.2f MB of corners)\n\n",
                  shape_name, interface.name, nodes, element_count_of(whole), all.count(),
                  interface_mb);
      std::printf("Single process (tharnwick_reinitialize_signed_distance_ex, %d thread%s): "
                  "%.3f s unclamped, %.3f s clamped.\n\n",
                  threads_per_rank(1), threads_per_rank(1) == 1 ? "" : "s", single_seconds[0],
                  single_seconds[1]);
      std::printf("| partition | interface | clamp | exchange | ranks | threads per rank | "
                  "s per call | speed-up | received MB per rank (mean / max) | received MB max: "
                  "pieces / boxes / queries / answers / rest | sent MB per rank "
                  "(mean / max) | primitives received (max) | within clamp (max) | bits |\n"
                  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
      std::fflush(stdout);
    }
    for (PartitionScheme scheme : interface.schemes) {
      if (!selection.partition.empty() && selection.partition != partition_scheme_name(scheme)) {
        continue;
      }
      for (bool with_clamp : {false, true}) {
        if (selection.clamp >= 0 && with_clamp != (selection.clamp == 1)) continue;
        for (const Variant& variant : kVariants) {
          const ExchangeMode mode = variant.mode;
          double one_rank_seconds = 0.0;
          for (int ranks = 1; ranks <= world_ranks; ranks *= 2) {
            if (selection.ranks > 0 && ranks != 1 && ranks != selection.ranks) continue;
            MPI_Comm comm = MPI_COMM_NULL;
            MPI_Comm_split(MPI_COMM_WORLD, rank < ranks ? 0 : MPI_UNDEFINED, rank, &comm);
            if (comm != MPI_COMM_NULL) {
              const Row row = measure(comm, whole, all, interface.name, cells, scheme, mode,
                                      variant.on_plan, with_clamp ? clamp : 0.0,
                                      threads_per_rank(ranks),
                                      with_clamp ? clamped : unclamped);
              if (ranks == 1) one_rank_seconds = row.seconds;
              if (rank == 0) print_row(row, one_rank_seconds);
              if (rank == 0 && (row.failed_calls > 0 ||
                                (mode == ExchangeMode::by_need && row.differing_nodes > 0))) {
                std::fprintf(stderr, "%d failed calls, %lld nodes not bit for bit\n",
                             row.failed_calls, row.differing_nodes);
                status = 1;
              }
              MPI_Comm_free(&comm);
            }
            sleeping_barrier(MPI_COMM_WORLD);
          }
        }
      }
    }
    if (rank == 0) std::printf("\n");
  }
  return status;
}

// Weak scaling: about nodes_per_rank nodes a rank, the mesh growing with
// the rank count, in blocks, the sphere unclamped and clamped, the search by
// need beside the all-gather.
int run_weak(MeshShape shape, const char* shape_name, double nodes_per_rank, int threads) {
  const int rank = world_rank();
  int world_ranks = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &world_ranks);
  if (rank == 0) {
    std::printf("### %s, weak scaling: about %.0f nodes a rank, blocks, the sphere\n\n", shape_name,
                nodes_per_rank);
    std::printf("| nodes | primitives | interface MB | clamp | exchange | ranks | s per call | "
                "received MB per rank (mean / max) | received MB max: pieces / boxes / queries / "
                "answers / rest | sent MB per rank (mean / max) | "
                "primitives received (max) | within clamp (max) | bits |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
  }
  int status = 0;
  for (int ranks = 2; ranks <= world_ranks; ranks *= 2) {
    const int cells =
        static_cast<int>(std::lround(std::cbrt(nodes_per_rank * ranks))) - 1;
    LevelsetMeshData whole = make_structured_mesh(shape, cells, kLower, kUpper);
    assign_level_set(whole, [](double x, double y, double z) {
      return 3.0 * (x * x + y * y + z * z - 0.25);
    });
    const SurfacePrimitives all = whole_interface(whole);
    const double clamp = 3.0 * (kUpper - kLower) / cells;
    if (selection.per_rank) find_nearest_elements(whole, 0);
    for (bool with_clamp : {false, true}) {
      if (selection.clamp >= 0 && with_clamp != (selection.clamp == 1)) continue;
      std::vector<double> expected(whole.node_phi.size());
      if (rank == 0) {
        tharnwick_options options;
        tharnwick_options_init(&options);
        options.thread_count = 0;
        tharnwick_reinitialize_signed_distance_ex(
            whole.dimension, node_count_of(whole), whole.node_coords.data(),
            element_count_of(whole), whole.element_types.data(), whole.element_offsets.data(),
            whole.element_connectivity.data(), whole.node_phi.data(), 0.0,
            with_clamp ? clamp : 0.0, expected.data(), &options);
      }
      MPI_Bcast(expected.data(), node_count_of(whole), MPI_DOUBLE, 0, MPI_COMM_WORLD);
      for (const Variant& variant : kVariants) {
        const ExchangeMode mode = variant.mode;
        MPI_Comm comm = MPI_COMM_NULL;
        MPI_Comm_split(MPI_COMM_WORLD, rank < ranks ? 0 : MPI_UNDEFINED, rank, &comm);
        if (comm != MPI_COMM_NULL) {
          const Row row = measure(comm, whole, all, "sphere", cells, PartitionScheme::blocks,
                                  mode, variant.on_plan, with_clamp ? clamp : 0.0, threads,
                                  expected);
          if (rank == 0) {
            char within[32] = "";
            if (row.within_clamp_max >= 0) {
              std::snprintf(within, sizeof within, "%lld", row.within_clamp_max);
            }
            std::printf("| %d | %zu | %.2f | %s | %s | %d | %.3f | %.2f / %.2f | %s | %.2f / %.2f | "
                        "%lld | %s | %lld |\n",
                        node_count_of(whole), all.count(),
                        static_cast<double>(all.corners.size()) * sizeof(double) / 1e6,
                        row.clamped ? "3 cells" : "none", row.exchange, row.ranks, row.seconds,
                        row.received_mean_mb, row.received_max_mb, kinds_text(row).c_str(),
                        row.sent_mean_mb, row.sent_max_mb, row.primitives_max, within,
                        row.differing_nodes);
            std::fflush(stdout);
            if (row.failed_calls > 0 || (mode == ExchangeMode::by_need && row.differing_nodes > 0)) {
              status = 1;
            }
          }
          MPI_Comm_free(&comm);
        }
        sleeping_barrier(MPI_COMM_WORLD);
      }
    }
  }
  if (rank == 0) std::printf("\n");
  return status;
}

// The distance to a surface over the ranks (--surface): the nodes of the
// mesh as points and a sphere of radius 0.5 of about 8 * 10^4 triangles
// (--quick: 1280) as the surface, both split in blocks (the faces by their
// centroids), as a solver's ranks hold their points and wall faces;
// unclamped and clamped. Each row against the one-process call, bit for bit.
int run_surface(MeshShape shape, const char* shape_name, int cells, int threads, bool quick) {
  const int rank = world_rank();
  int world_ranks = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &world_ranks);
  const LevelsetMeshData mesh = make_structured_mesh(shape, cells, kLower, kUpper);
  const std::vector<double>& points = mesh.node_coords;
  const int point_count = node_count_of(mesh);
  const SurfaceMesh sphere = icosphere(quick ? 3 : 6, 0.5);
  const double clamp = 3.0 * (kUpper - kLower) / cells;
  std::vector<double> expected[2];
  double single_seconds[2] = {0.0, 0.0};
  for (int c = 0; c < 2; ++c) {
    expected[c].resize(static_cast<std::size_t>(point_count));
    if (rank == 0) {
      tharnwick_surface_options options;
      tharnwick_surface_options_init(&options);
      options.thread_count = threads;
      const double start = MPI_Wtime();
      const int code = tharnwick_distance_to_surface(
          3, point_count, points.data(), sphere.vertex_count(), sphere.vertices.data(),
          sphere.face_count(), sphere.offsets.data(), sphere.connectivity.data(),
          c == 0 ? 0.0 : clamp, expected[c].data(), &options);
      single_seconds[c] = MPI_Wtime() - start;
      if (code != THARNWICK_SUCCESS) std::fprintf(stderr, "single-process call failed: %d\n", code);
    }
    MPI_Bcast(expected[c].data(), point_count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
  if (rank == 0) {
    std::printf("### distance to a surface: %s %d, %d points, a sphere of %d triangles "
                "(%.2f MB of corners)\n\n",
                shape_name, cells, point_count, sphere.face_count(),
                sphere.face_count() * 72.0 / 1e6);
    std::printf("Single process (tharnwick_distance_to_surface, %d thread%s): %.3f s unclamped, "
                "%.3f s clamped.\n\n",
                threads, threads == 1 ? "" : "s", single_seconds[0], single_seconds[1]);
    std::printf("| clamp | ranks | threads per rank | s per call | speed-up | received MB per "
                "rank (mean / max) | triangles received (max) | bits |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
  }
  int status = 0;
  for (int c = 0; c < 2; ++c) {
    if (selection.clamp >= 0 && c != selection.clamp) continue;
    double one_rank_seconds = 0.0;
    for (int ranks = 1; ranks <= world_ranks; ranks *= 2) {
      if (selection.ranks > 0 && ranks != 1 && ranks != selection.ranks) continue;
      MPI_Comm comm = MPI_COMM_NULL;
      MPI_Comm_split(MPI_COMM_WORLD, rank < ranks ? 0 : MPI_UNDEFINED, rank, &comm);
      if (comm != MPI_COMM_NULL) {
        // This rank's points and faces, each by its block; its faces over
        // the vertices they use.
        std::vector<double> own_points;
        std::vector<int> own_ids;
        for (int i = 0; i < point_count; ++i) {
          const double* p = &points[3 * static_cast<std::size_t>(i)];
          if (block_of(p, 3, ranks, kLower, kUpper) != rank) continue;
          own_points.insert(own_points.end(), p, p + 3);
          own_ids.push_back(i);
        }
        SurfaceMesh own;
        std::vector<int> local(static_cast<std::size_t>(sphere.vertex_count()), -1);
        for (int f = 0; f < sphere.face_count(); ++f) {
          double centre[3] = {0.0, 0.0, 0.0};
          for (int k = 0; k < 3; ++k) {
            for (int d = 0; d < 3; ++d) {
              centre[d] += sphere.vertices[3 * static_cast<std::size_t>(sphere.face(f)[k]) + d] / 3.0;
            }
          }
          if (block_of(centre, 3, ranks, kLower, kUpper) != rank) continue;
          for (int k = 0; k < 3; ++k) {
            const int v = sphere.face(f)[k];
            int& mapped = local[static_cast<std::size_t>(v)];
            if (mapped < 0) {
              mapped = own.vertex_count();
              own.vertices.insert(own.vertices.end(), &sphere.vertices[3 * static_cast<std::size_t>(v)],
                                  &sphere.vertices[3 * static_cast<std::size_t>(v)] + 3);
            }
            own.connectivity.push_back(mapped);
          }
          own.offsets.push_back(static_cast<int>(own.connectivity.size()));
        }
        tharnwick_surface_options options;
        tharnwick_surface_options_init(&options);
        options.thread_count = threads;
        std::vector<double> out(own_ids.size());
        std::vector<double> seconds;
        Traffic last;
        double spent = 0.0;
        int failures = 0;
        for (int call = 0; call < 6 && !(seconds.size() >= 3 && spent > 10.0); ++call) {
          sleeping_barrier(comm);
          traffic = Traffic{};
          traffic.counting = true;
          const double start = MPI_Wtime();
          const int code = tharnwick_distance_to_surface_mpi(
              comm, 3, static_cast<int>(own_ids.size()), own_points.empty() ? nullptr : own_points.data(),
              own.vertex_count(), own.vertices.empty() ? nullptr : own.vertices.data(),
              own.face_count(), own.offsets.data(),
              own.connectivity.empty() ? nullptr : own.connectivity.data(), c == 0 ? 0.0 : clamp,
              out.empty() ? nullptr : out.data(), &options);
          const double local_seconds = MPI_Wtime() - start;
          traffic.counting = false;
          last = traffic;
          failures += code != THARNWICK_SUCCESS;
          double slowest = 0.0;
          MPI_Allreduce(&local_seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, comm);
          spent += slowest;
          if (call == 0 && slowest < 1.0) continue;
          seconds.push_back(slowest);
          if (call == 0) break;
        }
        long long differing = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
          const double want = expected[c][static_cast<std::size_t>(own_ids[i])];
          differing += std::memcmp(&out[i], &want, sizeof want) != 0;
        }
        const double received = last.received_bytes / 1e6;
        double received_sum = 0.0, received_max = 0.0;
        MPI_Allreduce(&received, &received_sum, 1, MPI_DOUBLE, MPI_SUM, comm);
        MPI_Allreduce(&received, &received_max, 1, MPI_DOUBLE, MPI_MAX, comm);
        long long triangles_max = 0, differing_all = 0;
        MPI_Allreduce(&last.primitives, &triangles_max, 1, MPI_LONG_LONG, MPI_MAX, comm);
        MPI_Allreduce(&differing, &differing_all, 1, MPI_LONG_LONG, MPI_SUM, comm);
        int failed_calls = 0;
        MPI_Allreduce(&failures, &failed_calls, 1, MPI_INT, MPI_SUM, comm);
        const double per_call = median(seconds);
        if (ranks == 1) one_rank_seconds = per_call;
        if (rank == 0) {
          std::printf("| %s | %d | %d | %.3f | %.2fx | %.2f / %.2f | %lld | %lld |\n",
                      c == 0 ? "none" : "3 cells", ranks, threads, per_call,
                      one_rank_seconds / per_call, received_sum / ranks, received_max,
                      triangles_max, differing_all);
          std::fflush(stdout);
          if (failed_calls > 0 || differing_all > 0) {
            std::fprintf(stderr, "%d failed calls, %lld points not bit for bit\n", failed_calls,
                         differing_all);
            status = 1;
          }
        }
        MPI_Comm_free(&comm);
      }
      sleeping_barrier(MPI_COMM_WORLD);
    }
  }
  if (rank == 0) std::printf("\n");
  return status;
}

}  // namespace
}  // namespace tharnwick

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  bool quick = false, surface = false;
  double weak_nodes = 0.0;
  int threads = 1, cores = 0;
  std::string shape_name = "tetrahedra";
  int cells = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc) {
      cores = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      tharnwick::selection.partition = argv[++i];
    } else if (std::strcmp(argv[i], "--interface") == 0 && i + 1 < argc) {
      tharnwick::selection.interface = argv[++i];
    } else if (std::strcmp(argv[i], "--unclamped") == 0) {
      tharnwick::selection.clamp = 0;
    } else if (std::strcmp(argv[i], "--clamped") == 0) {
      tharnwick::selection.clamp = 1;
    } else if (std::strcmp(argv[i], "--ranks") == 0 && i + 1 < argc) {
      tharnwick::selection.ranks = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--per-rank") == 0) {
      tharnwick::selection.per_rank = true;
    } else if (std::strcmp(argv[i], "--surface") == 0) {
      surface = true;
    } else if (std::strcmp(argv[i], "--weak") == 0 && i + 1 < argc) {
      weak_nodes = std::atof(argv[++i]);
    } else if (i + 1 < argc && argv[i][0] != '-') {
      shape_name = argv[i];
      cells = std::atoi(argv[++i]);
    } else {
      if (tharnwick::world_rank() == 0) {
        std::fprintf(stderr, "usage: bench_mpi [--quick] [--threads N | --cores N] "
                             "[--only PARTITION] [--interface sphere|droplet] "
                             "[--unclamped | --clamped] [--ranks N] "
                             "[--weak NODES_PER_RANK] [--per-rank] [--surface] [SHAPE CELLS_PER_AXIS]\n");
      }
      MPI_Finalize();
      return 2;
    }
  }
  if (cells == 0) cells = quick ? 20 : 99;
  tharnwick::MeshShape shape;
  if (!tharnwick::parse_mesh_shape(shape_name, &shape) || cells < 1 || threads < 0 || cores < 0) {
    if (tharnwick::world_rank() == 0) {
      std::fprintf(stderr, "unknown mesh %s %d or thread count %d\n", shape_name.c_str(), cells,
                   threads);
    }
    MPI_Finalize();
    return 2;
  }
  const int status =
      surface ? tharnwick::run_surface(shape, shape_name.c_str(), cells, threads, quick)
      : weak_nodes > 0.0
          ? tharnwick::run_weak(shape, shape_name.c_str(), weak_nodes, threads)
          : tharnwick::run(shape, shape_name.c_str(), cells, threads, cores);
  MPI_Finalize();
  return status;
}
