// The volumes' sums are exact integers, so adding them over the ranks in
// any order gives every rank, and every partition, the same bits; the
// search then takes the same steps everywhere. The crossed nodes travel as
// coordinates, which shared nodes have alike on every rank (the results
// depend on that already), in the agreed unit.
#include "mass_keeping_mpi.h"

#include "reinit/call_message.h"
#include "reinit/pipeline.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

bool sum_over_ranks(void* context, VolumeSum* sum) {
  MPI_Comm comm = *static_cast<MPI_Comm*>(context);
  std::int64_t high = sum->high;
  std::uint64_t low = sum->low;
  if (MPI_Allreduce(&sum->high, &high, 1, MPI_INT64_T, MPI_SUM, comm) != MPI_SUCCESS) return false;
  if (MPI_Allreduce(&sum->low, &low, 1, MPI_UINT64_T, MPI_SUM, comm) != MPI_SUCCESS) return false;
  sum->high = high;
  sum->low = low;
  return true;
}

bool max_over_ranks(void* context, double* value) {
  MPI_Comm comm = *static_cast<MPI_Comm*>(context);
  double most = *value;
  if (MPI_Allreduce(value, &most, 1, MPI_DOUBLE, MPI_MAX, comm) != MPI_SUCCESS) return false;
  *value = most;
  return true;
}

struct PointBits {
  std::uint64_t bits[3];
  bool operator==(const PointBits& other) const {
    return bits[0] == other.bits[0] && bits[1] == other.bits[1] && bits[2] == other.bits[2];
  }
};

struct PointHash {
  std::size_t operator()(const PointBits& p) const {
    std::uint64_t h = p.bits[0] * 0x9E3779B97F4A7C15ull;
    h ^= p.bits[1] + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= p.bits[2] + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

PointBits bits_of(const double* x) {
  PointBits p;
  std::memcpy(p.bits, x, sizeof p.bits);
  return p;
}

// Adds to kept every node of the part at the coordinates of a node that
// some rank keeps. Returns 0, 5 (out of memory, explained) or
// kVolumeAgreementFailed.
int share_kept_nodes(MPI_Comm comm, const ReinitCall& part, const UnitSizedMesh& unit,
                     KeptValues* kept) {
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kVolumeAgreementFailed;
  std::vector<double> own, all;
  std::vector<int> counts(static_cast<std::size_t>(rank_count)), starts(counts.size());
  int code = THARNWICK_SUCCESS;
  try {
    own.reserve(3 * kept->nodes.size());
    for (int node : kept->nodes) {
      const double* x = unit.node_coords + 3 * static_cast<std::size_t>(node);
      own.insert(own.end(), x, x + 3);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  // A count past an int, or memory, fails on one rank: every rank learns.
  const int own_count = code == THARNWICK_SUCCESS && own.size() <= 0x7fffffff
                            ? static_cast<int>(own.size())
                            : -1;
  if (MPI_Allgather(&own_count, 1, MPI_INT, counts.data(), 1, MPI_INT, comm) != MPI_SUCCESS) {
    return kVolumeAgreementFailed;
  }
  std::int64_t total = 0;
  bool refused = false;
  for (int r = 0; r < rank_count; ++r) {
    refused = refused || counts[r] < 0;
    starts[r] = static_cast<int>(std::min<std::int64_t>(total, 0x7fffffff));
    total += std::max(counts[r], 0);
  }
  if (refused || total > 0x7fffffff) {
    write_message(part.message, "out of memory while sharing the crossed elements' nodes");
    return THARNWICK_STAGE_FAILURE;
  }
  try {
    all.resize(static_cast<std::size_t>(total));
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  int failed = code != THARNWICK_SUCCESS, any_failed = 0;
  if (MPI_Allreduce(&failed, &any_failed, 1, MPI_INT, MPI_MAX, comm) != MPI_SUCCESS) {
    return kVolumeAgreementFailed;
  }
  if (any_failed) {
    write_message(part.message, "out of memory while sharing the crossed elements' nodes");
    return THARNWICK_STAGE_FAILURE;
  }
  if (MPI_Allgatherv(own.data(), own_count, MPI_DOUBLE, all.data(), counts.data(),
                     starts.data(), MPI_DOUBLE, comm) != MPI_SUCCESS) {
    return kVolumeAgreementFailed;
  }
  return run_stage(part.message, "sharing the crossed elements' nodes", nullptr, [&] {
    std::unordered_set<PointBits, PointHash> points;
    points.reserve(all.size() / 3);
    for (std::size_t k = 0; k + 2 < all.size(); k += 3) points.insert(bits_of(&all[k]));
    std::vector<unsigned char> is_kept(static_cast<std::size_t>(part.node_count), 0);
    for (int node : kept->nodes) is_kept[static_cast<std::size_t>(node)] = 1;
    KeptValues shared;
    for (int node = 0; node < part.node_count; ++node) {
      const bool keep =
          is_kept[static_cast<std::size_t>(node)] ||
          points.count(bits_of(unit.node_coords + 3 * static_cast<std::size_t>(node))) > 0;
      if (!keep) continue;
      shared.nodes.push_back(node);
      shared.values.push_back(part.node_phi[node] - part.iso_value);
    }
    *kept = std::move(shared);
    return THARNWICK_SUCCESS;
  });
}

}  // namespace

int keep_before_distances_mpi(MPI_Comm comm, const ReinitCall& part, const UnitSizedMesh& unit,
                              MassKeeping* keeping) {
  VolumeAgreement agreement{&comm, sum_over_ranks, max_over_ranks};
  if (part.keep_interface) {
    int code = keep_before_distances(part, unit, agreement, keeping);
    // Every rank shares, a failed one with nothing, so that none waits.
    if (code != THARNWICK_SUCCESS) keeping->kept = KeptValues{};
    const int shared = share_kept_nodes(comm, part, unit, &keeping->kept);
    if (shared == kVolumeAgreementFailed) return shared;
    return code != THARNWICK_SUCCESS ? code : shared;
  }
  return keep_before_distances(part, unit, agreement, keeping);
}

int keep_after_distances_mpi(MPI_Comm comm, const ReinitCall& part, const UnitSizedMesh& unit,
                             const MassKeeping& keeping) {
  VolumeAgreement agreement{&comm, sum_over_ranks, max_over_ranks};
  return keep_after_distances(part, unit, agreement, keeping);
}

}  // namespace tharnwick
