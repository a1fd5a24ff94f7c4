// The generated case tables (contour_cases.inc, made by
// contour_case_generator from VTK's filter and checked in, so that no build
// needs VTK for them) and their lookup by element type.
#include "contour_case_table.h"

namespace tharnwick {
namespace {

#include "contour_cases.inc"

constexpr ContourCaseTable kTables[] = {
    {3, 2, kTriangleCases},   {4, 2, kQuadrilateralCases}, {4, 3, kTetrahedronCases},
    {6, 3, kWedgeCases},      {8, 3, kHexahedronCases},    {5, 3, kPyramidCases},
};

}  // namespace

const ContourCaseTable& contour_case_table(int element_type) { return kTables[element_type - 1]; }

}  // namespace tharnwick
