// Wall distance on a real case over MPI: Gmsh's channel with a cylinder
// (examples/channel_cylinder.geo: hexahedra in a boundary layer, tetrahedra
// in the core, the walls "cylinder" and "walls" by physical group), its
// elements split over the ranks as a solver splits them. Each rank passes
// its own nodes or its own cell centres, and the wall faces of its own
// elements over its own nodes. On 1, 2, 4 and 7 ranks the distances,
// closest points, nearest faces and face normals are the one-process
// call's on every rank's points and faces together, bit for bit; the
// distances are brute force's over the discretized walls, and those lie
// within the chord of the exact walls.
#include "channel_mesh.h"
#include "gmsh_leak_check.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>
#include <tharnwick/tharnwick_surface.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Small enough for the sanitizers' runs on 7 ranks: about 2000 nodes.
ChannelSizes test_sizes() {
  ChannelSizes sizes;
  sizes.h = 0.1;
  sizes.n_around = 6;
  sizes.n_layer = 3;
  sizes.n_span = 5;
  return sizes;
}

struct Channel {
  bool ready = false;
  std::string problem;
  LevelsetMeshData mesh;
  SurfaceMesh walls;  // by physical group, over the mesh's nodes
};

// Meshed by rank 0 into a file that every rank reads, as a solver's ranks
// read one mesh file. Collective on the first call.
const Channel& channel() {
  static const Channel made = [] {
    Channel c;
    int pid = static_cast<int>(::getpid());
    MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
    const std::string path = testing::TempDir() + "mpi_channel_" + std::to_string(pid) + ".msh";
    int written = 1;
    if (world_rank() == 0) written = write_channel_mesh(path, test_sizes(), 3, &c.problem) ? 1 : 0;
    MPI_Bcast(&written, 1, MPI_INT, 0, MPI_COMM_WORLD);
    bool read = false;
    if (written) {
      read = read_channel_mesh(path, &c.mesh, &c.problem) &&
             read_channel_wall_groups(path, {"cylinder", "walls"}, c.mesh, &c.walls, &c.problem);
    } else if (world_rank() != 0) {
      c.problem = "rank 0 could not mesh the channel";
    }
    c.ready = on_every_rank(read);  // every rank has read it before it goes
    if (world_rank() == 0) std::remove(path.c_str());
    return c;
  }();
  return made;
}

enum class Split { blocks, scattered, last_rank_alone };

const char* split_name(Split split) {
  switch (split) {
    case Split::blocks: return "blocks";
    case Split::scattered: return "scattered";
    case Split::last_rank_alone: return "last rank alone";
  }
  return "?";
}

// Recursive bisection by counts: the elements in [begin, end) of order go
// to ranks [first, first + count), halved at the median centroid along the
// longest extent of their centroids, ties by element number.
void bisect(const std::vector<double>& centroids, std::vector<int>& order, std::size_t begin,
            std::size_t end, int first, int count, std::vector<int>* rank_of) {
  if (count == 1 || end - begin == 0) {
    for (std::size_t k = begin; k < end; ++k) (*rank_of)[order[k]] = first;
    return;
  }
  int axis = 0;
  double widest = -1.0;
  for (int d = 0; d < 3; ++d) {
    double low = INFINITY, high = -INFINITY;
    for (std::size_t k = begin; k < end; ++k) {
      low = std::min(low, centroids[3 * static_cast<std::size_t>(order[k]) + d]);
      high = std::max(high, centroids[3 * static_cast<std::size_t>(order[k]) + d]);
    }
    if (high - low > widest) {
      widest = high - low;
      axis = d;
    }
  }
  const int left = count / 2;
  const std::size_t middle = begin + (end - begin) * static_cast<std::size_t>(left) /
                                         static_cast<std::size_t>(count);
  std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(begin),
                   order.begin() + static_cast<std::ptrdiff_t>(middle),
                   order.begin() + static_cast<std::ptrdiff_t>(end), [&](int a, int b) {
                     const double ca = centroids[3 * static_cast<std::size_t>(a) + axis];
                     const double cb = centroids[3 * static_cast<std::size_t>(b) + axis];
                     return ca < cb || (ca == cb && a < b);
                   });
  bisect(centroids, order, begin, middle, first, left, rank_of);
  bisect(centroids, order, middle, end, first + left, count - left, rank_of);
}

// Each element's rank.
std::vector<int> element_ranks(const LevelsetMeshData& mesh, Split split, int ranks) {
  const std::size_t count = mesh.element_types.size();
  std::vector<int> rank_of(count, 0);
  if (split == Split::last_rank_alone) {
    std::fill(rank_of.begin(), rank_of.end(), ranks - 1);
  } else if (split == Split::scattered) {
    for (std::size_t e = 0; e < count; ++e) {
      const std::uint64_t h = (e + 1) * 0x9E3779B97F4A7C15ull;
      rank_of[e] = static_cast<int>((h >> 33) % static_cast<std::uint64_t>(ranks));
    }
  } else {
    std::vector<double> centroids(3 * count);
    for (std::size_t e = 0; e < count; ++e) element_centroid(mesh, e, &centroids[3 * e]);
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    bisect(centroids, order, 0, count, 0, ranks, &rank_of);
  }
  return rank_of;
}

// What one rank passes: its nodes (those its elements use, in the mesh's
// order) as the faces' vertices, the wall faces of its elements over them,
// and its points: the nodes it owns (a node shared by ranks belongs to the
// lowest), or its elements' centres.
struct RankPart {
  SurfaceMesh faces;
  std::vector<double> node_points, cell_points;
  std::vector<int> nodes, elements;  // of the mesh, the points' own
};

std::vector<RankPart> rank_parts(const Channel& c, Split split, int ranks) {
  const LevelsetMeshData& mesh = c.mesh;
  const std::vector<int> rank_of = element_ranks(mesh, split, ranks);
  const std::size_t node_count = mesh.node_coords.size() / 3;
  std::vector<int> owner(node_count, ranks);
  for (std::size_t e = 0; e < rank_of.size(); ++e) {
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      int& o = owner[static_cast<std::size_t>(mesh.element_connectivity[k])];
      o = std::min(o, rank_of[e]);
    }
  }
  std::set<std::vector<int>> wall_keys;
  for (int f = 0; f < c.walls.face_count(); ++f) {
    std::vector<int> key(c.walls.face(f), c.walls.face(f) + c.walls.face_size(f));
    std::sort(key.begin(), key.end());
    wall_keys.insert(key);
  }
  std::vector<RankPart> parts(static_cast<std::size_t>(ranks));
  for (int r = 0; r < ranks; ++r) {
    RankPart& part = parts[static_cast<std::size_t>(r)];
    // The rank's elements over the mesh's node numbers.
    std::vector<int> types, offsets{0}, connectivity;
    std::vector<int> local(node_count, -1);
    for (std::size_t e = 0; e < rank_of.size(); ++e) {
      if (rank_of[e] != r) continue;
      types.push_back(mesh.element_types[e]);
      part.elements.push_back(static_cast<int>(e));
      double centre[3];
      element_centroid(mesh, e, centre);
      part.cell_points.insert(part.cell_points.end(), centre, centre + 3);
      for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
        connectivity.push_back(mesh.element_connectivity[k]);
        local[static_cast<std::size_t>(mesh.element_connectivity[k])] = 0;
      }
      offsets.push_back(static_cast<int>(connectivity.size()));
    }
    for (std::size_t n = 0; n < node_count; ++n) {
      if (local[n] < 0) continue;
      local[n] = part.faces.vertex_count();
      part.faces.vertices.insert(part.faces.vertices.end(), &mesh.node_coords[3 * n],
                                 &mesh.node_coords[3 * n] + 3);
      if (owner[n] == r) {
        part.nodes.push_back(static_cast<int>(n));
        part.node_points.insert(part.node_points.end(), &mesh.node_coords[3 * n],
                                &mesh.node_coords[3 * n] + 3);
      }
    }
    if (types.empty()) continue;
    // Its boundary faces, oriented out of its elements, those among the
    // walls kept: the wall faces a solver's rank knows by their tags.
    int count = 0, size = 0;
    const int elements = static_cast<int>(types.size());
    EXPECT_EQ(tharnwick_wall_faces(3, static_cast<int>(node_count), mesh.node_coords.data(),
                                   elements, types.data(), offsets.data(), connectivity.data(),
                                   nullptr, 0, nullptr, &count, &size, nullptr, nullptr, nullptr,
                                   nullptr, 0),
              THARNWICK_SUCCESS);
    std::vector<int> face_offsets(static_cast<std::size_t>(count) + 1);
    std::vector<int> face_connectivity(static_cast<std::size_t>(size));
    EXPECT_EQ(tharnwick_wall_faces(3, static_cast<int>(node_count), mesh.node_coords.data(),
                                   elements, types.data(), offsets.data(), connectivity.data(),
                                   nullptr, 0, nullptr, &count, &size, face_offsets.data(),
                                   face_connectivity.data(), nullptr, nullptr, 0),
              THARNWICK_SUCCESS);
    for (int f = 0; f < count; ++f) {
      std::vector<int> key(face_connectivity.begin() + face_offsets[f],
                           face_connectivity.begin() + face_offsets[f + 1]);
      std::vector<int> sorted = key;
      std::sort(sorted.begin(), sorted.end());
      if (wall_keys.count(sorted) == 0) continue;
      for (int& v : key) v = local[static_cast<std::size_t>(v)];
      part.faces.connectivity.insert(part.faces.connectivity.end(), key.begin(), key.end());
      part.faces.offsets.push_back(static_cast<int>(part.faces.connectivity.size()));
    }
  }
  return parts;
}

// Every rank's faces in rank order, as one surface.
SurfaceMesh faces_in_rank_order(const std::vector<RankPart>& parts) {
  SurfaceMesh all;
  for (const RankPart& p : parts) {
    const int first_vertex = all.vertex_count();
    const int first_entry = static_cast<int>(all.connectivity.size());
    all.vertices.insert(all.vertices.end(), p.faces.vertices.begin(), p.faces.vertices.end());
    for (int v : p.faces.connectivity) all.connectivity.push_back(first_vertex + v);
    for (std::size_t f = 1; f < p.faces.offsets.size(); ++f) {
      all.offsets.push_back(first_entry + p.faces.offsets[f]);
    }
  }
  return all;
}

// What a call gives.
struct Results {
  std::vector<double> distance, closest, normals;
  std::vector<int> faces;
  explicit Results(std::size_t n)
      : distance(n, -7.0), closest(3 * n, -7.0), normals(3 * n, -7.0), faces(n, -7) {}
  tharnwick_surface_options options(int threads) {
    tharnwick_surface_options o;
    tharnwick_surface_options_init(&o);
    o.thread_count = threads;
    o.closest_points = closest.data();
    o.nearest_faces = faces.data();
    o.face_normals = normals.data();
    return o;
  }
};

const double* data_or_null(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }
const int* data_or_null(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }

TEST(ChannelWallDistanceMpi, EverySplitGivesTheOneProcessResultsAndBruteForcesDistances) {
  const Channel& c = channel();
  ASSERT_TRUE(c.ready) << c.problem;
  const int ranks = world_size(), rank = world_rank();
  // A real case: hexahedra, tetrahedra and pyramids, walls of each kind.
  int by_type[7] = {};
  for (int type : c.mesh.element_types) ++by_type[type];
  EXPECT_GT(by_type[THARNWICK_HEXAHEDRON], 0);
  EXPECT_GT(by_type[THARNWICK_TETRAHEDRON], 0);
  EXPECT_GT(by_type[THARNWICK_PYRAMID], 0);
  // The groups are the walls that lie on the cylinder and the planes.
  EXPECT_EQ(c.walls.face_count(), channel_walls(c.mesh).face_count());

  const double tolerance = 1e-12 * ChannelGeometry::length;
  // Gmsh places the cylinder's nodes to about 1e-11 of its radius.
  const double chord = channel_chord_error(test_sizes()) + 1e-9;
  int failures = 0;
  std::string first_failure;
  auto fail = [&](const std::string& what) {
    if (failures++ == 0) first_failure = what;
  };
  // Brute force at each node and cell centre, measured once: a rank's
  // points change with the split.
  std::vector<double> brute_at_nodes(c.mesh.node_coords.size() / 3, -1.0);
  std::vector<double> brute_at_cells(c.mesh.element_types.size(), -1.0);
  for (Split split : {Split::blocks, Split::scattered, Split::last_rank_alone}) {
    const std::vector<RankPart> parts = rank_parts(c, split, ranks);
    const RankPart& mine = parts[static_cast<std::size_t>(rank)];
    const SurfaceMesh all_faces = faces_in_rank_order(parts);
    // Every wall face on exactly one rank, every node and element on one.
    std::size_t nodes = 0, cells = 0;
    for (const RankPart& p : parts) {
      nodes += p.node_points.size() / 3;
      cells += p.cell_points.size() / 3;
    }
    if (all_faces.face_count() != c.walls.face_count() || nodes != c.mesh.node_coords.size() / 3 ||
        cells != c.mesh.element_types.size()) {
      fail(std::string(split_name(split)) + ": the parts do not cover the mesh");
    }
    for (bool at_cells : {false, true}) {
      std::vector<double> all_points;
      std::size_t first_point = 0;
      for (int r = 0; r < ranks; ++r) {
        const std::vector<double>& p =
            at_cells ? parts[static_cast<std::size_t>(r)].cell_points : parts[static_cast<std::size_t>(r)].node_points;
        if (r == rank) first_point = all_points.size() / 3;
        all_points.insert(all_points.end(), p.begin(), p.end());
      }
      const std::vector<double>& points = at_cells ? mine.cell_points : mine.node_points;
      const std::vector<int>& ids = at_cells ? mine.elements : mine.nodes;
      std::vector<double>& brute_at = at_cells ? brute_at_cells : brute_at_nodes;
      const std::size_t n = points.size() / 3, total = all_points.size() / 3;
      for (double max_distance : {0.0, 0.05}) {
        const std::string where = std::string(split_name(split)) + (at_cells ? ", cells" : ", nodes") +
                                  ", max distance " + std::to_string(max_distance) + ", rank " +
                                  std::to_string(rank) + " of " + std::to_string(ranks);
        Results expected(total);
        tharnwick_surface_options one = expected.options(1);
        const int expected_code = tharnwick_distance_to_surface(
            3, static_cast<int>(total), all_points.data(), all_faces.vertex_count(),
            all_faces.vertices.data(), all_faces.face_count(), all_faces.offsets.data(),
            all_faces.connectivity.data(), max_distance, expected.distance.data(), &one);
        Results got(n);
        char message[256] = "";
        tharnwick_surface_options options = got.options(1 + rank % 3);
        options.message = message;
        options.message_size = sizeof message;
        const int code = tharnwick_distance_to_surface_mpi(
            MPI_COMM_WORLD, 3, static_cast<int>(n), data_or_null(points),
            mine.faces.vertex_count(), data_or_null(mine.faces.vertices), mine.faces.face_count(),
            mine.faces.face_count() > 0 ? mine.faces.offsets.data() : nullptr,
            data_or_null(mine.faces.connectivity), max_distance, got.distance.data(), &options);
        if (expected_code != THARNWICK_SUCCESS || code != THARNWICK_SUCCESS) {
          fail(where + ": codes " + std::to_string(expected_code) + " and " + std::to_string(code) +
               ", \"" + message + "\"");
          continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t j = first_point + i;
          bool same = same_bits(got.distance[i], expected.distance[j]) &&
                      got.faces[i] == expected.faces[j];
          for (int d = 0; d < 3; ++d) {
            same = same && same_bits(got.closest[3 * i + d], expected.closest[3 * j + d]) &&
                   same_bits(got.normals[3 * i + d], expected.normals[3 * j + d]);
          }
          if (!same) {
            fail(where + ": point " + std::to_string(i) + " distance " +
                 std::to_string(got.distance[i]) + " against " +
                 std::to_string(expected.distance[j]) + ", face " + std::to_string(got.faces[i]) +
                 " against " + std::to_string(expected.faces[j]));
            break;
          }
        }
        // Against brute force over the walls by physical group, and the
        // nearest face and closest point at that distance.
        for (std::size_t i = 0; i < n; ++i) {
          const double* p = &points[3 * i];
          double& brute = brute_at[static_cast<std::size_t>(ids[i])];
          if (brute < 0.0) brute = brute_force_wall_distance(c.walls, p);
          const double clamped = max_distance > 0.0 ? std::min(brute, max_distance) : brute;
          bool right = std::fabs(got.distance[i] - clamped) <= tolerance;
          if (max_distance == 0.0) {
            right = right && std::fabs(brute - channel_wall_distance(p)) <= chord;
          }
          const int face = got.faces[i];
          if (face >= 0) {
            const double* q = &got.closest[3 * i];
            right = right && face < all_faces.face_count() &&
                    std::fabs(brute_force_face_distance(all_faces, face, p) - got.distance[i]) <=
                        tolerance &&
                    std::fabs(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]) - got.distance[i]) <=
                        tolerance;
          } else {
            right = right && max_distance > 0.0 && got.distance[i] == max_distance;
          }
          if (!right) {
            fail(where + ": point " + std::to_string(i) + " distance " +
                 std::to_string(got.distance[i]) + ", brute force " + std::to_string(brute) +
                 ", face " + std::to_string(face));
            break;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_TRUE(on_every_rank(failures == 0));
}

}  // namespace
}  // namespace tharnwick
