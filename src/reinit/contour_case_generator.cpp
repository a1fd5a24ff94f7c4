// The generator of the fast contour's case tables (contour_cases.inc, checked
// in beside it): contours one cell of each linear type with VTK's contour
// filter, set up as the reference path sets it up, for every pattern of
// corners at or above the iso value, and writes down which edge each output
// point lies on and which primitives the filter forms from those points. The
// fast contour then gives the same primitives without any VTK object, and a
// build without VTK still has the tables. Usage: contour_case_generator
// <output file>; the target tharnwick_update_contour_cases runs it on the
// checked-in file, and the test contour_cases_match_vtk compares the two.
#include "contour_case_table.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellType.h>
#include <vtkContourFilter.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct CellShape {
  const char* name;  // of the generated array
  int vtk_type;
  int dimension;
  std::vector<std::array<double, 3>> corners;
};

// One cell of each type in VTK's corner order (that of the element table).
// The shape only has to keep the edge points of a case apart.
const std::vector<CellShape>& cell_shapes() {
  static const std::vector<CellShape> shapes = {
      {"kTriangleCases", VTK_TRIANGLE, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"kQuadrilateralCases", VTK_QUAD, 2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"kTetrahedronCases", VTK_TETRA, 3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"kWedgeCases",
       VTK_WEDGE,
       3,
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
      {"kHexahedronCases",
       VTK_HEXAHEDRON,
       3,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {"kPyramidCases",
       VTK_PYRAMID,
       3,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}},
  };
  return shapes;
}

// Corner values of a case: above the iso value 0 for a set bit, below it
// otherwise, unequal magnitudes so that no edge point is an edge's midpoint.
constexpr double kAbove = 1.0;
constexpr double kBelow = -3.0;

struct Case {
  std::vector<std::array<int, 2>> edges;  // below corner, above corner
  std::vector<std::array<int, 3>> primitives;
};

vtkSmartPointer<vtkPolyData> contour_one_cell(const CellShape& shape, unsigned mask) {
  const int n = static_cast<int>(shape.corners.size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  std::vector<vtkIdType> ids(n);
  for (int k = 0; k < n; ++k) {
    points->InsertNextPoint(shape.corners[k].data());
    phi->InsertNextValue(mask >> k & 1u ? kAbove : kBelow);
    ids[k] = k;
  }
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  grid->InsertNextCell(shape.vtk_type, n, ids.data());
  grid->GetPointData()->SetScalars(phi);
  vtkNew<vtkContourFilter> filter;
  filter->SetInputData(grid);
  filter->SetValue(0, 0.0);
  filter->ComputeNormalsOff();
  filter->Update();
  vtkSmartPointer<vtkPolyData> output = filter->GetOutput();
  return output;
}

// The crossed edge whose interpolated point is point, or -1 (as an index
// into candidates).
int edge_of_point(const CellShape& shape, const std::vector<std::array<int, 2>>& candidates,
                  const double point[3]) {
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto& below = shape.corners[candidates[c][0]];
    const auto& above = shape.corners[candidates[c][1]];
    const double t = (0.0 - kBelow) / (kAbove - kBelow);
    double distance = 0.0;
    for (int j = 0; j < 3; ++j) {
      distance += std::fabs(below[j] + t * (above[j] - below[j]) - point[j]);
    }
    if (distance < 1e-12) return static_cast<int>(c);
  }
  return -1;
}

bool generate_case(const CellShape& shape, unsigned mask, Case* result) {
  const int n = static_cast<int>(shape.corners.size());
  std::vector<std::array<int, 2>> crossed;
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      if (!(mask >> a & 1u) && (mask >> b & 1u)) crossed.push_back({a, b});
    }
  }
  vtkSmartPointer<vtkPolyData> output = contour_one_cell(shape, mask);
  // Output point -> index into result->edges, in order of first use.
  std::vector<int> point_edge(static_cast<std::size_t>(output->GetNumberOfPoints()), -1);
  auto edge_index = [&](vtkIdType id) {
    if (point_edge[id] >= 0) return point_edge[id];
    double x[3];
    output->GetPoint(id, x);
    const int c = edge_of_point(shape, crossed, x);
    if (c < 0) return -1;
    point_edge[id] = static_cast<int>(result->edges.size());
    result->edges.push_back(crossed[c]);
    return point_edge[id];
  };
  vtkCellArray* cells = shape.dimension == 2 ? output->GetLines() : output->GetPolys();
  const vtkIdType other_cells = output->GetNumberOfCells() - cells->GetNumberOfCells();
  if (other_cells != 0) {
    std::fprintf(stderr, "%s case %u: cells of another kind\n", shape.name, mask);
    return false;
  }
  auto cell = vtkSmartPointer<vtkCellArrayIterator>::Take(cells->NewIterator());
  for (cell->GoToFirstCell(); !cell->IsDoneWithTraversal(); cell->GoToNextCell()) {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    cell->GetCurrentCell(size, ids);
    std::vector<int> corners;
    for (vtkIdType k = 0; k < size; ++k) {
      const int e = edge_index(ids[k]);
      if (e < 0) {
        std::fprintf(stderr, "%s case %u: a point on no crossed edge\n", shape.name, mask);
        return false;
      }
      corners.push_back(e);
    }
    // Lines of k points are k - 1 segments, polygons of k corners a fan of
    // k - 2 triangles, as the fast path lays out the reference contour.
    if (shape.dimension == 2) {
      for (std::size_t k = 0; k + 1 < corners.size(); ++k) {
        result->primitives.push_back({corners[k], corners[k + 1], 0});
      }
    } else {
      for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        result->primitives.push_back({corners[0], corners[k], corners[k + 1]});
      }
    }
  }
  if (result->edges.size() > static_cast<std::size_t>(tharnwick::kMostCaseEdges) ||
      result->primitives.size() > static_cast<std::size_t>(tharnwick::kMostCasePrimitives)) {
    std::fprintf(stderr, "%s case %u: more edges or pieces than the table holds\n", shape.name,
                 mask);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: contour_case_generator <output file>\n");
    return 2;
  }
  std::string text =
      "// Generated by src/reinit/contour_case_generator.cpp: the pieces of VTK's\n"
      "// contour filter on one cell of each type, for every case. Do not edit; remake\n"
      "// it in a build with VTK by\n"
      "//   cmake --build <build directory> --target tharnwick_update_contour_cases\n"
      "// (the test contour_cases_match_vtk fails while it differs from VTK's).\n";
  for (const CellShape& shape : cell_shapes()) {
    const unsigned cases = 1u << shape.corners.size();
    text += "constexpr ContourCase " + std::string(shape.name) + "[" + std::to_string(cases) +
            "] = {\n";
    for (unsigned mask = 0; mask < cases; ++mask) {
      Case c;
      if (!generate_case(shape, mask, &c)) return 1;
      text += "    {" + std::to_string(c.edges.size()) + ", " + std::to_string(c.primitives.size()) +
              ", {";
      for (const auto& e : c.edges) {
        text += "{" + std::to_string(e[0]) + ", " + std::to_string(e[1]) + "}, ";
      }
      text += "}, {";
      for (const auto& p : c.primitives) {
        text += "{" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                std::to_string(p[2]) + "}, ";
      }
      text += "}},  // case " + std::to_string(mask) + "\n";
    }
    text += "};\n";
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
