// A point array of the tool's: read from a .msh file's node-data views
// (mesh_input.h) or written beside "distance" (result_writers.h).
#ifndef THARNWICK_TOOLS_POINT_ARRAY_H
#define THARNWICK_TOOLS_POINT_ARRAY_H

#include <string>
#include <vector>

namespace tharnwick {

// components values a point, point after point.
struct PointArray {
  std::string name;
  int components = 1;
  std::vector<double> values;
};

}  // namespace tharnwick

#endif
