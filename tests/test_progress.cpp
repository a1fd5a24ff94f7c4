// The progress callback of the fast function: the fractions it is told, on
// the caller's thread, rising to 1; a cancel at any point stops the call with
// code 6 and its line, and the callback is never called again.
#include "entry_point_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

// What a callback saw, and the fraction from which it cancels (above 1:
// never).
struct Recorder {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<double> fractions;
  bool off_the_caller = false;
  double cancel_from = 2.0;
  int calls_after_cancel = 0;
  bool cancelled = false;
};

extern "C" int record_progress(double fraction, void* user_data) {
  Recorder& recorder = *static_cast<Recorder*>(user_data);
  if (recorder.cancelled) ++recorder.calls_after_cancel;
  if (std::this_thread::get_id() != recorder.caller) recorder.off_the_caller = true;
  recorder.fractions.push_back(fraction);
  if (fraction >= recorder.cancel_from) recorder.cancelled = true;
  return recorder.cancelled ? 1 : 0;
}

// A 2-D mesh of about 160 runs of nodes, a 3-D one of about 30: the node
// loop is told of many runs.
LevelsetMeshData progress_mesh(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.3);
  });
  return mesh;
}

struct Mesh {
  const char* name;
  MeshShape shape;
  int cells;
};
const Mesh kMeshes[] = {{"triangles", MeshShape::triangles, 400},
                        {"hexahedra", MeshShape::hexahedra, 30}};

struct Call {
  std::vector<double> out;
  std::vector<double> closest;
  char message[256] = "";
  int code = -1;
};

// The fast function on mesh with the entry's threads, the recorder's
// callback (or none) and, with_outputs, closest points.
void run_call(const EntryPoint& entry, const LevelsetMeshData& mesh, double max_distance,
              Recorder* recorder, bool with_outputs, Call* call) {
  const std::size_t nodes = mesh.node_phi.size();
  call->out.assign(nodes, std::numeric_limits<double>::quiet_NaN());
  call->closest.assign(with_outputs ? 3 * nodes : 0, 0.0);
  tharnwick_options options = options_of(entry);
  options.message = call->message;
  options.message_size = sizeof call->message;
  if (with_outputs) options.closest_points = call->closest.data();
  if (recorder) {
    options.progress = record_progress;
    options.progress_user_data = recorder;
  }
  call->code = entry.call(
      arguments_of(mesh, mesh.node_phi.data(), 0.0, max_distance, call->out.data()), &options);
}

TEST(Progress, FractionsRiseToOneOnTheCallersThread) {
  for (const Mesh& m : kMeshes) {
    const LevelsetMeshData mesh = progress_mesh(m.shape, m.cells);
    for (const EntryPoint& entry : kFastEntryPoints) {
      for (double max_distance : {0.0, 0.1}) {
        SCOPED_TRACE(testing::Message() << m.name << ", " << entry.name << ", max_distance "
                                        << max_distance);
        Call without, with;
        run_call(entry, mesh, max_distance, nullptr, false, &without);
        Recorder recorder;
        run_call(entry, mesh, max_distance, &recorder, false, &with);
        ASSERT_EQ(without.code, THARNWICK_SUCCESS);
        ASSERT_EQ(with.code, THARNWICK_SUCCESS);
        EXPECT_EQ(std::memcmp(with.out.data(), without.out.data(),
                              with.out.size() * sizeof(double)),
                  0)
            << "the callback changed the results";
        EXPECT_FALSE(recorder.off_the_caller);
        const std::vector<double>& f = recorder.fractions;
        ASSERT_GE(f.size(), 2u);
        EXPECT_EQ(f.front(), 0.0);
        EXPECT_EQ(f.back(), 1.0);
        double largest_step = 0.0;
        for (std::size_t k = 1; k < f.size(); ++k) {
          ASSERT_GT(f[k], f[k - 1]) << "call " << k;  // rises, never told twice
          largest_step = std::max(largest_step, f[k] - f[k - 1]);
        }
        EXPECT_LE(f.size(), 1024u + 8u) << "told more often than a thousand times";
        // On one thread the node loop tells every run of its 1024 nodes; the
        // largest step is then a stage's share (the checks'). Unclamped it
        // searches every node; clamped, only the nodes near the interface.
        if (entry.thread_count == 1 && max_distance == 0.0) {
          EXPECT_GE(f.size(), mesh.node_phi.size() / 1024);
          EXPECT_LE(largest_step, 0.05 + 1e-12);
        }
      }
    }
  }
}

TEST(Progress, ACancelAtEveryTenthStopsTheCall) {
  const LevelsetMeshData mesh = progress_mesh(MeshShape::triangles, 400);
  const std::size_t nodes = mesh.node_phi.size();
  for (const EntryPoint& entry : kFastEntryPoints) {
    for (bool with_outputs : {false, true}) {
      for (int tenth = 0; tenth <= 10; ++tenth) {
        SCOPED_TRACE(testing::Message() << entry.name << ", cancel at " << tenth
                                        << "/10, outputs " << with_outputs);
        Recorder recorder;
        recorder.cancel_from = tenth / 10.0;
        Call call;
        run_call(entry, mesh, 0.0, &recorder, with_outputs, &call);
        EXPECT_EQ(call.code, THARNWICK_CANCELLED);
        EXPECT_TRUE(recorder.cancelled);
        EXPECT_EQ(recorder.calls_after_cancel, 0);
        EXPECT_EQ(std::string(call.message).rfind("cancelled by the progress callback at ", 0),
                  0u)
            << call.message;
        // On one thread the node loop stops at the run it is in: nodes
        // after it are never written (out starts as NaN).
        if (entry.thread_count == 1 && tenth < 10) {
          std::size_t written = 0;
          for (double d : call.out) written += !std::isnan(d);
          EXPECT_LT(written, nodes);
        }
      }
    }
  }
}

TEST(Progress, ACancelBeforeTheChecksComesFirst) {
  // Fraction 0 is told before the checks: a callback that cancels at once
  // gets code 6 even for input the checks would refuse.
  LevelsetMeshData mesh = progress_mesh(MeshShape::triangles, 4);
  mesh.node_phi[3] = std::numeric_limits<double>::quiet_NaN();
  Recorder recorder;
  recorder.cancel_from = 0.0;
  Call call;
  run_call(kFastOneThread, mesh, 0.0, &recorder, false, &call);
  EXPECT_EQ(call.code, THARNWICK_CANCELLED);
  EXPECT_STREQ(call.message, "cancelled by the progress callback at 0.0% of the call, before the checks");
  // And without a cancel, the checks' code and line.
  Recorder patient;
  run_call(kFastOneThread, mesh, 0.0, &patient, false, &call);
  EXPECT_EQ(call.code, THARNWICK_INVALID_INPUT);
  EXPECT_EQ(patient.fractions, std::vector<double>{0.0});
}

// Throws from fraction 1/2 on; counts the calls after it threw.
extern "C++" int throw_at_half(double fraction, void* user_data) {
  Recorder& recorder = *static_cast<Recorder*>(user_data);
  if (recorder.cancelled) ++recorder.calls_after_cancel;
  recorder.fractions.push_back(fraction);
  if (fraction < 0.5) return 0;
  recorder.cancelled = true;
  throw std::runtime_error("a callback that breaks its contract");
}

TEST(Progress, AThrowingCallbackCancels) {
  const LevelsetMeshData mesh = progress_mesh(MeshShape::triangles, 100);
  for (const EntryPoint& entry : kFastEntryPoints) {
    SCOPED_TRACE(entry.name);
    std::vector<double> out(mesh.node_phi.size());
    char message[128] = "";
    Recorder recorder;
    tharnwick_options options = options_of(entry);
    options.message = message;
    options.message_size = sizeof message;
    options.progress = throw_at_half;
    options.progress_user_data = &recorder;
    EXPECT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()), &options),
              THARNWICK_CANCELLED);
    EXPECT_EQ(std::string(message).rfind("cancelled by the progress callback at ", 0), 0u)
        << message;
    EXPECT_TRUE(recorder.cancelled);
    EXPECT_EQ(recorder.calls_after_cancel, 0);
  }
}

TEST(Progress, ARecordFromBeforeTheCallbackHasNone) {
  // A caller built against the 80-byte record: what lies beyond it is not
  // the caller's, and is never read as a callback.
  const LevelsetMeshData mesh = progress_mesh(MeshShape::triangles, 16);
  std::vector<double> out(mesh.node_phi.size());
  Recorder recorder;
  tharnwick_options options = options_with_threads(1);
  options.progress = record_progress;
  options.progress_user_data = &recorder;
  options.struct_size = offsetof(tharnwick_options, progress);
  EXPECT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()), &options),
            THARNWICK_SUCCESS);
  EXPECT_TRUE(recorder.fractions.empty());
}

}  // namespace
}  // namespace tharnwick
