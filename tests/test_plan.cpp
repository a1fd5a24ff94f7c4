// Plans against the fast function: every step of a plan gives the fast
// call's code, message and outputs bit for bit, over sequences of level sets
// that flip signs anywhere, change the iso value, lose the interface and
// find it again, put nodes exactly on the iso value and move the mesh; a
// failed step leaves the plan usable; and the crossed elements found from
// the signs that changed are those of a full scan.
#include "entry_point_calls.h"
#include "plan_calls.h"
#include "reinit/crossed_element_scan.h"
#include "reinit/node_incidence.h"
#include "reinit/plan_crossed_elements.h"
#include "reinit/plan_pipeline.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

tharnwick_plan* make_plan_of(const LevelsetMeshData& mesh, const std::vector<double>& coords,
                             int thread_count) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = thread_count;
  tharnwick_plan* plan = nullptr;
  const int code = tharnwick_plan_create(
      mesh.dimension, node_count_of(mesh), coords.data(), element_count_of(mesh),
      mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
      &options, &plan);
  EXPECT_EQ(code, THARNWICK_SUCCESS);
  return plan;
}

// One step of a sequence: the level set, the iso value and the clamp.
struct Step {
  std::vector<double> phi;
  double iso_value;
  double max_distance;
};

double sphere(const std::vector<double>& coords, std::size_t i, const double centre[3],
              double radius) {
  const double dx = coords[3 * i] - centre[0], dy = coords[3 * i + 1] - centre[1],
               dz = coords[3 * i + 2] - centre[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
}

// A sequence that moves a sphere, flips the signs of nodes anywhere, changes
// the iso value, puts nodes exactly on it, loses the interface (every value
// above, then every value below) and finds it again, clamped and not.
std::vector<Step> step_sequence(const std::vector<double>& coords, unsigned seed) {
  const std::size_t nodes = coords.size() / 3;
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> any_node(0, nodes - 1);
  std::vector<Step> steps;
  for (int k = 0; k < 14; ++k) {
    const double centre[3] = {0.03 * k - 0.2, 0.1 - 0.02 * k, 0.01 * k};
    Step step;
    step.iso_value = (k % 5 == 3) ? 0.07 : (k % 5 == 4 ? -0.04 : 0.0);
    step.max_distance = (k % 3 == 0) ? 0.0 : (k % 3 == 1 ? 0.3 : 0.08);
    step.phi.resize(nodes);
    for (std::size_t i = 0; i < nodes; ++i) step.phi[i] = sphere(coords, i, centre, 0.55);
    if (k % 4 == 1) {  // signs flipped at a few nodes anywhere
      for (int f = 0; f < 6; ++f) {
        const std::size_t i = any_node(random);
        step.phi[i] = 2.0 * step.iso_value - step.phi[i];
      }
    }
    if (k % 4 == 2) {  // nodes exactly at the iso value
      for (int f = 0; f < 25; ++f) step.phi[any_node(random)] = step.iso_value;
    }
    if (k == 6) {  // no node below the iso value: no interface
      for (double& v : step.phi) v = std::fabs(v) + 1.0;
    }
    if (k == 7) {  // every node below it
      for (double& v : step.phi) v = -std::fabs(v) - 1.0;
    }
    if (k == 10) {  // every node flipped
      for (double& v : step.phi) v = 2.0 * step.iso_value - v;
    }
    steps.push_back(step);
    if (k == 8) steps.push_back(step);  // the same level set twice
  }
  return steps;
}

struct ShapeCase {
  MeshShape shape;
  int cells;
};

const ShapeCase kShapes[] = {
    {MeshShape::triangles, 24},  {MeshShape::quadrilaterals, 24}, {MeshShape::tetrahedra, 7},
    {MeshShape::wedges, 7},      {MeshShape::hexahedra, 8},       {MeshShape::mixed, 7},
    {MeshShape::pyramids, 6},    {MeshShape::hybrid, 6},
};

// Steps through the sequence on a plan and beside it the fast function,
// every output compared, with an update of the coordinates halfway.
void expect_plan_matches_fast_calls(const LevelsetMeshData& mesh, int thread_count,
                                    bool with_outputs, unsigned seed) {
  std::vector<double> coords = mesh.node_coords;
  tharnwick_plan* plan = make_plan_of(mesh, coords, thread_count);
  ASSERT_NE(plan, nullptr);
  std::vector<Step> steps = step_sequence(coords, seed);
  std::vector<int> codes;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    if (s == steps.size() / 2) {
      // The mesh moves: every node a little, by a smooth map.
      for (std::size_t i = 0; i < coords.size(); i += 3) {
        coords[i] += 0.02 * std::sin(3.0 * coords[i + 1]);
        coords[i + 1] += 0.015 * std::cos(2.0 * coords[i]);
      }
      tharnwick_options options;
      tharnwick_options_init(&options);
      options.thread_count = thread_count;
      ASSERT_EQ(tharnwick_plan_update_coords(plan, coords.data(), &options), THARNWICK_SUCCESS);
    }
    const Step& step = steps[s];
    const CallResults expected = fast_call_results(mesh, coords, step.phi, step.iso_value,
                                                   step.max_distance, thread_count, with_outputs);
    const CallResults got = plan_step_results(plan, coords, step.phi, step.iso_value,
                                              step.max_distance, thread_count, with_outputs);
    ASSERT_EQ(first_difference(expected, got), "");
    codes.push_back(got.code);
  }
  tharnwick_plan_destroy(plan);
  // The sequence reached both answers it is made for.
  EXPECT_TRUE(std::count(codes.begin(), codes.end(), THARNWICK_EMPTY_LEVEL_SET) >= 2);
  EXPECT_TRUE(std::count(codes.begin(), codes.end(), THARNWICK_SUCCESS) >= 10);
}

TEST(Plan, StepsMatchTheFastFunctionOnEveryElementType) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(mesh_shape_name(c.shape));
    const LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    expect_plan_matches_fast_calls(mesh, 1, /*with_outputs=*/true, 7);
    expect_plan_matches_fast_calls(mesh, 3, /*with_outputs=*/false, 8);
  }
}

// Meshes whose interface is large enough that a step's tree is built along
// the curve on threads, with nodes above its subtrees: the sequence's
// steps, with every output (the nearest element, the closest point, fields)
// and nodes exactly at the iso value, where pieces of one element meet in
// the same points and tie.
TEST(Plan, StepsMatchTheFastFunctionOnLargerInterfaces) {
  const struct {
    MeshShape shape;
    int cells;
    int thread_count;
  } cases[] = {{MeshShape::tetrahedra, 36, 4}, {MeshShape::hexahedra, 40, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(mesh_shape_name(c.shape));
    const LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    expect_plan_matches_fast_calls(mesh, c.thread_count, /*with_outputs=*/true, 9);
  }
}

// The options that keep the interface or the volume act on a plan's steps as
// on the fast function's calls, bit for bit.
TEST(Plan, StepsKeepTheInterfaceOrTheVolumeAsTheFastFunctionDoes) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(mesh_shape_name(c.shape));
    const LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    const std::vector<double>& coords = mesh.node_coords;
    tharnwick_plan* plan = make_plan_of(mesh, coords, 2);
    ASSERT_NE(plan, nullptr);
    const std::vector<Step> steps = step_sequence(coords, 11);
    int kept = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
      for (const bool keep_volume : {false, true}) {
        SCOPED_TRACE("step " + std::to_string(s) + (keep_volume ? ", volume" : ", interface"));
        const Step& step = steps[s];
        OutputBuffers fast(coords, step.phi), planned(coords, step.phi);
        tharnwick_options fast_options = fast.options(2, false);
        tharnwick_options plan_options = planned.options(2, false);
        fast_options.keep_interface = plan_options.keep_interface = keep_volume ? 0 : 1;
        fast_options.keep_volume = plan_options.keep_volume = keep_volume ? 1 : 0;
        const int fast_code = tharnwick_reinitialize_signed_distance_ex(
            mesh.dimension, node_count_of(mesh), coords.data(), element_count_of(mesh),
            mesh.element_types.data(), mesh.element_offsets.data(),
            mesh.element_connectivity.data(), step.phi.data(), step.iso_value, step.max_distance,
            fast.distances.data(), &fast_options);
        const int plan_code = tharnwick_plan_reinitialize(plan, step.phi.data(), step.iso_value,
                                                          step.max_distance,
                                                          planned.distances.data(), &plan_options);
        ASSERT_EQ(first_difference(fast.results(fast_code, false),
                                   planned.results(plan_code, false)),
                  "");
        if (plan_code == THARNWICK_SUCCESS) ++kept;
      }
    }
    tharnwick_plan_destroy(plan);
    EXPECT_GE(kept, 10);
  }
}

// Nodes numbered at random, a mesh far from the origin, and magnitudes that
// the fast function brings to unit size (coordinates and level set alike).
TEST(Plan, StepsMatchOnShuffledTranslatedAndExtremeMeshes) {
  const LevelsetMeshData base = make_structured_mesh(MeshShape::tetrahedra, 8, -1.0, 1.0);
  const int nodes = node_count_of(base);
  std::vector<int> old_of_new(static_cast<std::size_t>(nodes));
  for (int i = 0; i < nodes; ++i) old_of_new[static_cast<std::size_t>(i)] = i;
  std::mt19937 random(3);
  std::shuffle(old_of_new.begin(), old_of_new.end(), random);
  LevelsetMeshData shuffled = base;
  std::vector<int> new_of_old(old_of_new.size());
  for (std::size_t i = 0; i < old_of_new.size(); ++i) {
    new_of_old[static_cast<std::size_t>(old_of_new[i])] = static_cast<int>(i);
    for (int d = 0; d < 3; ++d) {
      shuffled.node_coords[3 * i + d] =
          base.node_coords[3 * static_cast<std::size_t>(old_of_new[i]) + d];
    }
  }
  for (int& node : shuffled.element_connectivity) node = new_of_old[static_cast<std::size_t>(node)];
  SCOPED_TRACE("shuffled");
  expect_plan_matches_fast_calls(shuffled, 2, true, 11);

  for (double offset : {1e6, -3e9}) {
    LevelsetMeshData moved = base;
    for (double& x : moved.node_coords) x += offset;
    // The sequence's spheres are about the origin: the level set is made on
    // the mesh before the move.
    std::vector<Step> steps = step_sequence(base.node_coords, 5);
    tharnwick_plan* plan = make_plan_of(moved, moved.node_coords, 2);
    for (const Step& step : steps) {
      ASSERT_EQ(first_difference(fast_call_results(moved, moved.node_coords, step.phi,
                                                   step.iso_value, step.max_distance, 2, true),
                                 plan_step_results(plan, moved.node_coords, step.phi,
                                                   step.iso_value, step.max_distance, 2, true)),
                "")
          << "offset " << offset;
    }
    tharnwick_plan_destroy(plan);
  }

  for (double scale : {0x1p90, 0x1p-80}) {
    LevelsetMeshData scaled = base;
    for (double& x : scaled.node_coords) x *= scale;
    std::vector<Step> steps = step_sequence(base.node_coords, 9);
    tharnwick_plan* plan = make_plan_of(scaled, scaled.node_coords, 2);
    for (Step& step : steps) {
      for (double& v : step.phi) v *= 0x1p-100;  // a level set of tiny magnitude too
      step.iso_value *= 0x1p-100;
      step.max_distance *= scale;
      ASSERT_EQ(first_difference(fast_call_results(scaled, scaled.node_coords, step.phi,
                                                   step.iso_value, step.max_distance, 2, true),
                                 plan_step_results(plan, scaled.node_coords, step.phi,
                                                   step.iso_value, step.max_distance, 2, true)),
                "")
          << "scale " << scale;
    }
    tharnwick_plan_destroy(plan);
  }
}

TEST(Plan, AFailedStepLeavesThePlanUsable) {
  const LevelsetMeshData mesh = make_structured_mesh(MeshShape::hexahedra, 6, -1.0, 1.0);
  const std::vector<double>& coords = mesh.node_coords;
  tharnwick_plan* plan = make_plan_of(mesh, coords, 2);
  const std::vector<Step> steps = step_sequence(coords, 1);
  struct Fault {
    const char* name;
    void (*spoil)(std::vector<double>* phi, double* iso, double* clamp);
  };
  const Fault faults[] = {
      {"NaN at one node", [](std::vector<double>* phi, double*, double*) { (*phi)[17] = kNaN; }},
      {"infinity at the last node",
       [](std::vector<double>* phi, double*, double*) { phi->back() = -INFINITY; }},
      {"iso value NaN", [](std::vector<double>*, double* iso, double*) { *iso = kNaN; }},
      {"clamp infinite", [](std::vector<double>*, double*, double* clamp) { *clamp = INFINITY; }},
  };
  for (std::size_t s = 0; s + 1 < steps.size(); ++s) {
    const Fault& fault = faults[s % 4];
    SCOPED_TRACE(std::string(fault.name) + ", step " + std::to_string(s));
    // The faulty step, then the next good one.
    Step bad = steps[s];
    fault.spoil(&bad.phi, &bad.iso_value, &bad.max_distance);
    const CallResults refused = plan_step_results(plan, coords, bad.phi, bad.iso_value,
                                                  bad.max_distance, 2, true);
    EXPECT_EQ(refused.code, THARNWICK_INVALID_INPUT);
    ASSERT_EQ(first_difference(fast_call_results(mesh, coords, bad.phi, bad.iso_value,
                                                 bad.max_distance, 2, true),
                               refused),
              "");
    const Step& good = steps[s + 1];
    ASSERT_EQ(first_difference(fast_call_results(mesh, coords, good.phi, good.iso_value,
                                                 good.max_distance, 2, true),
                               plan_step_results(plan, coords, good.phi, good.iso_value,
                                                 good.max_distance, 2, true)),
              "");
  }
  // Null arrays and refused options, with the fast function's messages.
  std::vector<double> out(mesh.node_phi.size() + node_count_of(mesh));
  char message[128] = "";
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.message = message;
  options.message_size = sizeof message;
  EXPECT_EQ(tharnwick_plan_reinitialize(plan, nullptr, 0.0, 0.0, out.data(), &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "node_phi is null");
  EXPECT_EQ(tharnwick_plan_reinitialize(plan, steps[0].phi.data(), 0.0, 0.0, nullptr, &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "out_distance is null");
  options.thread_count = -2;
  EXPECT_EQ(tharnwick_plan_reinitialize(plan, steps[0].phi.data(), 0.0, 0.0, out.data(),
                                        &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "thread count is -2; it must be 0 (one per hardware thread) or more");
  options.thread_count = 0;
  options.field_count = 1;
  EXPECT_EQ(tharnwick_plan_reinitialize(plan, steps[0].phi.data(), 0.0, 0.0, out.data(),
                                        &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "field count is 1, but fields is null");
  EXPECT_EQ(tharnwick_plan_reinitialize(nullptr, steps[0].phi.data(), 0.0, 0.0, out.data(),
                                        &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "plan is null");

  // Coordinates that are not finite are refused, and the plan keeps its own.
  std::vector<double> bad_coords = coords;
  bad_coords[3 * 5 + 1] = kNaN;
  options.field_count = 0;
  EXPECT_EQ(tharnwick_plan_update_coords(plan, bad_coords.data(), &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "node 5: coordinate y is not finite (nan)");
  EXPECT_EQ(tharnwick_plan_update_coords(plan, nullptr, &options), THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "node_coords is null");
  const Step& last = steps.back();
  EXPECT_EQ(first_difference(fast_call_results(mesh, coords, last.phi, last.iso_value,
                                               last.max_distance, 2, true),
                             plan_step_results(plan, coords, last.phi, last.iso_value,
                                               last.max_distance, 2, true)),
            "");
  tharnwick_plan_destroy(plan);
  tharnwick_plan_destroy(nullptr);
}

// A mesh the plan refuses, with the code and message of the fast function on
// the same mesh (and a good level set), and nothing made.
TEST(Plan, CreationRefusesAMeshAsTheFastFunctionDoes) {
  const LevelsetMeshData good = make_structured_mesh(MeshShape::hybrid, 3, -1.0, 1.0);
  struct Fault {
    const char* name;
    void (*spoil)(OwnedArguments* a);
  };
  const Fault faults[] = {
      {"dimension", [](OwnedArguments* a) { a->dimension = 4; }},
      {"node count", [](OwnedArguments* a) { a->node_count = 0; }},
      {"element count", [](OwnedArguments* a) { a->element_count = -1; }},
      {"null coordinates", [](OwnedArguments* a) { a->null_array = NullArray::coords; }},
      {"null connectivity", [](OwnedArguments* a) { a->null_array = NullArray::connectivity; }},
      {"first offset", [](OwnedArguments* a) { a->offsets[0] = 1; }},
      {"coordinate", [](OwnedArguments* a) { a->coords[3 * 9 + 2] = INFINITY; }},
      {"type code", [](OwnedArguments* a) { a->types[4] = 9; }},
      {"type for the dimension", [](OwnedArguments* a) { a->types[2] = THARNWICK_TRIANGLE; }},
      {"index", [](OwnedArguments* a) { a->connectivity[11] = a->node_count; }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    OwnedArguments owned = owned_arguments_of(good);
    owned.phi.assign(static_cast<std::size_t>(owned.node_count), 0.5);
    owned.phi[0] = -0.5;
    fault.spoil(&owned);
    std::vector<double> out(owned.phi.size());
    const EntryPointArguments a = owned.arguments(out.data());
    char fast_message[160] = "", plan_message[160] = "";
    tharnwick_options options;
    tharnwick_options_init(&options);
    options.message = fast_message;
    options.message_size = sizeof fast_message;
    const int fast_code = call_fast(a, &options);
    options.message = plan_message;
    tharnwick_plan* plan = reinterpret_cast<tharnwick_plan*>(&owned);  // must stay as it is
    tharnwick_plan* const before = plan;
    const int plan_code =
        tharnwick_plan_create(a.dimension, a.node_count, a.node_coords, a.element_count,
                              a.element_types, a.element_offsets, a.element_connectivity,
                              &options, &plan);
    EXPECT_NE(plan_code, THARNWICK_SUCCESS);
    EXPECT_EQ(plan_code, fast_code);
    EXPECT_STREQ(plan_message, fast_message);
    EXPECT_EQ(plan, before);
  }
  char message[64] = "";
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.message = message;
  options.message_size = sizeof message;
  EXPECT_EQ(tharnwick_plan_create(good.dimension, node_count_of(good), good.node_coords.data(),
                                  element_count_of(good), good.element_types.data(),
                                  good.element_offsets.data(), good.element_connectivity.data(),
                                  &options, nullptr),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "plan is null");
}

// A progress callback that cancels at the end of each stage: the plan's
// step answers code 6 with the fast call's message, and the next step is
// the fast call's again.
TEST(Plan, AProgressCallbackCancelsAsInTheFastFunction) {
  const LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 8, -1.0, 1.0);
  const std::vector<double>& coords = mesh.node_coords;
  tharnwick_plan* plan = make_plan_of(mesh, coords, 2);
  const std::vector<Step> steps = step_sequence(coords, 4);
  struct Threshold {
    double fraction;
    int calls;  // callbacks seen
  };
  const auto cancel_from = [](double fraction, void* data) {
    Threshold* t = static_cast<Threshold*>(data);
    ++t->calls;
    return fraction >= t->fraction ? 1 : 0;
  };
  int cancelled = 0;
  for (double threshold : {0.0, 0.05, 0.1, 0.15, 1.0}) {
    for (double clamp : {0.0, 0.25}) {
      SCOPED_TRACE(std::to_string(threshold) + ", clamp " + std::to_string(clamp));
      const Step& step = steps[1];
      std::vector<double> fast_out(step.phi.size(), 42.0), plan_out(step.phi.size(), 42.0);
      char fast_message[160] = "", plan_message[160] = "";
      Threshold fast_seen{threshold, 0}, plan_seen{threshold, 0};
      tharnwick_options options;
      tharnwick_options_init(&options);
      options.thread_count = 2;
      options.progress = cancel_from;
      options.message_size = sizeof fast_message;
      options.message = fast_message;
      options.progress_user_data = &fast_seen;
      const int fast_code = tharnwick_reinitialize_signed_distance_ex(
          mesh.dimension, node_count_of(mesh), coords.data(), element_count_of(mesh),
          mesh.element_types.data(), mesh.element_offsets.data(),
          mesh.element_connectivity.data(), step.phi.data(), step.iso_value, clamp,
          fast_out.data(), &options);
      options.message = plan_message;
      options.progress_user_data = &plan_seen;
      const int plan_code = tharnwick_plan_reinitialize(plan, step.phi.data(), step.iso_value,
                                                        clamp, plan_out.data(), &options);
      EXPECT_EQ(fast_code, THARNWICK_CANCELLED);
      EXPECT_EQ(plan_code, fast_code);
      EXPECT_STREQ(plan_message, fast_message);
      cancelled += plan_code == THARNWICK_CANCELLED;
      const Step& next = steps[2];
      ASSERT_EQ(first_difference(fast_call_results(mesh, coords, next.phi, next.iso_value,
                                                   clamp, 2, true),
                                 plan_step_results(plan, coords, next.phi, next.iso_value, clamp,
                                                   2, true)),
                "");
    }
  }
  EXPECT_EQ(cancelled, 10);
  tharnwick_plan_destroy(plan);
}

// Plans on threads of their own, each its own mesh and sequence.
TEST(Plan, ConcurrentPlansOnThreads) {
  const MeshShape shapes[] = {MeshShape::tetrahedra, MeshShape::triangles, MeshShape::pyramids,
                              MeshShape::hexahedra};
  std::vector<LevelsetMeshData> meshes;
  std::vector<std::vector<Step>> sequences;
  std::vector<std::vector<CallResults>> expected(4);
  for (int t = 0; t < 4; ++t) {
    meshes.push_back(make_structured_mesh(shapes[t], shapes[t] == MeshShape::triangles ? 30 : 7,
                                          -1.0, 1.0));
    sequences.push_back(step_sequence(meshes.back().node_coords, 20 + t));
    for (const Step& step : sequences.back()) {
      expected[t].push_back(fast_call_results(meshes[t], meshes[t].node_coords, step.phi,
                                              step.iso_value, step.max_distance, 2, true));
    }
  }
  std::vector<std::string> differences(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      tharnwick_plan* plan = make_plan_of(meshes[t], meshes[t].node_coords, 2);
      for (int round = 0; round < 2 && differences[t].empty(); ++round) {
        for (std::size_t s = 0; s < sequences[t].size(); ++s) {
          const Step& step = sequences[t][s];
          const std::string d = first_difference(
              expected[t][s], plan_step_results(plan, meshes[t].node_coords, step.phi,
                                                step.iso_value, step.max_distance, 2, true));
          if (!d.empty()) {
            differences[t] = "step " + std::to_string(s) + ": " + d;
            break;
          }
        }
      }
      tharnwick_plan_destroy(plan);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(differences[t], "") << mesh_shape_name(shapes[t]);
}

// A step whose primitives are the last tree's, bit for bit, searches that
// tree again; any other builds a new one. Both give the fast function's
// results: the same level set, one changed only away from the interface,
// the same level set on moved coordinates, and with and without outputs.
TEST(Plan, AStepOnTheLastStepsPrimitivesSearchesItsTree) {
  const LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 9, -1.0, 1.0);
  std::vector<double> coords = mesh.node_coords;
  tharnwick_plan* plan = make_plan_of(mesh, coords, 3);
  ASSERT_NE(plan, nullptr);
  const ReinitPlan* record = reinterpret_cast<const ReinitPlan*>(plan);
  const double centre[3] = {0.05, -0.1, 0.0};
  std::vector<double> phi(coords.size() / 3);
  for (std::size_t i = 0; i < phi.size(); ++i) phi[i] = sphere(coords, i, centre, 0.5);
  // Far from the sphere: larger, the same sign.
  std::vector<double> far_changed = phi;
  for (double& v : far_changed) {
    if (v > 0.5) v *= 3.0;
  }
  const void* leaves = nullptr;
  auto expect_step = [&](const std::vector<double>& level_set, double clamp, bool outputs,
                         bool tree_kept) {
    const CallResults expected = fast_call_results(mesh, coords, level_set, 0.0, clamp, 3, outputs);
    const CallResults got = plan_step_results(plan, coords, level_set, 0.0, clamp, 3, outputs);
    ASSERT_EQ(expected.code, THARNWICK_SUCCESS);
    EXPECT_EQ(first_difference(expected, got), "");
    EXPECT_EQ(record->tree.leaves.data() == leaves, tree_kept);
    leaves = record->tree.leaves.data();
  };
  expect_step(phi, 0.3, false, false);
  expect_step(phi, 0.3, false, true);
  expect_step(phi, 0.0, true, false);  // the outputs' element keys: another tree
  expect_step(phi, 0.2, true, true);
  expect_step(far_changed, 0.2, true, true);
  for (std::size_t i = 0; i < coords.size(); i += 3) coords[i] += 0.01 * std::sin(coords[i + 1]);
  tharnwick_options options;
  tharnwick_options_init(&options);
  ASSERT_EQ(tharnwick_plan_update_coords(plan, coords.data(), &options), THARNWICK_SUCCESS);
  expect_step(far_changed, 0.2, true, false);
  expect_step(far_changed, 0.2, true, true);
  tharnwick_plan_destroy(plan);
}

// Each node's elements against the plain loop over the elements, on meshes
// of several runs of elements and several blocks of nodes, for several
// thread counts.
TEST(PlanCrossedElements, NodeIncidenceIsThePlainLoops) {
  for (const ShapeCase& c : {ShapeCase{MeshShape::tetrahedra, 20}, ShapeCase{MeshShape::hybrid, 20},
                             ShapeCase{MeshShape::triangles, 150}}) {
    SCOPED_TRACE(mesh_shape_name(c.shape));
    const LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    const int nodes = node_count_of(mesh);
    ASSERT_GT(nodes, 8192);
    ASSERT_GT(element_count_of(mesh), 1 << 15);
    std::vector<std::vector<int>> expected(static_cast<std::size_t>(nodes));
    for (int e = 0; e < element_count_of(mesh); ++e) {
      for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
        expected[static_cast<std::size_t>(mesh.element_connectivity[k])].push_back(e);
      }
    }
    for (int threads : {1, 4}) {
      const NodeIncidence incidence =
          node_incidence(threads, nodes, element_count_of(mesh), mesh.element_offsets.data(),
                         mesh.element_connectivity.data());
      ASSERT_EQ(incidence.starts.size(), expected.size() + 1);
      for (int i = 0; i < nodes; ++i) {
        const std::vector<int> got(incidence.elements.begin() + incidence.starts[i],
                                   incidence.elements.begin() + incidence.starts[i + 1]);
        ASSERT_EQ(got, expected[static_cast<std::size_t>(i)]) << "node " << i;
      }
    }
  }
}

// The stage alone: after random sign changes, few (walked) or many (scanned),
// the list is the full scan's.
TEST(PlanCrossedElements, SignChangesGiveTheFullScansList) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(mesh_shape_name(c.shape));
    const LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    const int nodes = node_count_of(mesh);
    const NodeIncidence incidence =
        node_incidence(3, nodes, element_count_of(mesh), mesh.element_offsets.data(),
                       mesh.element_connectivity.data());
    IncidentMesh incident;
    incident.node_count = nodes;
    incident.element_count = element_count_of(mesh);
    incident.element_offsets = mesh.element_offsets.data();
    incident.element_connectivity = mesh.element_connectivity.data();
    incident.incidence = &incidence;
    std::mt19937 random(static_cast<unsigned>(c.cells));
    std::uniform_int_distribution<int> any_node(0, nodes - 1);
    std::vector<double> phi(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) phi[i] = sphere(mesh.node_coords, i, std::array<double, 3>{0, 0, 0}.data(), 0.5);
    CrossedElements state;
    for (int round = 0; round < 30; ++round) {
      const int flips = round % 10 == 9 ? nodes / 2 : (round % 3) * 3;
      for (int f = 0; f < flips; ++f) {
        double& v = phi[static_cast<std::size_t>(any_node(random))];
        v = -v;
      }
      if (round % 7 == 6) phi[static_cast<std::size_t>(any_node(random))] = 0.0;
      std::vector<std::uint64_t> signs = find_node_signs(2, nodes, phi.data(), 0.0);
      const std::vector<int> expected = crossed_elements_by_signs(
          1, incident.element_count, incident.element_offsets, incident.element_connectivity,
          signs.data());
      state = crossed_after_sign_change(round % 2 + 1, incident, state, std::move(signs));
      ASSERT_EQ(state.elements, expected) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tharnwick
