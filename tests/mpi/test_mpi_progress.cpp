// The progress callback of the distributed function: each rank's own
// callback told its fractions up to 1, and a cancel on any rank, at any
// point, agreed by every rank: all return THARNWICK_CANCELLED with the
// cancelling rank's line, none is left waiting, and a later call succeeds.
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

// Holds what one rank's callback saw during one call. The caller's thread id is taken when the
// object is constructed, so construct it on the thread that then makes the call, and use a fresh
// one per call because the fractions and the cancelled flag accumulate.
struct Recorder {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<double> fractions;
  bool off_the_caller = false;
  double cancel_from = 2.0;  // above 1: never
  bool cancelled = false;
  int calls_after_cancel = 0;
};

// Cancelling latches: once a fraction reaches cancel_from, this and each later call return 1. With
// cancel_from at 0.3, fractions 0.0, 0.25, 0.4 return 0, 0, 1.
extern "C" int record_progress(double fraction, void* user_data) {
  Recorder& recorder = *static_cast<Recorder*>(user_data);
  // Counted before the flag can be set below, so the call that cancels is not itself counted, only
  // those that come after it.
  if (recorder.cancelled) ++recorder.calls_after_cancel;
  if (std::this_thread::get_id() != recorder.caller) recorder.off_the_caller = true;
  recorder.fractions.push_back(fraction);
  if (fraction >= recorder.cancel_from) recorder.cancelled = true;
  return recorder.cancelled ? 1 : 0;
}

struct Call {
  std::vector<double> out;
  char message[256] = "";
  // Differs from the codes the tests expect, so a code that was never stored cannot pass for a
  // result.
  int code = -1;
};

// Collective: every rank has to make the same sequence of these calls, or the others wait. A null
// recorder leaves the progress options as options_of set them.
void run_call(const EntryPoint& entry, const MeshPart& part, double max_distance,
              Recorder* recorder, Call* call) {
  call->out.assign(part.mesh.node_phi.size(), 0.0);
  tharnwick_options options = options_of(entry);
  // The options point into *call, which therefore has to outlive the entry point's call.
  options.message = call->message;
  options.message_size = sizeof call->message;
  if (recorder) {
    options.progress = record_progress;
    options.progress_user_data = recorder;
  }
  call->code = entry.call(arguments_of(part.mesh, part.mesh.node_phi.data(), 0.0, max_distance,
                                       call->out.data()),
                          &options);
}

// Enough nodes on every rank for several runs of the node loop.
MeshPart progress_part(PartitionScheme scheme) {
  const int cells = 24;
  LevelsetMeshData whole = make_structured_mesh(MeshShape::hexahedra, cells, -1.0, 1.0);
  assign_level_set(whole, [](double x, double y, double z) { return x * x + y * y + z * z - 0.4; });
  return mesh_part(whole, scheme, world_rank(), world_size(), -1.0, 1.0, 2.0 / cells);
}

TEST(DistributedProgress, EachRanksFractionsRiseToOne) {
  for (PartitionScheme scheme : {PartitionScheme::slabs, PartitionScheme::last_rank_empty}) {
    const MeshPart part = progress_part(scheme);
    for (const EntryPoint& entry : kDistributedEntryPoints) {
      for (double max_distance : {0.0, 0.3}) {
        SCOPED_TRACE(testing::Message() << entry.name << ", scheme " << static_cast<int>(scheme)
                                        << ", max_distance " << max_distance);
        Call without, with;
        run_call(entry, part, max_distance, nullptr, &without);
        Recorder recorder;
        run_call(entry, part, max_distance, &recorder, &with);
        EXPECT_EQ(without.code, THARNWICK_SUCCESS);
        EXPECT_EQ(with.code, THARNWICK_SUCCESS);
        // Exact equality, no tolerance: reporting progress must not change the distances.
        EXPECT_EQ(with.out, without.out);
        EXPECT_FALSE(recorder.off_the_caller);
        const std::vector<double>& f = recorder.fractions;
        EXPECT_GE(f.size(), 2u);
        // EXPECT_GE does not stop the test, and front() and back() need a non-empty vector.
        // Skipping here keeps the ranks in step, since both collective calls of this round are
        // already done.
        if (f.size() < 2) continue;
        EXPECT_EQ(f.front(), 0.0);
        EXPECT_EQ(f.back(), 1.0);
        // Strictly rising, so a fraction reported twice fails too.
        for (std::size_t k = 1; k < f.size(); ++k) EXPECT_GT(f[k], f[k - 1]) << "call " << k;
      }
    }
  }
}

TEST(DistributedProgress, ACancelOnAnyRankAtEveryTenthIsEveryRanks) {
  const MeshPart part = progress_part(PartitionScheme::slabs);
  std::vector<int> cancelling_ranks = {0};
  // On a single rank the last rank is rank 0 again, and its cases would only be repeated.
  if (world_size() > 1) cancelling_ranks.push_back(world_size() - 1);
  for (const EntryPoint& entry : kDistributedEntryPoints) {
    for (double max_distance : {0.0, 0.3}) {
      for (int cancelling : cancelling_ranks) {
        for (int tenth = 0; tenth <= 10; ++tenth) {
          SCOPED_TRACE(testing::Message() << entry.name << ", max_distance " << max_distance
                                          << ", rank " << cancelling << " cancels at " << tenth
                                          << "/10");
          Recorder recorder;
          // The other ranks keep 2.0 and never cancel. Tenth 0 cancels at the first report, 0.0,
          // and tenth 10 only at the last, 1.0, so even that late a cancel has to be honoured.
          if (world_rank() == cancelling) recorder.cancel_from = tenth / 10.0;
          Call call;
          run_call(entry, part, max_distance, &recorder, &call);
          EXPECT_EQ(call.code, THARNWICK_CANCELLED);
          EXPECT_EQ(recorder.cancelled, world_rank() == cancelling);
          EXPECT_EQ(recorder.calls_after_cancel, 0);
          const std::string expected_start =
              "rank " + std::to_string(cancelling) + ": cancelled by the progress callback at ";
          // rfind from position 0 can match only at the start, which makes this a prefix test; the
          // text after it varies with the point of the cancel.
          EXPECT_EQ(std::string(call.message).rfind(expected_start, 0), 0u) << call.message;
        }
      }
    }
  }
  // Nothing of a cancelled call stays behind.
  Recorder recorder;
  Call call;
  run_call(kDistributedTwoThreads, part, 0.0, &recorder, &call);
  EXPECT_EQ(call.code, THARNWICK_SUCCESS);
}

TEST(DistributedProgress, TheLowestCancellingRanksLineGoesToAll) {
  // Every rank cancels, each at its own point: every rank returns code 6
  // with the line of the lowest rank among those that cancelled at the
  // step where the call stopped.
  const MeshPart part = progress_part(PartitionScheme::slabs);
  Recorder recorder;
  // With four ranks, 1 and 3 cancel at 0.0 and the call stops before 0 and 2 reach 0.5, so the
  // line is rank 1's although rank 0 is lower. A single rank cancels at 0.5 or just above, so its
  // expected text names no percentage.
  recorder.cancel_from = world_rank() % 2 == 0 ? 0.5 : 0.0;
  Call call;
  run_call(kDistributedOneThread, part, 0.0, &recorder, &call);
  EXPECT_EQ(call.code, THARNWICK_CANCELLED);
  const std::string expected = world_size() > 1 ? "rank 1: cancelled by the progress callback at "
                                                    "0.0% of the call, before the checks"
                                                : "rank 0: cancelled by the progress callback at ";
  EXPECT_EQ(std::string(call.message).rfind(expected, 0), 0u) << call.message;
}

}  // namespace
}  // namespace tharnwick
