// The fast path's contour: marching cells over the crossed elements, read
// from the caller's arrays, by the generated case tables. Each case's edge
// points are computed once, in the direction VTK's filter interpolates
// (from the corner below the iso value to the one at or above it), so that
// the points are the filter's to the bit and shared corners of a case's
// primitives are the same point.
#include "contour_case_table.h"
#include "parallel_runs.h"
#include "marching_cells.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tharnwick {
namespace {

// Crossed elements a run takes.
constexpr std::size_t kElementsPerRun = 1 << 11;

struct RunPrimitives {
  std::vector<double> corners;
  std::vector<int> elements;
  std::vector<CornerEdge> corner_edges;
};

void march_element(const ContourMesh& mesh, const std::uint64_t* signs, int element,
                   bool with_corner_edges, RunPrimitives* out) {
  const ContourCaseTable& table = contour_case_table(mesh.element_types[element]);
  const int* nodes = mesh.element_connectivity + mesh.element_offsets[element];
  unsigned index = 0;
  for (int k = 0; k < table.corner_count; ++k) index |= node_sign(signs, nodes[k]) << k;
  const ContourCase& c = table.cases[index];

  double points[kMostCaseEdges][3];
  CornerEdge edges[kMostCaseEdges];
  for (int j = 0; j < c.edge_count; ++j) {
    const int from = nodes[c.edges[j][0]];
    const int to = nodes[c.edges[j][1]];
    const double phi_from = mesh.node_phi[from];
    const double t = (mesh.iso_value - phi_from) / (mesh.node_phi[to] - phi_from);
    const double* a = mesh.node_coords + 3 * static_cast<std::size_t>(from);
    const double* b = mesh.node_coords + 3 * static_cast<std::size_t>(to);
    for (int d = 0; d < 3; ++d) points[j][d] = a[d] + t * (b[d] - a[d]);
    edges[j] = CornerEdge{from, to, t};
  }

  // Every primitive is kept, collapsed ones too: where corners at the iso value
  // make a primitive's corners meet (two nodes at the iso value and the rest
  // below make a quadrilateral with each of them twice), the primitive is the
  // segment or point of the iso-set that lies there, and the distance
  // functions measure it as that.
  const int per_primitive = table.corners_per_primitive;
  for (int p = 0; p < c.primitive_count; ++p) {
    const std::uint8_t* primitive = c.primitives[p];
    for (int k = 0; k < per_primitive; ++k) {
      const double* x = points[primitive[k]];
      out->corners.insert(out->corners.end(), x, x + 3);
      if (with_corner_edges) out->corner_edges.push_back(edges[primitive[k]]);
    }
    out->elements.push_back(element);
  }
}

}  // namespace

SurfacePrimitives march_crossed_elements(const ContourMesh& mesh, const CrossedElements& crossed,
                                         bool with_corner_edges, int thread_count) {
  const std::size_t count = crossed.elements.size();
  const std::size_t runs = (count + kElementsPerRun - 1) / kElementsPerRun;
  std::vector<RunPrimitives> run_primitives(runs);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kElementsPerRun);
    RunPrimitives& out = run_primitives[run];
    for (std::size_t i = run * kElementsPerRun; i < end; ++i) {
      march_element(mesh, crossed.node_signs.data(), crossed.elements[i], with_corner_edges,
                    &out);
    }
    return true;
  });

  // The runs' primitives one after the other, copied into place on the threads.
  SurfacePrimitives primitives;
  primitives.corners_per_primitive = mesh.dimension;
  std::vector<std::size_t> first_primitive(runs + 1, 0);
  for (std::size_t run = 0; run < runs; ++run) {
    first_primitive[run + 1] = first_primitive[run] + run_primitives[run].elements.size();
  }
  const std::size_t count_of_all = first_primitive[runs];
  const std::size_t per_primitive = static_cast<std::size_t>(mesh.dimension);
  primitives.corners.resize(3 * per_primitive * count_of_all);
  primitives.elements.resize(count_of_all);
  if (with_corner_edges) primitives.corner_edges.resize(per_primitive * count_of_all);
  for_each_run(thread_count, runs, 8, [&](std::size_t run) {
    RunPrimitives& from = run_primitives[run];
    const std::size_t first = first_primitive[run];
    std::copy(from.corners.begin(), from.corners.end(),
              primitives.corners.begin() + static_cast<std::ptrdiff_t>(3 * per_primitive * first));
    std::copy(from.elements.begin(), from.elements.end(),
              primitives.elements.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(from.corner_edges.begin(), from.corner_edges.end(),
              primitives.corner_edges.begin() + static_cast<std::ptrdiff_t>(per_primitive * first));
    std::vector<double>().swap(from.corners);
    return true;
  });
  return primitives;
}

void add_element_keys(const ContourMesh& mesh, int thread_count, SurfacePrimitives* primitives) {
  const std::size_t count = primitives->elements.size();
  primitives->element_keys.resize(3 * count);
  const std::size_t runs = (count + kElementsPerRun - 1) / kElementsPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kElementsPerRun);
    for (std::size_t p = run * kElementsPerRun; p < end; ++p) {
      const int e = primitives->elements[p];
      const int begin = mesh.element_offsets[e], stop = mesh.element_offsets[e + 1];
      for (int d = 0; d < 3; ++d) {
        double sum = 0.0;
        for (int k = begin; k < stop; ++k) {
          sum += mesh.node_coords[3 * static_cast<std::size_t>(mesh.element_connectivity[k]) + d];
        }
        primitives->element_keys[3 * p + d] = sum / (stop - begin);
      }
    }
    return true;
  });
}

}  // namespace tharnwick
