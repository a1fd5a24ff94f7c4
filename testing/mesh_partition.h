// Splitting a whole mesh into the parts that the ranks of a distributed call
// pass: each rank's elements, and the nodes they use renumbered from 0. For
// the MPI tests and the MPI benchmark.
#ifndef THARNWICK_TESTING_MESH_PARTITION_H
#define THARNWICK_TESTING_MESH_PARTITION_H

#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

enum class PartitionScheme {
  slabs,            // by the x coordinate of the element's centroid, equal widths
  scattered,        // by a hash of the element index: every rank's nodes span the mesh
  last_rank_empty,  // slabs over all ranks but the last, which gets nothing
  overlapping,      // slabs, each widened by one cell on both sides (a halo layer)
  blocks,           // recursive coordinate bisection of the box by element centroids,
                    // as solvers partition: compact blocks of about equal volume
};

inline const char* partition_scheme_name(PartitionScheme scheme) {
  switch (scheme) {
    case PartitionScheme::slabs: return "slabs";
    case PartitionScheme::scattered: return "scattered";
    case PartitionScheme::last_rank_empty: return "last rank empty";
    case PartitionScheme::overlapping: return "overlapping";
    case PartitionScheme::blocks: return "blocks";
  }
  return "?";
}

struct MeshPart {
  LevelsetMeshData mesh;          // the rank's elements and nodes, numbered locally
  std::vector<int> global_nodes;  // local node -> node of the whole mesh
  std::vector<int> global_elements;  // local element -> element of the whole mesh
};

inline double element_centroid_x(const LevelsetMeshData& whole, std::size_t e) {
  double sum = 0.0;
  const int begin = whole.element_offsets[e], end = whole.element_offsets[e + 1];
  for (int k = begin; k < end; ++k) {
    sum += whole.node_coords[3 * static_cast<std::size_t>(whole.element_connectivity[k])];
  }
  return sum / (end - begin);
}

inline void element_centroid(const LevelsetMeshData& whole, std::size_t e, double c[3]) {
  const int begin = whole.element_offsets[e], end = whole.element_offsets[e + 1];
  for (int d = 0; d < 3; ++d) {
    double sum = 0.0;
    for (int k = begin; k < end; ++k) {
      sum += whole.node_coords[3 * static_cast<std::size_t>(whole.element_connectivity[k]) + d];
    }
    c[d] = sum / (end - begin);
  }
}

// The block of the point among rank_count blocks of [lower, upper]^d: the
// box halved along its longest side, the ranks shared out in proportion,
// until one rank is left (z stays flat in 2-D).
inline int block_of(const double c[3], int dimension, int rank_count, double lower, double upper) {
  double low[3] = {lower, lower, lower}, high[3] = {upper, upper, upper};
  int first = 0, count = rank_count;
  while (count > 1) {
    int axis = 0;
    for (int d = 1; d < dimension; ++d) {
      if (high[d] - low[d] > high[axis] - low[axis]) axis = d;
    }
    const int left = count / 2;
    const double cut = low[axis] + (high[axis] - low[axis]) * left / count;
    if (c[axis] < cut) {
      high[axis] = cut;
      count = left;
    } else {
      low[axis] = cut;
      first += left;
      count -= left;
    }
  }
  return first;
}

// True when element e of the whole mesh belongs to rank of rank_count.
// lower and upper bound the x coordinates, cell_width is one cell's.
inline bool element_belongs_to(PartitionScheme scheme, const LevelsetMeshData& whole,
                               std::size_t e, int rank, int rank_count, double lower,
                               double upper, double cell_width) {
  if (scheme == PartitionScheme::scattered) {
    std::uint64_t h = (e + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return static_cast<int>(h % static_cast<std::uint64_t>(rank_count)) == rank;
  }
  if (scheme == PartitionScheme::blocks) {
    double c[3];
    element_centroid(whole, e, c);
    return block_of(c, whole.dimension, rank_count, lower, upper) == rank;
  }
  int slabs = rank_count;
  if (scheme == PartitionScheme::last_rank_empty && rank_count > 1) {
    if (rank == rank_count - 1) return false;
    slabs = rank_count - 1;
  }
  const double width = (upper - lower) / slabs;
  const double x = element_centroid_x(whole, e);
  if (scheme == PartitionScheme::overlapping) {
    return x >= lower + rank * width - cell_width && x <= lower + (rank + 1) * width + cell_width;
  }
  const int slab = std::clamp(static_cast<int>((x - lower) / width), 0, slabs - 1);
  return slab == rank;
}

// The part of rank: its elements in their order, and the nodes they use in
// increasing order of the whole mesh's numbering.
inline MeshPart mesh_part(const LevelsetMeshData& whole, PartitionScheme scheme, int rank,
                          int rank_count, double lower, double upper, double cell_width) {
  MeshPart part;
  part.mesh.dimension = whole.dimension;
  const std::size_t whole_nodes = whole.node_coords.size() / 3;
  const std::size_t whole_elements = whole.element_types.size();
  std::vector<int> local_of(whole_nodes, -1);
  std::vector<std::size_t> elements;
  for (std::size_t e = 0; e < whole_elements; ++e) {
    if (!element_belongs_to(scheme, whole, e, rank, rank_count, lower, upper, cell_width)) continue;
    elements.push_back(e);
    for (int k = whole.element_offsets[e]; k < whole.element_offsets[e + 1]; ++k) {
      local_of[whole.element_connectivity[k]] = 0;
    }
  }
  for (std::size_t n = 0; n < whole_nodes; ++n) {
    if (local_of[n] < 0) continue;
    local_of[n] = static_cast<int>(part.global_nodes.size());
    part.global_nodes.push_back(static_cast<int>(n));
    part.mesh.node_coords.insert(part.mesh.node_coords.end(), &whole.node_coords[3 * n],
                                 &whole.node_coords[3 * n] + 3);
    part.mesh.node_phi.push_back(whole.node_phi[n]);
  }
  part.mesh.element_offsets.push_back(0);
  for (std::size_t e : elements) {
    part.global_elements.push_back(static_cast<int>(e));
    part.mesh.element_types.push_back(whole.element_types[e]);
    for (int k = whole.element_offsets[e]; k < whole.element_offsets[e + 1]; ++k) {
      part.mesh.element_connectivity.push_back(local_of[whole.element_connectivity[k]]);
    }
    part.mesh.element_offsets.push_back(static_cast<int>(part.mesh.element_connectivity.size()));
  }
  return part;
}

// The parts of every rank of rank_count, for tests that map a rank's
// results (owner ranks and their element numbers) back to the whole mesh.
inline std::vector<MeshPart> every_rank_part(const LevelsetMeshData& whole, PartitionScheme scheme,
                                             int rank_count, double lower, double upper,
                                             double cell_width) {
  std::vector<MeshPart> parts;
  for (int r = 0; r < rank_count; ++r) {
    parts.push_back(mesh_part(whole, scheme, r, rank_count, lower, upper, cell_width));
  }
  return parts;
}

// Nodal fields of the whole mesh (field after field) as a part has them.
inline std::vector<double> part_fields(const MeshPart& part, const std::vector<double>& whole_fields,
                                       std::size_t whole_nodes) {
  const std::size_t n = part.global_nodes.size();
  const std::size_t count = whole_nodes > 0 ? whole_fields.size() / whole_nodes : 0;
  std::vector<double> fields(count * n);
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t i = 0; i < n; ++i) {
      fields[f * n + i] = whole_fields[f * whole_nodes + static_cast<std::size_t>(part.global_nodes[i])];
    }
  }
  return fields;
}

}  // namespace tharnwick

#endif
