// Scaling benchmark of the distributed entry point: the same mesh split over
// 1, 2, 4, 8, ... ranks, clamped and unclamped, partitioned by slabs and by a
// scattered hash. Prints one Markdown table.
//
//   mpiexec -n 8 bench_mpi [--quick] [--threads N | --cores N] [SHAPE CELLS_PER_AXIS]
//
// The rank counts are the powers of two up to the number of ranks started;
// the ranks beyond a count wait while it runs. Default mesh: tetrahedra, 99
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
// the whole mesh, over the mesh size.
#include "mesh_partition.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick_mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Traffic of the calls in progress; only counted while counting is set, so
// the benchmark's own operations stay out.
struct Traffic {
  bool counting = false;
  double received_bytes = 0.0;
  double sent_bytes = 0.0;
  long long pieces = 0;  // elements received by the piece exchanges, own ones included
};
Traffic traffic;

int type_size(MPI_Datatype type) {
  int size = 0;
  PMPI_Type_size(type, &size);
  return size;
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
    traffic.received_bytes += bytes;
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
  traffic.received_bytes += static_cast<double>(recvcount) * type_size(recvtype) * (size - 1);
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
    for (int r = 0; r < size; ++r) {
      traffic.pieces += recvcounts[r];
      if (r != rank) traffic.received_bytes += static_cast<double>(recvcounts[r]) * element;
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
    for (int r = 0; r < size; ++r) {
      traffic.pieces += recvcounts[r];
      if (r == rank) continue;
      traffic.received_bytes += static_cast<double>(recvcounts[r]) * received;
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Row {
  const char* partition;
  bool clamped;
  int ranks;
  int threads;
  double seconds;
  double received_mean_mb, received_max_mb, sent_mean_mb, sent_max_mb;
  long long pieces_max;
  double difference;
  int failed_calls;
};

// One configuration on the ranks of comm (the others wait). Returns the row
// on every rank of comm.
Row measure(MPI_Comm comm, const LevelsetMeshData& whole, int cells, PartitionScheme scheme,
            double max_distance, int threads, const std::vector<double>& expected) {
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

  std::vector<double> seconds;
  Traffic last;
  double spent = 0.0;
  int failures = 0;
  // Up to 5 calls, stopping after 3 once 10 s are spent; the first is
  // dropped when it is short (warming caches and MPI's connections).
  for (int call = 0; call < 6 && !(seconds.size() >= 3 && spent > 10.0); ++call) {
    MPI_Barrier(comm);
    traffic = Traffic{};
    traffic.counting = true;
    const double start = MPI_Wtime();
    const int code = tharnwick_reinitialize_signed_distance_mpi(
        comm, m.dimension, node_count_of(m), m.node_coords.data(), element_count_of(m),
        m.element_types.data(), m.element_offsets.data(), m.element_connectivity.data(),
        m.node_phi.data(), 0.0, max_distance, out.data(), &options);
    const double local = MPI_Wtime() - start;
    traffic.counting = false;
    last = traffic;
    failures += code != THARNWICK_SUCCESS;
    double slowest = 0.0;
    MPI_Allreduce(&local, &slowest, 1, MPI_DOUBLE, MPI_MAX, comm);
    spent += slowest;
    if (call == 0 && slowest < 1.0) continue;
    seconds.push_back(slowest);
    if (call == 0) break;  // one long call is enough
  }

  double difference = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    difference = std::max(difference, std::abs(out[i] - expected[part.global_nodes[i]]));
  }
  difference /= kUpper - kLower;
  double local_values[3] = {last.received_bytes / 1e6, last.sent_bytes / 1e6, difference};
  double sums[3], maxima[3];
  MPI_Allreduce(local_values, sums, 3, MPI_DOUBLE, MPI_SUM, comm);
  MPI_Allreduce(local_values, maxima, 3, MPI_DOUBLE, MPI_MAX, comm);
  long long pieces_max = 0;
  MPI_Allreduce(&last.pieces, &pieces_max, 1, MPI_LONG_LONG, MPI_MAX, comm);
  int failed_calls = 0;
  MPI_Allreduce(&failures, &failed_calls, 1, MPI_INT, MPI_SUM, comm);

  return Row{partition_scheme_name(scheme), max_distance > 0.0, ranks, threads, median(seconds),
             sums[0] / ranks, maxima[0], sums[1] / ranks, maxima[1], pieces_max, maxima[2],
             failed_calls};
}

void print_row(const Row& row, double one_rank_seconds) {
  std::printf("| %s | %s | %d | %d | %.3f | %.2fx | %.2f / %.2f | %.2f / %.2f | %lld | %.1e |\n",
              row.partition, row.clamped ? "3 cells" : "none", row.ranks, row.threads, row.seconds,
              one_rank_seconds / row.seconds, row.received_mean_mb, row.received_max_mb,
              row.sent_mean_mb, row.sent_max_mb, row.pieces_max, row.difference);
  std::fflush(stdout);
}

// Returns 1 on rank 0 when a call failed or a result is farther from the
// single-process one than rounding, so that the smoke test fails too.
int run(MeshShape shape, const char* shape_name, int cells, int threads, int cores) {
  auto threads_per_rank = [&](int ranks) { return cores > 0 ? std::max(1, cores / ranks) : threads; };
  const int rank = world_rank();
  int world_ranks = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &world_ranks);

  LevelsetMeshData whole = make_structured_mesh(shape, cells, kLower, kUpper);
  assign_level_set(whole, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  const int nodes = node_count_of(whole);
  const double clamp = 3.0 * (kUpper - kLower) / cells;

  // The single-process results, on rank 0 with every thread, for all.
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
  MPI_Bcast(unclamped.data(), nodes, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(clamped.data(), nodes, MPI_DOUBLE, 0, MPI_COMM_WORLD);

  if (rank == 0) {
    std::printf("### %s, %d nodes, %d elements\n\n", shape_name, nodes, element_count_of(whole));
    std::printf("Single process (tharnwick_reinitialize_signed_distance_ex, %d thread%s): "
                "%.3f s unclamped, %.3f s clamped.\n\n",
                threads_per_rank(1), threads_per_rank(1) == 1 ? "" : "s", single_seconds[0],
                single_seconds[1]);
    std::printf("| partition | clamp | ranks | threads per rank | s per call | speed-up | "
                "received MB per rank "
                "(mean / max) | sent MB per rank (mean / max) | pieces per rank (max) | "
                "max diff |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
  }
  int status = 0;
  for (PartitionScheme scheme : {PartitionScheme::slabs, PartitionScheme::scattered}) {
    for (bool with_clamp : {false, true}) {
      double one_rank_seconds = 0.0;
      for (int ranks = 1; ranks <= world_ranks; ranks *= 2) {
        MPI_Comm comm = MPI_COMM_NULL;
        MPI_Comm_split(MPI_COMM_WORLD, rank < ranks ? 0 : MPI_UNDEFINED, rank, &comm);
        if (comm != MPI_COMM_NULL) {
          const Row row = measure(comm, whole, cells, scheme, with_clamp ? clamp : 0.0,
                                  threads_per_rank(ranks), with_clamp ? clamped : unclamped);
          if (ranks == 1) one_rank_seconds = row.seconds;
          if (rank == 0) print_row(row, one_rank_seconds);
          if (rank == 0 && (row.failed_calls > 0 || !(row.difference <= 1e-12))) {
            std::fprintf(stderr, "%d failed calls, max diff %g\n", row.failed_calls,
                         row.difference);
            status = 1;
          }
          MPI_Comm_free(&comm);
        }
        MPI_Barrier(MPI_COMM_WORLD);
      }
    }
  }
  if (rank == 0) std::printf("\n");
  return status;
}

}  // namespace
}  // namespace tharnwick

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  bool quick = false;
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
    } else if (i + 1 < argc && argv[i][0] != '-') {
      shape_name = argv[i];
      cells = std::atoi(argv[++i]);
    } else {
      if (tharnwick::world_rank() == 0) {
        std::fprintf(stderr, "usage: bench_mpi [--quick] [--threads N | --cores N] "
                             "[SHAPE CELLS_PER_AXIS]\n");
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
  const int status = tharnwick::run(shape, shape_name.c_str(), cells, threads, cores);
  MPI_Finalize();
  return status;
}
