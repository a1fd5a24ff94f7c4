#include "reinit/distance_task.h"
#include "reinit/locator_distances.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSentinel = -777.0;

// The segment from (0, 0, 0) to (1, 0, 0) as a one-line poly-data.
vtkSmartPointer<vtkPolyData> unit_segment() {
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  vtkNew<vtkCellArray> lines;
  const vtkIdType ids[2] = {0, 1};
  lines->InsertNextCell(2, ids);
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetLines(lines);
  return poly;
}

struct SignClampRow {
  double squared_distance, phi, iso_value, max_distance;
  double expected;  // compared bit for bit, sign of zero and NaN included
};

TEST(SignedClampedDistance, SignAndClampRules) {
  const SignClampRow rows[] = {
      {4.0, 1.0, 0.0, 0.0, 2.0},
      {4.0, -1.0, 0.0, 0.0, -2.0},
      {0.0, 0.5, 0.5, 0.0, 0.0},      // value at the iso value: +0.0
      {0.0, 0.4, 0.5, 0.0, -0.0},     // below it: -0.0
      {100.0, 1.0, 0.0, 3.0, 3.0},
      {100.0, -1.0, 0.0, 3.0, -3.0},
      {9.0, 1.0, 0.0, 3.0, 3.0},      // equal to the bound: unchanged
      {9.0, -1.0, 0.0, 3.0, -3.0},
      {4.0, -1.0, 0.0, 3.0, -2.0},    // inside the bound: unchanged
      {100.0, -1.0, 0.0, -2.0, -10.0},  // a negative bound clamps nothing
      {100.0, 1.0, 0.0, 0.0, 10.0},
      {kInf, 1.0, 0.0, 0.0, kInf},
      {kInf, -1.0, 0.0, 0.0, -kInf},
      {kInf, 1.0, 0.0, 3.0, 3.0},
      {kInf, -1.0, 0.0, 3.0, -3.0},
      {kNaN, 1.0, 0.0, 0.0, kNaN},
      {kNaN, -1.0, 0.0, 3.0, 3.0},    // NaN comes out as +bound, whatever the sign
      {kNaN, 1.0, 0.0, 3.0, 3.0},
  };
  for (const SignClampRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.squared_distance << " " << row.phi << " "
                                    << row.iso_value << " " << row.max_distance);
    const double got = signed_clamped_distance(row.squared_distance, row.phi,
                                               row.iso_value, row.max_distance);
    if (std::isnan(row.expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, row.expected);
      EXPECT_EQ(std::signbit(got), std::signbit(row.expected));
    }
  }
}

TEST(ComputeSignedDistances, GuardsRefuseBeforeWritingAnything) {
  auto no_points = vtkSmartPointer<vtkPolyData>::New();
  auto no_cells = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  no_cells->SetPoints(points);
  vtkSmartPointer<vtkPolyData> segment = unit_segment();

  const double coords[3] = {0, 1, 0};
  const double phi[1] = {1.0};
  struct Row {
    std::string fault;
    vtkPolyData* level_set;
    int node_count;
    const double* coords;
    const double* phi;
    bool null_out;
  };
  const Row rows[] = {
      {"null level set", nullptr, 1, coords, phi, false},
      {"level set without points", no_points, 1, coords, phi, false},
      {"level set without cells", no_cells, 1, coords, phi, false},
      {"node count 0", segment, 0, coords, phi, false},
      {"node count negative", segment, -1, coords, phi, false},
      {"coordinates null", segment, 1, nullptr, phi, false},
      {"phi null", segment, 1, coords, nullptr, false},
      {"output null", segment, 1, coords, phi, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    double out[1] = {kSentinel};
    EXPECT_EQ(compute_signed_distances(row.level_set, row.node_count, row.coords,
                                       row.phi, 0.0, 0.0, row.null_out ? nullptr : out),
              THARNWICK_INVALID_INPUT);
    EXPECT_EQ(out[0], kSentinel);
  }
}

TEST(ComputeSignedDistances, DistanceToTheNearestPointOfAnyCell) {
  vtkSmartPointer<vtkPolyData> segment = unit_segment();
  // Above the middle, beyond an end, on the segment, and out of its plane.
  const std::vector<double> coords = {0.5, 2, 0, -3, 4, 0, 0.25, 0, 0, 0.5, 0, -1.5};
  const std::vector<double> phi = {1.0, -1.0, 0.0, -0.5};
  std::vector<double> out(4, kSentinel);
  ASSERT_EQ(compute_signed_distances(segment, 4, coords.data(), phi.data(), 0.0, 0.0,
                                     out.data()),
            THARNWICK_SUCCESS);
  EXPECT_DOUBLE_EQ(out[0], 2.0);
  EXPECT_DOUBLE_EQ(out[1], -5.0);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_FALSE(std::signbit(out[2]));
  EXPECT_DOUBLE_EQ(out[3], -1.5);

  ASSERT_EQ(compute_signed_distances(segment, 4, coords.data(), phi.data(), 0.0, 3.0,
                                     out.data()),
            THARNWICK_SUCCESS);
  EXPECT_DOUBLE_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], -3.0);
}

// A node so far away that its squared distance overflows finds no cell
// nearer than the largest double: the query fails there. The nodes before it
// keep their results; it and the ones after it are untouched.
TEST(ComputeSignedDistances, FailedQueryStopsWithEarlierResultsWritten) {
  vtkSmartPointer<vtkPolyData> segment = unit_segment();
  const std::vector<double> coords = {0.5, 1, 0, 0.5, -2, 0, 1e200, 0, 0, 0.5, 3, 0};
  const std::vector<double> phi = {1.0, -1.0, 1.0, 1.0};

  std::vector<double> out(4, kSentinel);
  EXPECT_EQ(compute_signed_distances(segment, 4, coords.data(), phi.data(), 0.0, 0.0,
                                     out.data()),
            THARNWICK_GEOMETRY_FAILURE);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], -2.0);
  EXPECT_EQ(out[2], kSentinel);
  EXPECT_EQ(out[3], kSentinel);

  // In place: the first entries hold results, the rest the caller's values.
  std::vector<double> in_place = phi;
  EXPECT_EQ(compute_signed_distances(segment, 4, coords.data(), in_place.data(), 0.0,
                                     0.0, in_place.data()),
            THARNWICK_GEOMETRY_FAILURE);
  EXPECT_DOUBLE_EQ(in_place[0], 1.0);
  EXPECT_DOUBLE_EQ(in_place[1], -2.0);
  EXPECT_EQ(in_place[2], phi[2]);
  EXPECT_EQ(in_place[3], phi[3]);
}

}  // namespace
}  // namespace tharnwick
