// tharnwick_distance_to_surface_mpi: points and faces spread over the ranks
// in several ways (ranks with no points, ranks with no faces, every face on
// one rank, faces duplicated on other ranks for exact ties) give, on 1, 2, 4
// and 7 ranks, the one-process call's distances (unsigned and signed by
// pseudonormals, whose sums then span the ranks), closest points, nearest
// faces and face normals bit for bit, the faces numbered in rank order; a
// refusal or a failed allocation on one rank gives every rank the same code
// and line.
#include "counting_allocator.h"
#include "mpi_test_main.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>
#include <tharnwick/tharnwick_surface.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// Serves as the spoiled coordinate of the refusal cases. It compares unequal to 0.0, so it passes
// the "bad_point != 0.0" tests that switch the spoiling on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than ==: 0.0 and -0.0 differ, while two NaNs are equal when their bit patterns are.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A surface as the C calls take it.
struct Surface {
  // Coordinates are stored three to a vertex in 2-D as well, so every vertex count is
  // vertices.size() / 3 whatever the dimension.
  int dimension = 3;
  std::vector<double> vertices;
  // Holds one entry more than there are faces: face f uses connectivity[offsets[f]] up to, not
  // including, connectivity[offsets[f + 1]]. The leading 0 must be there even with no faces, or
  // face_count() would give -1.
  std::vector<int> offsets{0};
  std::vector<int> connectivity;
  int face_count() const { return static_cast<int>(offsets.size()) - 1; }
};

// The boundary faces of a structured mesh of [-1, 1]^d, its vertices moved
// onto the unit sphere (circle) when asked; with duplicates, every face
// listed twice, the second time after all the others.
Surface boundary_of(MeshShape shape, int cells, bool onto_sphere, bool duplicated) {
  const LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  const int nodes = static_cast<int>(mesh.node_coords.size() / 3);
  const int elements = static_cast<int>(mesh.element_types.size());
  int faces = 0, size = 0;
  // The first of two calls: with null output arrays it gives only the number of faces and the
  // total length of their vertex lists, from which the arrays for the second call are sized.
  EXPECT_EQ(tharnwick_wall_faces(mesh.dimension, nodes, mesh.node_coords.data(), elements,
                                 mesh.element_types.data(), mesh.element_offsets.data(),
                                 mesh.element_connectivity.data(), nullptr, 0, nullptr, &faces,
                                 &size, nullptr, nullptr, nullptr, nullptr, 0),
            THARNWICK_SUCCESS);
  Surface s;
  s.dimension = mesh.dimension;
  s.offsets.resize(static_cast<std::size_t>(faces) + 1);
  s.connectivity.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(tharnwick_wall_faces(mesh.dimension, nodes, mesh.node_coords.data(), elements,
                                 mesh.element_types.data(), mesh.element_offsets.data(),
                                 mesh.element_connectivity.data(), nullptr, 0, nullptr, &faces,
                                 &size, s.offsets.data(), s.connectivity.data(), nullptr, nullptr,
                                 0),
            THARNWICK_SUCCESS);
  // All the mesh's nodes are kept, interior ones too, because the faces' connectivity refers to
  // them by mesh node number. spread_over later copies only those that a face uses.
  s.vertices = mesh.node_coords;
  if (onto_sphere) {
    for (int v = 0; v < nodes; ++v) {
      double* p = &s.vertices[3 * static_cast<std::size_t>(v)];
      const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      // An even number of cells puts a node at the origin, where dividing by r would give NaN. It
      // is left where it is; no boundary face uses it.
      if (r > 0.0) {
        for (int d = 0; d < 3; ++d) p[d] /= r;
      }
    }
  }
  if (duplicated) {
    // The bound is the count from before the loop, so the faces appended here are not duplicated
    // again. Copy f gets number faces + f and the same vertex numbers, which makes it an exact tie
    // with the original.
    for (int f = 0; f < faces; ++f) {
      for (int k = s.offsets[f]; k < s.offsets[f + 1]; ++k) s.connectivity.push_back(s.connectivity[k]);
      s.offsets.push_back(static_cast<int>(s.connectivity.size()));
    }
  }
  return s;
}

// Points on a grid over [-1.25, 1.25]^d, step 0.25: the centre (as near to
// every side of the cube as to any), points on the surface and beyond it.
std::vector<double> grid_points(int dimension) {
  std::vector<double> points;
  const int n = 11;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // In 2-D the k loop runs once with z = 0, which gives 11 * 11 = 121 points instead of 1331.
      // All the coordinates are multiples of 0.25 and so exact in binary, which keeps the ties
      // exact.
      for (int k = 0; k < (dimension == 3 ? n : 1); ++k) {
        points.insert(points.end(), {-1.25 + 0.25 * i, -1.25 + 0.25 * j,
                                     dimension == 3 ? -1.25 + 0.25 * k : 0.0});
      }
    }
  }
  return points;
}

// The order matters to the failure messages, which print the faces' spread as its number here:
// round_robin is 0, by_x is 4.
enum class Spread { round_robin, blocks, last_rank, first_rank, by_x };

// The rank that holds item k of count, at x (for by_x).
int rank_of(Spread spread, std::size_t k, std::size_t count, double x, int ranks) {
  switch (spread) {
    case Spread::round_robin: return static_cast<int>(k % static_cast<std::size_t>(ranks));
    // Contiguous runs whose lengths differ by at most one: 10 items on 4 ranks go 3, 2, 3, 2,
    // since 2 * 4 / 10 is 0 and 3 * 4 / 10 is 1. On two ranks a duplicated surface has its first
    // copies on rank 0 and its second copies on rank 1, so every tie crosses ranks.
    case Spread::blocks: return static_cast<int>(k * static_cast<std::size_t>(ranks) / count);
    case Spread::last_rank: return ranks - 1;
    case Spread::first_rank: return 0;
    case Spread::by_x: {
      // Equal slabs over the points' range [-1.25, 1.25]: with 4 ranks, x = 0 gives 1.25 / 2.5 * 4
      // = 2. The upper end x = 1.25 gives the number of ranks itself, which the clamp brings back
      // to the last rank.
      const int slab = static_cast<int>(std::floor((x + 1.25) / 2.5 * ranks));
      return std::min(ranks - 1, std::max(0, slab));
    }
  }
  return 0;
}

// One rank's points and faces, its vertices those its faces use, in order
// of first use.
struct Part {
  // Its connectivity counts from 0 within this part, not in the whole surface's vertices.
  Surface surface;
  std::vector<double> points;
};

// Every rank computes all the parts, not just its own, without communication; the tests can
// therefore build the one-process reference and the offsets into it locally.
std::vector<Part> spread_over(const Surface& whole, const std::vector<double>& points,
                              Spread faces, Spread by_points, int ranks) {
  std::vector<Part> parts(static_cast<std::size_t>(ranks));
  for (Part& p : parts) p.surface.dimension = whole.dimension;
  const std::size_t face_count = static_cast<std::size_t>(whole.face_count());
  // local[r][v] is the number that whole vertex v has on rank r, or -1 while r has no copy of it.
  // A vertex shared by faces on several ranks is copied to each of them.
  std::vector<std::vector<int>> local(static_cast<std::size_t>(ranks),
                                      std::vector<int>(whole.vertices.size() / 3, -1));
  for (std::size_t f = 0; f < face_count; ++f) {
    // A face goes by the x of its first vertex alone, so under by_x a face that crosses a slab
    // border still has one owner.
    const int first = whole.connectivity[whole.offsets[f]];
    const int r = rank_of(faces, f, face_count, whole.vertices[3 * static_cast<std::size_t>(first)], ranks);
    Surface& s = parts[r].surface;
    for (int k = whole.offsets[f]; k < whole.offsets[f + 1]; ++k) {
      const int v = whole.connectivity[k];
      // A reference, so that the number assigned below is remembered for the next face on this
      // rank that uses the vertex.
      int& mapped = local[r][v];
      if (mapped < 0) {
        mapped = static_cast<int>(s.vertices.size() / 3);
        s.vertices.insert(s.vertices.end(), &whole.vertices[3 * static_cast<std::size_t>(v)],
                          &whole.vertices[3 * static_cast<std::size_t>(v)] + 3);
      }
      s.connectivity.push_back(mapped);
    }
    s.offsets.push_back(static_cast<int>(s.connectivity.size()));
  }
  const std::size_t point_count = points.size() / 3;
  for (std::size_t k = 0; k < point_count; ++k) {
    const int r = rank_of(by_points, k, point_count, points[3 * k], ranks);
    parts[r].points.insert(parts[r].points.end(), &points[3 * k], &points[3 * k] + 3);
  }
  return parts;
}

// Every part's faces and points in rank order, as one surface and one list.
Part in_rank_order(const std::vector<Part>& parts) {
  // Face and point numbers in this result are what the distributed call's answers are compared
  // with, so the parts must be joined in rank order. Vertices that several ranks hold stay
  // repeated, one copy for each rank.
  Part all;
  all.surface.dimension = parts[0].surface.dimension;
  for (const Part& p : parts) {
    // Both shifts are read before anything of this part is appended. If the parts before it hold 5
    // vertices and 6 connectivity entries, this part's vertex 2 becomes 7 and its offset 3 becomes
    // 9.
    const int first_vertex = static_cast<int>(all.surface.vertices.size() / 3);
    const int first_entry = static_cast<int>(all.surface.connectivity.size());
    all.surface.vertices.insert(all.surface.vertices.end(), p.surface.vertices.begin(),
                                p.surface.vertices.end());
    for (int v : p.surface.connectivity) all.surface.connectivity.push_back(first_vertex + v);
    // Starts at 1 because each part's leading 0 is the end of the previous part's last face, which
    // is already in the list.
    for (std::size_t f = 1; f < p.surface.offsets.size(); ++f) {
      all.surface.offsets.push_back(first_entry + p.surface.offsets[f]);
    }
    all.points.insert(all.points.end(), p.points.begin(), p.points.end());
  }
  return all;
}

// What a call gives.
struct Results {
  // Filled with -7 beforehand, a value that is no distance and no face number, so an entry that
  // only one of two compared calls writes shows up as a difference.
  std::vector<double> distance, closest, normals;
  std::vector<int> faces;
  explicit Results(std::size_t n)
      : distance(n, -7.0), closest(3 * n, -7.0), normals(3 * n, -7.0), faces(n, -7) {}
  // The options point into this object's vectors, so it must outlive the call that uses them, and
  // the vectors must not be resized in between.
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

// Collective: every rank of MPI_COMM_WORLD has to make the call, including those without points or
// faces. Empty arrays go in as null pointers, and the offsets do too when there are no faces,
// although the vector then still holds its 0.
int call_mpi(const Part& p, double max_distance, double* out,
             const tharnwick_surface_options* options) {
  const Surface& s = p.surface;
  return tharnwick_distance_to_surface_mpi(
      MPI_COMM_WORLD, s.dimension, static_cast<int>(p.points.size() / 3),
      p.points.empty() ? nullptr : p.points.data(), static_cast<int>(s.vertices.size() / 3),
      s.vertices.empty() ? nullptr : s.vertices.data(), s.face_count(),
      s.face_count() > 0 ? s.offsets.data() : nullptr,
      s.connectivity.empty() ? nullptr : s.connectivity.data(), max_distance, out, options);
}

TEST(SurfaceDistanceMpi, EverySpreadGivesTheOneProcessResultsBitForBit) {
  const int ranks = world_size(), rank = world_rank();
  const struct {
    const char* name;
    MeshShape shape;
    int cells;
    bool onto_sphere, duplicated;
  } surfaces[] = {
      {"cube of quadrilaterals", MeshShape::hexahedra, 4, false, false},
      {"sphere of quadrilaterals, each twice", MeshShape::hexahedra, 4, true, true},
      {"sphere of triangles", MeshShape::tetrahedra, 3, true, false},
      {"square of segments, each twice", MeshShape::triangles, 8, false, true},
      {"circle of segments", MeshShape::quadrilaterals, 8, true, false},
  };
  // Between them these cover ranks without points (all of them on rank 0), ranks without faces
  // (all of them on the last rank), and faces and points that lie near each other on the same
  // rank.
  const struct {
    Spread faces, points;
  } spreads[] = {{Spread::round_robin, Spread::round_robin},
                 {Spread::blocks, Spread::first_rank},
                 {Spread::last_rank, Spread::round_robin},
                 {Spread::by_x, Spread::by_x}};
  int failures = 0;
  std::string first_failure;
  // Counts every failure but keeps only the first message, so a broken search doesn't flood the
  // output of several ranks.
  auto fail = [&](const std::string& what) {
    if (failures++ == 0) first_failure = what;
  };
  for (const auto& shape : surfaces) {
    const Surface whole = boundary_of(shape.shape, shape.cells, shape.onto_sphere, shape.duplicated);
    const std::vector<double> points = grid_points(whole.dimension);
    for (const auto& spread : spreads) {
      const std::vector<Part> parts = spread_over(whole, points, spread.faces, spread.points, ranks);
      const Part all = in_rank_order(parts);
      const Part& mine = parts[static_cast<std::size_t>(rank)];
      // This rank's point i is point first_point + i of the joined list. Faces need no such shift:
      // the distributed call already numbers them across the ranks.
      std::size_t first_point = 0;
      for (int r = 0; r < rank; ++r) first_point += parts[r].points.size() / 3;
      const std::size_t n = mine.points.size() / 3, total = all.points.size() / 3;
      // The loop over the distances is the whole body of this one. Of its values, 0.3 is just over
      // the grid step of 0.25, so it reaches some points and not others, and 10.0 exceeds the
      // grid's diagonal of about 4.33, so it reaches every point.
      for (int sign : {THARNWICK_SIGN_NONE, THARNWICK_SIGN_PSEUDONORMAL})
      for (double max_distance : {0.0, 0.3, 10.0}) {
        Results expected(total);
        tharnwick_surface_options one = expected.options(1);
        one.sign = sign;
        const int expected_code = tharnwick_distance_to_surface(
            all.surface.dimension, static_cast<int>(total), all.points.data(),
            static_cast<int>(all.surface.vertices.size() / 3), all.surface.vertices.data(),
            all.surface.face_count(), all.surface.offsets.data(), all.surface.connectivity.data(),
            max_distance, expected.distance.data(), &one);
        Results got(n);
        // Ranks run with 1, 2 or 3 threads in the same call, while the reference uses one, so the
        // thread count must not change a bit either.
        tharnwick_surface_options options = got.options(1 + rank % 3);
        options.sign = sign;
        const int code = call_mpi(mine, max_distance, got.distance.data(), &options);
        const std::string where = std::string(shape.name) + ", spread " +
                                  std::to_string(static_cast<int>(spread.faces)) + ", sign " +
                                  std::to_string(sign) + ", max distance " +
                                  std::to_string(max_distance) + ", rank " + std::to_string(rank);
        if (expected_code != THARNWICK_SUCCESS || code != THARNWICK_SUCCESS) {
          fail(where + ": codes " + std::to_string(expected_code) + " and " + std::to_string(code));
          continue;
        }
        // Without outputs the answers carry the distance alone.
        std::vector<double> distance_only(n, -7.0);
        tharnwick_surface_options plain;
        tharnwick_surface_options_init(&plain);
        plain.thread_count = 1;
        plain.sign = sign;
        if (call_mpi(mine, max_distance, distance_only.data(), &plain) != THARNWICK_SUCCESS) {
          fail(where + ": the call without outputs failed");
          continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
          // Compared with the same reference as the full call: asking for the other outputs must
          // not alter the distance.
          if (!same_bits(distance_only[i], expected.distance[first_point + i])) {
            fail(where + ": without outputs, point " + std::to_string(i));
            break;
          }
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
      }
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_TRUE(on_every_rank(failures == 0));
}

// A sphere of triangles spread round robin, the points by slabs.
std::vector<Part> sphere_parts() {
  const Surface whole = boundary_of(MeshShape::tetrahedra, 2, true, false);
  return spread_over(whole, grid_points(3), Spread::round_robin, Spread::by_x, world_size());
}

TEST(SurfaceDistanceMpi, ARefusalOnOneRankIsEveryRanksCodeAndLine) {
  const int ranks = world_size(), rank = world_rank(), last = ranks - 1;
  const std::vector<Part> parts = sphere_parts();
  const Part& mine = parts[static_cast<std::size_t>(rank)];
  const std::string last_rank = "rank " + std::to_string(last) + ": ";
  // The defaults describe an unspoiled call, so each case lists values only up to the last one it
  // changes. With one rank, the last rank is also rank 0.
  const struct Case {
    const char* name;
    int code;
    std::string line;
    int dimension = 3;        // on the last rank
    double bad_point = 0.0;   // the last rank's first point's y, if not 0
    int sign = 0;             // on the last rank
    int field_count = 0;      // on the last rank
    bool five_vertices = false;  // rank 0's first face
    bool no_faces = false;    // on every rank
    bool several_ranks = false;  // only with more than one rank
  } cases[] = {
      {"a point not finite", 1, last_rank + "point 0: coordinate y is not finite (nan)", 3, kNaN},
      {"the winding number sign", 1,
       last_rank + "sign is 2; the distributed call signs by pseudonormals only (sign 0 or 1)", 3,
       0.0, 2},
      {"fields", 1, last_rank + "field count is 2; the distributed call extends no fields "
                                "(field count 0)", 3, 0.0, 0, 2},
      {"a face of five vertices", 2,
       "rank 0: face 0: 5 vertices; a face in 3-D is a triangle (3) or a quadrilateral (4)",
       3, 0.0, 0, 0, true},
      {"no face on any rank", 1, "no rank passes a face", 3, 0.0, 0, 0, false, true},
      {"a dimension that differs", 1,
       ranks > 1 ? "rank " + std::to_string(last) +
                       " passes dimension 2, rank 0 passes 3: every rank must pass the same "
                       "dimension, max distance and sign"
                 : std::string(),
       2},
      {"a sign that differs", 1,
       "rank " + std::to_string(last) +
           " passes sign 1, rank 0 passes 0: every rank must pass the same dimension, max "
           "distance and sign",
       3, 0.0, 1, 0, false, false, true},
  };
  int failures = 0;
  std::string first_failure;
  for (const Case& c : cases) {
    // These refusals need a second rank to disagree with; a single rank always agrees with itself.
    if ((c.dimension != 3 || c.several_ranks) && ranks == 1) continue;
    // A copy, so that one case's damage doesn't carry over into the next.
    Part part = mine;
    if (rank == last) {
      if (c.dimension != 3) {
        part.surface = Surface{};  // its own checks pass in 2-D too
        part.surface.dimension = c.dimension;
      }
      // Entry 1 is the y of the rank's first point, the coordinate that the expected line names.
      if (c.bad_point != 0.0 && !part.points.empty()) part.points[1] = c.bad_point;
    }
    // The ranks must skip a case together, or those that went on would wait in the collective
    // call. Ranks other than the last pass true, so the last rank's points decide for all.
    if (c.bad_point != 0.0 && on_every_rank(rank != last || !part.points.empty()) == false) {
      continue;  // the last rank has no point to spoil
    }
    if (c.five_vertices && rank == 0) {
      // Round robin gives face 0 to rank 0, so it has a face to spoil. Two more entries after its
      // three make five, and all later offsets move by 2: 0, 3, 6 becomes 0, 5, 8. Vertex 0
      // exists, so only the count is wrong.
      part.surface.connectivity.insert(part.surface.connectivity.begin() + 3, {0, 0});
      for (std::size_t f = 1; f < part.surface.offsets.size(); ++f) part.surface.offsets[f] += 2;
    }
    if (c.no_faces) part.surface = Surface{};
    // Room for two fields, the count that the refused case asks for. The added entries here and in
    // the next two arrays keep them non-empty on a rank without vertices or points.
    std::vector<double> fields(2 * part.surface.vertices.size() / 3 + 2, 1.0);
    std::vector<double> extended(2 * part.points.size() / 3 + 2, 0.0);
    std::vector<double> out(part.points.size() / 3 + 1, -7.0);
    char message[256] = "";
    tharnwick_surface_options options;
    tharnwick_surface_options_init(&options);
    options.message = message;
    options.message_size = sizeof message;
    if (rank == last) {
      options.sign = c.sign;
      options.field_count = c.field_count;
      // Real arrays are passed along with the count, so that the refusal is about the count and
      // not about a missing array.
      if (c.field_count > 0) {
        options.vertex_fields = fields.data();
        options.extended_fields = extended.data();
      }
    }
    const int code = call_mpi(part, 0.0, out.data(), &options);
    bool untouched = true;
    // A refused call must leave the distances as they were. The last entry is only padding and is
    // not looked at.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) untouched = untouched && out[i] == -7.0;
    if (code != c.code || message != c.line || !untouched) {
      if (failures++ == 0) {
        first_failure = std::string(c.name) + " on rank " + std::to_string(rank) + ": code " +
                        std::to_string(code) + ", \"" + message + "\"";
      }
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_TRUE(on_every_rank(failures == 0));
}

TEST(SurfaceDistanceMpi, AFailedAllocationOnOneRankIsEveryRanksFive) {
  const std::vector<Part> parts = sphere_parts();
  const Part& mine = parts[static_cast<std::size_t>(world_rank())];
  // Comes before the loops because the failures below are aimed at marked allocations only; those
  // of the test itself and of MPI are not to be failed.
  ASSERT_EQ(mark_libraries({"libtharnwick_mpi."}, Attribution::caller), 1);
  const int failing_rank = world_size() - 1;
  for (int sign : {THARNWICK_SIGN_NONE, THARNWICK_SIGN_PSEUDONORMAL})
  for (double max_distance : {0.0, 0.3}) {
    SCOPED_TRACE(testing::Message() << "sign " << sign << ", max_distance " << max_distance);
    Results expected(mine.points.size() / 3);
    tharnwick_surface_options options = expected.options(2);
    options.sign = sign;
    // The reference is this same distributed call with nothing failing, so what is tested is
    // recovery rather than accuracy.
    EXPECT_EQ(call_mpi(mine, max_distance, expected.distance.data(), &options), THARNWICK_SUCCESS);
    long failures = 0;
    Results got(mine.points.size() / 3);
    // Has no upper limit: it ends at the first k beyond the number of allocations the failing
    // rank's call makes, when nothing fails and the call succeeds.
    for (long k = 1;; ++k) {
      const bool failing = world_rank() == failing_rank;
      if (failing) {
        // Armed again for each k, and just before the call, so that k counts from the call's own
        // first allocation.
        fail_allocation(AllocationOrigin::marked, k);
        start_counting_allocations();
      }
      options = got.options(2);
      options.sign = sign;
      const int code = call_mpi(mine, max_distance, got.distance.data(), &options);
      // Counting stops before the broadcast and the checks, so that their allocations are not
      // counted. The && keeps the other ranks, which never started counting, from stopping it.
      const bool failed_here = failing && stop_counting_allocations().failed > 0;
      int failing_code = code;
      // All ranks leave the loop on the failing rank's code, not their own. If their codes
      // differed, a rank deciding by itself could leave while the others entered the next
      // collective call.
      MPI_Bcast(&failing_code, 1, MPI_INT, failing_rank, MPI_COMM_WORLD);
      EXPECT_EQ(code, failing_code) << "allocation " << k << " on rank " << world_rank();
      if (failing) {
        EXPECT_EQ(code, failed_here ? THARNWICK_STAGE_FAILURE : THARNWICK_SUCCESS)
            << "allocation " << k;
      }
      if (failing_code == THARNWICK_SUCCESS) break;
      ++failures;
    }
    // Guards against passing with nothing tested: had no allocation been failed, the loop would
    // have ended at k = 1 with a count of 0.
    EXPECT_GT(failures, 5);
    // These come from the last, successful call, made in the same process after all the failed
    // ones, so a failure must leave nothing behind that changes a later result.
    EXPECT_EQ(got.distance, expected.distance);
    EXPECT_EQ(got.faces, expected.faces);
  }
}

}  // namespace
}  // namespace tharnwick
