// A library built without VTK has no reference function: a call that passes
// the checks answers code 5 with nothing written, the sentence of code 5 says
// why (the function gives no line of its own), and the stand-in of the
// reference pipeline says it in the line of a call that has a buffer. The
// fast function computes on the same meshes. Built only without VTK; the
// refusals are test_validation's.
#include "entry_point_calls.h"
#include "reinit/pipeline.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

static_assert(!THARNWICK_WITH_VTK, "this test is for a build without VTK");

constexpr double kSentinel = 42.0;

LevelsetMeshData sphere_mesh(MeshShape shape) {
  LevelsetMeshData mesh = make_structured_mesh(shape, 6, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z) - 0.5;
  });
  return mesh;
}

TEST(ReferenceAbsent, EveryValidCallAnswersFiveAndWritesNothing) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::quadrilaterals, MeshShape::tetrahedra,
                          MeshShape::wedges, MeshShape::hexahedra, MeshShape::mixed}) {
    SCOPED_TRACE(mesh_shape_name(shape));
    const LevelsetMeshData mesh = sphere_mesh(shape);
    for (double max_distance : {0.0, 0.3}) {
      std::vector<double> out(mesh.node_phi.size(), kSentinel);
      EXPECT_EQ(call_entry_point(kReference, mesh, mesh.node_phi.data(), 0.0, max_distance,
                                 out.data()),
                THARNWICK_STAGE_FAILURE);
      for (double value : out) ASSERT_EQ(value, kSentinel);
      // In place, the level set survives.
      std::vector<double> in_place = mesh.node_phi;
      EXPECT_EQ(call_entry_point(kReference, mesh, in_place.data(), 0.0, max_distance,
                                 in_place.data()),
                THARNWICK_STAGE_FAILURE);
      EXPECT_EQ(in_place, mesh.node_phi);
      EXPECT_EQ(call_entry_point(kFastOneThread, mesh, mesh.node_phi.data(), 0.0, max_distance,
                                 out.data()),
                THARNWICK_SUCCESS);
    }
  }
}

TEST(ReferenceAbsent, TheSentenceAndTheLineSayWhy) {
  const std::string sentence = tharnwick_result_string(THARNWICK_STAGE_FAILURE);
  EXPECT_NE(sentence.find("no reference function"), std::string::npos) << sentence;
  EXPECT_NE(sentence.find("without VTK"), std::string::npos) << sentence;

  const LevelsetMeshData mesh = sphere_mesh(MeshShape::tetrahedra);
  std::vector<double> out(mesh.node_phi.size(), kSentinel);
  char message[128] = "";
  ReinitCall call = reinit_call_of(mesh, 0.0, 0.0, out.data(), 1);
  call.message = CallMessage{message, sizeof message};
  EXPECT_EQ(run_pipeline(call, Pipeline::reference), THARNWICK_STAGE_FAILURE);
  EXPECT_STREQ(message, "this build has no reference function: it was built without VTK");
  // A call the checks refuse gets their code and line.
  call.iso_value = std::nan("");
  EXPECT_EQ(run_pipeline(call, Pipeline::reference), THARNWICK_INVALID_INPUT);
  EXPECT_EQ(std::string(message).find("no reference function"), std::string::npos) << message;
  for (double value : out) ASSERT_EQ(value, kSentinel);
}

}  // namespace
}  // namespace tharnwick
