/* A C program against the shared library and its public header alone, the
 * same on every platform: its output, run natively on Linux and run on the
 * Windows DLL under wine, must be the same to the byte
 * (check_windows_dll.sh). It checks what it can on its own, and prints what
 * the two platforms must agree on:
 * - the fast function on structured meshes of every element type, on 1, 4
 *   and one thread per hardware thread (bit for bit the same), clamped and
 *   not: the code and a hash of the distances' bits, and near the exact
 *   distance;
 * - the interface outputs of the full options record;
 * - the progress callback, to 1 and cancelling;
 * - the reference function's code (5 in a library built without VTK);
 * - the options record at 16 bytes (the exported tharnwick_options_init), 32
 *   bytes, 80 bytes and this header's size (tharnwick_options_init_size);
 * - the refusal messages, numbers in them included, and the sentences;
 * - the reader on the example meshes, and the distances of their level sets;
 * - the wall faces of a tetrahedral box and its nodes' distances to them,
 *   unsigned and by both signs, on 1 and 3 threads (bit for bit the same).
 *
 * Usage: tharnwick_library_check EXAMPLES_DIR. Compiled with
 * THARNWICK_WITH_VTK 0 or 1, as the library was; exit status 0 when every
 * check holds. */
#define THARNWICK_EXPORTED_OPTIONS_INIT /* the 16-byte initializer, as the first header had it */
#include <tharnwick/tharnwick.h>
#include <tharnwick/tharnwick_surface.h>

#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failed checks add up here and the program runs on, so one run reports more than the first
   failure. main turns a count other than zero into exit status 1. */
static int failures = 0;

/* Failures go to stderr, which keeps stdout, the text compared between platforms, free of them. */
static void check(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* FNV-1a over the bytes of the values, as a digest both platforms print. */
static uint64_t hash_bytes(uint64_t hash, const void* data, size_t size) {
  /* The values are read byte by byte as they lie in memory, so 0.0 and -0.0 give different hashes
     although they compare equal. The multiplication wraps modulo 2^64, which C defines for
     unsigned types. */
  const unsigned char* bytes = (const unsigned char*)data;
  size_t k;
  for (k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= UINT64_C(1099511628211);
  }
  return hash;
}

/* Starts a fresh hash. To cover several arrays with one number, pass this result on to hash_bytes,
   as read_examples does: the outcome is the same as for one pass over the arrays laid end to end. */
static uint64_t hash_of(const void* data, size_t size) {
  return hash_bytes(UINT64_C(14695981039346656037), data, size);
}

/* ---- Structured meshes of [-1, 1]^d --------------------------------------- */

typedef enum {
  TRIANGLES,
  QUADRILATERALS,
  TETRAHEDRA,
  WEDGES,
  HEXAHEDRA,
  PYRAMIDS,
  MIXED,
  /* Stays last: it sizes kShapeNames and ends the loops over the shapes. A new shape goes before
     it, with its name at the same place in that table. */
  SHAPE_COUNT
} Shape;

static const char* const kShapeNames[SHAPE_COUNT] = {
    "triangles", "quadrilaterals", "tetrahedra", "wedges", "hexahedra", "pyramids", "mixed"};

typedef struct {
  int dimension;
  /* Counts the nodes added so far, and so is also the index the next one gets. add_node moves it
     on. */
  int node_count;
  int element_count;
  /* Three values per node in a flat mesh too, where z is 0: node i starts at coords[3 * i]. */
  double* coords;
  /* make_mesh allocates this but leaves it unset. The caller fills it before the first call that
     reads it. */
  double* phi;
  int* types;
  /* One entry more than there are elements: element e has its nodes at connectivity[offsets[e]] up
     to, but not including, connectivity[offsets[e + 1]]. */
  int* offsets;
  int* connectivity;
} Mesh;

/* Appends after the last element, whose end offset is already stored, so offsets[0] has to be 0
   before the first call. Two tetrahedra, for example, leave offsets 0, 4, 8. Nothing checks for
   room: make_mesh allocates for its largest case beforehand. */
static void add_element(Mesh* mesh, int type, const int* nodes, int count) {
  const int begin = mesh->offsets[mesh->element_count];
  int k;
  for (k = 0; k < count; ++k) mesh->connectivity[begin + k] = nodes[k];
  mesh->types[mesh->element_count] = type;
  mesh->offsets[++mesh->element_count] = begin + count;
}

static int add_node(Mesh* mesh, double x, double y, double z) {
  double* at = mesh->coords + 3 * (size_t)mesh->node_count;
  at[0] = x;
  at[1] = y;
  at[2] = z;
  /* Gives the index of the node just written, which the pyramids need to name their centre. */
  return mesh->node_count++;
}

/* The mesh of n cells per axis: two triangles or one quadrilateral per
 * square; per cube six tetrahedra around the diagonal, two wedges, one
 * hexahedron or six pyramids around a centre node; mixed: layers of
 * hexahedra, wedges and tetrahedra. Corners in VTK's order. */
static Mesh make_mesh(Shape shape, int n) {
  /* Each row walks from corner 0 to corner 7 by setting one bit at a time: 0, 1, 3, 7 goes along
     x, then y, then z. The six rows are the six orders of the axes. Since each cube is cut the
     same way, the diagonals on a face shared by two cubes coincide. */
  static const int kTetrahedra[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7},
                                        {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};
  /* Faces by corner bits (x = 1, y = 2, z = 4), normals into the cube. */
  static const int kInwardFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4},
                                         {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
  /* n cells need n + 1 nodes along an axis. With n = 8 the step is 0.25 and a cube mesh has 9 * 9
     * 9 = 729 grid nodes. */
  const int points = n + 1;
  const double step = 2.0 / n;
  const size_t cubes = (size_t)n * (size_t)n * (size_t)n;
  Mesh mesh;
  int i, j, k;
  /* Sets both counts to 0, on which add_node and add_element rely for their first write. */
  memset(&mesh, 0, sizeof mesh);
  mesh.dimension = shape == TRIANGLES || shape == QUADRILATERALS ? 2 : 3;
  {
    /* The extra node per cube is room for the pyramids' centres. For n = 8 that makes 729 + 512 =
       1241 nodes, which the pyramid mesh uses in full. */
    const size_t nodes = (size_t)points * points * (mesh.dimension == 3 ? points : 1) + cubes;
    mesh.coords = malloc(3 * nodes * sizeof(double));
    mesh.phi = malloc(nodes * sizeof(double));
    /* Six elements per cube is the most a shape produces, for tetrahedra and pyramids. A flat mesh
       has at most two per square and stays well below it. */
    mesh.types = malloc(6 * cubes * sizeof(int));
    mesh.offsets = malloc((6 * cubes + 1) * sizeof(int));
    /* Pyramids need the most entries, 6 * 5 = 30 per cube, against 24 for tetrahedra, 12 for
       wedges and 8 for hexahedra. */
    mesh.connectivity = malloc(30 * cubes * sizeof(int));
  }
  if (!mesh.coords || !mesh.phi || !mesh.types || !mesh.offsets || !mesh.connectivity) {
    fprintf(stderr, "out of memory\n");
    /* Status 2 means the checks could not be run, as for a wrong command line. Status 1 is kept
       for checks that failed. */
    exit(2);
  }
  mesh.offsets[0] = 0;
  /* x runs fastest, then y, then z, so grid node (i, j, k) has index i + points * (j + points *
     k). The corner formulas below depend on this order. */
  for (k = 0; k < (mesh.dimension == 3 ? points : 1); ++k) {
    for (j = 0; j < points; ++j) {
      for (i = 0; i < points; ++i) {
        add_node(&mesh, -1.0 + i * step, -1.0 + j * step,
                 mesh.dimension == 3 ? -1.0 + k * step : 0.0);
      }
    }
  }
  if (mesh.dimension == 2) {
    for (j = 0; j < n; ++j) {
      for (i = 0; i < n; ++i) {
        /* The square's corners counterclockwise from the lower left. With n = 4, points is 5 and
           the first square is 0, 1, 6, 5, cut along 0 to 6 into the triangles 0, 1, 6 and 0, 6, 5. */
        const int a = i + points * j, b = a + 1, c = a + 1 + points, d = a + points;
        const int quadrilateral[4] = {a, b, c, d}, first[3] = {a, b, c}, second[3] = {a, c, d};
        if (shape == QUADRILATERALS) {
          add_element(&mesh, THARNWICK_QUADRILATERAL, quadrilateral, 4);
        } else {
          add_element(&mesh, THARNWICK_TRIANGLE, first, 3);
          add_element(&mesh, THARNWICK_TRIANGLE, second, 3);
        }
      }
    }
    return mesh;
  }
  for (k = 0; k < n; ++k) {
    static const Shape kLayers[3] = {HEXAHEDRA, WEDGES, TETRAHEDRA};
    /* With n = 8 the mixed layers run hexahedra, wedges, tetrahedra, and so on, ending in wedges.
       Where a hexahedron meets a wedge or tetrahedron layer, its one quadrilateral lies against
       two triangles with the same four corners. */
    const Shape layer = shape == MIXED ? kLayers[k % 3] : shape;
    for (j = 0; j < n; ++j) {
      for (i = 0; i < n; ++i) {
        int corner[8], bits, t;
        /* Bit 0 of the corner number steps in x, bit 1 in y and bit 2 in z: corner 5 is (i + 1, j,
           k + 1). */
        for (bits = 0; bits < 8; ++bits) {
          corner[bits] = (i + (bits & 1)) + points * ((j + ((bits >> 1) & 1)) +
                                                      points * (k + ((bits >> 2) & 1)));
        }
        if (layer == HEXAHEDRA) {
          /* Corner numbers count in binary, while the element needs its nodes in a ring round each
             face, so 3 comes before 2 and 7 before 6. */
          const int hexahedron[8] = {corner[0], corner[1], corner[3], corner[2],
                                     corner[4], corner[5], corner[7], corner[6]};
          add_element(&mesh, THARNWICK_HEXAHEDRON, hexahedron, 8);
        } else if (layer == WEDGES) {
          /* Both wedges take the diagonal from 0 to 3 below and from 4 to 7 above. The tetrahedra
             cut those two faces along the same diagonals, so wedge and tetrahedron layers match
             triangle for triangle. */
          const int first[6] = {corner[0], corner[1], corner[3], corner[4], corner[5], corner[7]};
          const int second[6] = {corner[0], corner[3], corner[2], corner[4], corner[7], corner[6]};
          add_element(&mesh, THARNWICK_WEDGE, first, 6);
          add_element(&mesh, THARNWICK_WEDGE, second, 6);
        } else if (layer == PYRAMIDS) {
          /* Centres are numbered after the grid nodes, because the grid is complete by now. The
             corner indices therefore hold with or without them. */
          const int centre = add_node(&mesh, -1.0 + (i + 0.5) * step, -1.0 + (j + 0.5) * step,
                                      -1.0 + (k + 0.5) * step);
          for (t = 0; t < 6; ++t) {
            const int pyramid[5] = {corner[kInwardFaces[t][0]], corner[kInwardFaces[t][1]],
                                    corner[kInwardFaces[t][2]], corner[kInwardFaces[t][3]],
                                    centre};
            add_element(&mesh, THARNWICK_PYRAMID, pyramid, 5);
          }
        } else {
          for (t = 0; t < 6; ++t) {
            const int tetrahedron[4] = {corner[kTetrahedra[t][0]], corner[kTetrahedra[t][1]],
                                        corner[kTetrahedra[t][2]], corner[kTetrahedra[t][3]]};
            add_element(&mesh, THARNWICK_TETRAHEDRON, tetrahedron, 4);
          }
        }
      }
    }
  }
  return mesh;
}

static void free_mesh(Mesh* mesh) {
  free(mesh->coords);
  free(mesh->phi);
  free(mesh->types);
  free(mesh->offsets);
  free(mesh->connectivity);
}

/* ---- Level sets and their exact distances --------------------------------- */

typedef enum { SPHERE, PLANE, LEVEL_SET_COUNT } LevelSet;

/* Indexed by LevelSet, so the order must follow that enum. */
static const char* const kLevelSetNames[LEVEL_SET_COUNT] = {"sphere", "plane"};
static const double kCentre[3] = {0.1, 0.0, -0.05};
/* The radius is about 0.548, so with the centre above the sphere lies wholly inside the box and
   does not meet its sides. */
static const double kRadiusSquared = 0.3;
/* The value falls between grid nodes, with n = 8 between 0.25 and 0.5, so the interface cuts
   through elements instead of along their faces. */
static const double kPlane = 0.37; /* the plane x = 0.37, of phi = 3x + 0.5 */

/* In 2D the z term is left out, not taken from the node's z of 0. The interface is then the circle
   of the full radius, not the smaller section of the sphere at z = 0. */
static double squared_to_centre(const double* p, int dimension) {
  const double dx = p[0] - kCentre[0], dy = p[1] - kCentre[1];
  const double dz = dimension == 3 ? p[2] - kCentre[2] : 0.0;
  return dx * dx + dy * dy + dz * dz;
}

/* Zero on the interface but not a distance. */
static double level_set_value(LevelSet level_set, const double* p, int dimension) {
  return level_set == SPHERE ? 3.0 * (squared_to_centre(p, dimension) - kRadiusSquared)
                             : 3.0 * p[0] + 0.5;
}

/* The plane's level is 3 * 0.37 + 0.5 = 1.61, which puts a value other than zero through the
   iso_value argument. The sphere's function is already zero on its surface. */
static double iso_value_of(LevelSet level_set) {
  return level_set == SPHERE ? 0.0 : 3.0 * kPlane + 0.5;
}

/* Negative inside the sphere and left of the plane, the same side on which level_set_value is
   below the iso value. sweep relies on that agreement when it compares signs. */
static double exact_distance(LevelSet level_set, const double* p, int dimension) {
  return level_set == SPHERE ? sqrt(squared_to_centre(p, dimension)) - sqrt(kRadiusSquared)
                             : p[0] - kPlane;
}

/* ---- The fast function ---------------------------------------------------- */

static tharnwick_options options_with(int thread_count, char* message, size_t message_size) {
  tharnwick_options options;
  /* Initializes the record at this header's full size before the fields are set, so the fields not
     named here hold the library's defaults. */
  tharnwick_options_init_size(&options, sizeof options);
  options.thread_count = thread_count;
  /* The record keeps a pointer to the caller's buffer, which has to outlive the calls made with
     it. NULL with size 0 asks for no message. */
  options.message = message;
  options.message_size = message_size;
  return options;
}

/* phi is passed beside the mesh, not read from mesh->phi, so that refusals can hand in a damaged
   array or NULL. */
static int fast(const Mesh* mesh, const double* phi, double iso_value, double max_distance,
                double* out, const tharnwick_options* options) {
  return tharnwick_reinitialize_signed_distance_ex(
      mesh->dimension, mesh->node_count, mesh->coords, mesh->element_count, mesh->types,
      mesh->offsets, mesh->connectivity, phi, iso_value, max_distance, out, options);
}

static int reference(const Mesh* mesh, double iso_value, double max_distance, double* out) {
  return tharnwick_reinitialize_signed_distance(
      mesh->dimension, mesh->node_count, mesh->coords, mesh->element_count, mesh->types,
      mesh->offsets, mesh->connectivity, mesh->phi, iso_value, max_distance, out);
}

/* Zero or a negative bound means no clamp. With 0.3, a distance of -0.7 becomes -0.3 and 0.2 stays
   as it is. */
static double clamped(double distance, double max_distance) {
  if (max_distance <= 0.0) return distance;
  return distance > max_distance ? max_distance : distance < -max_distance ? -max_distance
                                                                           : distance;
}

/* Every shape, level set and clamp on the three thread counts, the same bits
 * on each, near the exact distance (exact for the plane), the clamp the
 * clamp of the free result; then the reference function's code. */
static void sweep(void) {
  /* One thread comes first, because its result is the one the other counts are compared with. */
  static const int kThreadCounts[3] = {1, 4, 0};
  /* The free run has to come first: free_result is stored in it and read by the clamped run. */
  static const double kClamps[2] = {0.0, 0.3};
  int shape, level_set, c, t;
  for (shape = 0; shape < SHAPE_COUNT; ++shape) {
    const int n = shape == TRIANGLES || shape == QUADRILATERALS ? 24 : 8;
    Mesh mesh = make_mesh((Shape)shape, n);
    const size_t nodes = (size_t)mesh.node_count;
    double* free_result = malloc(nodes * sizeof(double));
    double* out = malloc(nodes * sizeof(double));
    double* first = malloc(nodes * sizeof(double));
    if (!free_result || !out || !first) exit(2);
    for (level_set = 0; level_set < LEVEL_SET_COUNT; ++level_set) {
      const double iso_value = iso_value_of((LevelSet)level_set);
      /* Linear shape functions reproduce the plane exactly, which leaves rounding alone. The
         sphere is replaced by a faceted surface, so it gets one cell edge: 0.25 for n = 8 and
         about 0.083 for n = 24. */
      const double tolerance = level_set == PLANE ? 1e-12 : 2.0 / n;
      size_t i;
      int reference_code;
      for (i = 0; i < nodes; ++i) {
        mesh.phi[i] = level_set_value((LevelSet)level_set, mesh.coords + 3 * i, mesh.dimension);
      }
      for (c = 0; c < 2; ++c) {
        char what[96];
        int code = -1;
        sprintf(what, "%s %s clamp %g", kShapeNames[shape], kLevelSetNames[level_set], kClamps[c]);
        for (t = 0; t < 3; ++t) {
          const tharnwick_options options = options_with(kThreadCounts[t], NULL, 0);
          code = fast(&mesh, mesh.phi, iso_value, kClamps[c], out, &options);
          check(code == THARNWICK_SUCCESS, what);
          if (t == 0) {
            memcpy(first, out, nodes * sizeof(double));
          } else {
            /* memcmp and not a comparison of values: it also tells 0.0 from -0.0. */
            check(memcmp(first, out, nodes * sizeof(double)) == 0, "the same bits on every thread count");
          }
        }
        if (c == 0) memcpy(free_result, first, nodes * sizeof(double));
        for (i = 0; i < nodes; ++i) {
          const double exact = exact_distance((LevelSet)level_set, mesh.coords + 3 * i,
                                              mesh.dimension);
          /* Three conditions: near the exact distance, negative just where phi is below the iso
             value, and equal to the clamped free result. The last also catches a NaN, which passes
             the first because comparing it with the tolerance is false, but is unequal to itself. */
          if (fabs(first[i] - clamped(exact, kClamps[c])) > tolerance ||
              (signbit(first[i]) != 0) != (mesh.phi[i] < iso_value) ||
              first[i] != clamped(free_result[i], kClamps[c])) {
            check(0, what);
            fprintf(stderr, "  node %u: %.17g, exact %.17g\n", (unsigned)i, first[i], exact);
            /* One node is enough to show the fault, and further ones would bury the other
               messages. */
            break;
          }
        }
        printf("fast %-36s code %d distances %016" PRIx64 "\n", what, code,
               hash_of(first, nodes * sizeof(double)));
      }
      /* The mark of 42 lets the check below see whether a refused call wrote to the array. */
      for (i = 0; i < nodes; ++i) out[i] = 42.0;
      reference_code = reference(&mesh, iso_value, 0.0, out);
      /* Tested before the build switch, since this refusal is expected with and without VTK. */
      if (shape == PYRAMIDS) {
        check(reference_code == THARNWICK_UNUSABLE_ELEMENT_TYPE, "the reference refuses pyramids");
      } else if (THARNWICK_WITH_VTK) {
        check(reference_code == THARNWICK_SUCCESS, "the reference function computes");
        for (i = 0; i < nodes; ++i) {
          /* Both runs are unclamped, so the two functions are compared directly and more tightly
             than with the exact sphere. */
          if (fabs(out[i] - free_result[i]) > 2e-12) {
            check(0, "the reference function gives the fast one's distances");
            break;
          }
        }
      } else {
        check(reference_code == THARNWICK_STAGE_FAILURE, "no reference function: code 5");
        /* Stops at the first changed entry, so i reaches nodes just when the whole array still
           holds the mark. */
        for (i = 0; i < nodes && out[i] == 42.0; ++i) continue;
        check(i == nodes, "no reference function: nothing written");
      }
      printf("reference %-31s code %d\n", kShapeNames[shape], reference_code);
    }
    free(free_result);
    free(out);
    free(first);
    free_mesh(&mesh);
  }
}

/* Closest points, nearest elements and a field carried off the interface,
 * from the whole record: consistent with the distances, and their bits. */
static void interface_outputs(void) {
  Mesh mesh = make_mesh(TETRAHEDRA, 8);
  const size_t nodes = (size_t)mesh.node_count;
  double* distance = malloc(nodes * sizeof(double));
  double* closest = malloc(3 * nodes * sizeof(double));
  int* nearest = malloc(nodes * sizeof(int));
  double* field = malloc(nodes * sizeof(double));
  double* extended = malloc(nodes * sizeof(double));
  tharnwick_options options = options_with(2, NULL, 0);
  size_t i;
  int code, k;
  if (!distance || !closest || !nearest || !field || !extended) exit(2);
  for (i = 0; i < nodes; ++i) {
    mesh.phi[i] = level_set_value(SPHERE, mesh.coords + 3 * i, 3);
    /* Linear interpolation in a tetrahedron reproduces a linear field up to rounding. The extended
       value must therefore equal the closest point's own x, which gives a check without a second
       reference. */
    field[i] = mesh.coords[3 * i]; /* x, linear: its value at the closest point */
  }
  options.closest_points = closest;
  options.nearest_elements = nearest;
  options.field_count = 1;
  options.fields = field;
  options.extended_fields = extended;
  code = fast(&mesh, mesh.phi, 0.0, 0.0, distance, &options);
  check(code == THARNWICK_SUCCESS, "interface outputs");
  for (i = 0; i < nodes; ++i) {
    double gap = 0.0;
    for (k = 0; k < 3; ++k) {
      const double d = closest[3 * i + k] - mesh.coords[3 * i + k];
      gap += d * d;
    }
    /* Ties the outputs to each other: the node's way to its closest point is as long as the
       distance without its sign, the element index lies in the mesh, and the field was read at
       that same point. */
    if (fabs(sqrt(gap) - fabs(distance[i])) > 1e-12 || nearest[i] < 0 ||
        nearest[i] >= mesh.element_count || fabs(extended[i] - closest[3 * i]) > 1e-12) {
      check(0, "closest points at the distance, on an element, the field read there");
      break;
    }
  }
  printf("interface outputs code %d closest points %016" PRIx64 " elements %016" PRIx64
         " field %016" PRIx64 "\n",
         code, hash_of(closest, 3 * nodes * sizeof(double)), hash_of(nearest, nodes * sizeof(int)),
         hash_of(extended, nodes * sizeof(double)));
  free(distance);
  free(closest);
  free(nearest);
  free(field);
  free(extended);
  free_mesh(&mesh);
}

/* ---- The progress callback ------------------------------------------------ */

typedef struct {
  int calls;
  /* Once 0 it stays 0, so a single step back is still seen after the call ends. */
  int rising; /* every fraction above the one before, within [0, 1] */
  double last;
  double cancel_from; /* above 1: never */
} ProgressSeen;

static int see_progress(double fraction, void* user_data) {
  ProgressSeen* seen = (ProgressSeen*)user_data;
  /* The comparison is strict, so a repeated fraction counts as a failure, and so does a NaN. */
  seen->rising = seen->rising && fraction > seen->last && fraction >= 0.0 && fraction <= 1.0;
  seen->last = fraction;
  ++seen->calls;
  /* Returning nonzero asks the library to cancel. With cancel_from 0.5, fractions of 0.4 and then
     0.6 would cancel at 0.6. */
  return fraction >= seen->cancel_from;
}

static void progress(void) {
  Mesh mesh = make_mesh(TRIANGLES, 200);
  const size_t nodes = (size_t)mesh.node_count;
  double* distance = malloc(nodes * sizeof(double));
  char message[128] = "";
  size_t i;
  int attempt;
  if (!distance) exit(2);
  for (i = 0; i < nodes; ++i) mesh.phi[i] = level_set_value(SPHERE, mesh.coords + 3 * i, 2);
  for (attempt = 0; attempt < 2; ++attempt) {
    /* One thread: the same fractions on both platforms. */
    tharnwick_options options = options_with(1, message, sizeof message);
    /* A last value of -1 lets a first fraction of 0 count as rising, and a cancel_from of 2 lies
       beyond the largest fraction allowed. */
    ProgressSeen seen = {0, 1, -1.0, 2.0};
    int code;
    if (attempt == 1) seen.cancel_from = 0.5;
    options.progress = see_progress;
    options.progress_user_data = &seen;
    code = fast(&mesh, mesh.phi, 0.0, 0.0, distance, &options);
    check(seen.rising, "progress fractions rise within [0, 1]");
    /* After a cancelled run, last holds the fraction at which the callback said stop, hence at
       least 0.5. A finished run must have reported exactly 1. */
    check(attempt == 0 ? code == THARNWICK_SUCCESS && seen.last == 1.0
                       : code == THARNWICK_CANCELLED && seen.last >= 0.5,
          "progress to 1, or cancelled");
    printf("progress: code %d after %d calls, last %.4f%s%s\n", code, seen.calls, seen.last,
           code == THARNWICK_SUCCESS ? "" : ": ", code == THARNWICK_SUCCESS ? "" : message);
  }
  free(distance);
  free_mesh(&mesh);
}

/* ---- The options record at each size it has had -------------------------- */

static int untouched_from(const unsigned char* bytes, size_t from, size_t size) {
  size_t k;
  for (k = from; k < size; ++k) {
    if (bytes[k] != 0xAB) return 0;
  }
  return 1;
}

static void options_record(void) {
  /* The record's sizes: 16 bytes first (struct_size, thread_count), then 32
   * (message, message_size), then 80 (the interface outputs), then this
   * header's. */
  const size_t first_size = offsetof(tharnwick_options, message);
  /* Each older size is the offset of the first field added after it, so the sizes follow the
     header's layout and need no numbers of their own. */
  const size_t second_size = offsetof(tharnwick_options, closest_points);
  const size_t third_size = offsetof(tharnwick_options, progress);
  /* The last size is larger than this header's record, as from a caller built with a longer one.
     The library must then fill in and report its own size. */
  const size_t sizes[5] = {first_size, second_size, third_size, sizeof(tharnwick_options), 256};
  /* The union gives the bytes the record's alignment and leaves room behind it, where a write past
     the given size shows up. */
  union {
    unsigned char bytes[256];
    tharnwick_options options;
  } buffer;
  Mesh mesh = make_mesh(TRIANGLES, 8);
  const size_t nodes = (size_t)mesh.node_count;
  double* expected = malloc(nodes * sizeof(double));
  double* out = malloc(nodes * sizeof(double));
  char message[128];
  size_t i, s;
  if (!expected || !out) exit(2);
  for (i = 0; i < nodes; ++i) mesh.phi[i] = level_set_value(SPHERE, mesh.coords + 3 * i, 2);
  /* No record at all is the baseline: the records below must reproduce these bits. */
  check(fast(&mesh, mesh.phi, 0.0, 0.0, expected, NULL) == THARNWICK_SUCCESS, "null options");

  /* A fill other than zero, so that fields set to 0 by the initializer can be told from fields it
     left alone. */
  memset(buffer.bytes, 0xAB, sizeof buffer.bytes);
  tharnwick_options_init(&buffer.options);
  check(buffer.options.struct_size == first_size && buffer.options.thread_count == 0 &&
            untouched_from(buffer.bytes, first_size, sizeof buffer.bytes),
        "the exported tharnwick_options_init writes the first record's 16 bytes");
  for (s = 0; s < 5; ++s) {
    const size_t written = sizes[s] < sizeof(tharnwick_options) ? sizes[s]
                                                                 : sizeof(tharnwick_options);
    int code;
    /* Filled again for each size, or the fields written for the size before would count as writes
       past this one. */
    memset(buffer.bytes, 0xAB, sizeof buffer.bytes);
    tharnwick_options_init_size(&buffer.options, sizes[s]);
    check(buffer.options.struct_size == written && buffer.options.thread_count == 0 &&
              untouched_from(buffer.bytes, written, sizeof buffer.bytes),
          "tharnwick_options_init_size writes the caller's record only");
    buffer.options.thread_count = 3;
    /* Behind a short record the buffer still holds the fill. A library that read past struct_size
       would take those bytes for pointers and settings. */
    code = fast(&mesh, mesh.phi, 0.0, 0.0, out, &buffer.options);
    check(code == THARNWICK_SUCCESS && memcmp(out, expected, nodes * sizeof(double)) == 0,
          "a record of each size gives the same bits");
    /* A message is written only where the record holds its field. */
    buffer.options.thread_count = -1;
    strcpy(message, "untouched");
    /* In the 16-byte record these two fields lie outside, so they are not set, and the text must
       still read "untouched" after the refusal. */
    if (written > first_size) {
      buffer.options.message = message;
      buffer.options.message_size = sizeof message;
    }
    code = fast(&mesh, mesh.phi, 0.0, 0.0, out, &buffer.options);
    check(code == THARNWICK_INVALID_INPUT, "a negative thread count is refused");
    check((strcmp(message, "untouched") == 0) == (written == first_size),
          "the message where the record has one");
    printf("options record of %u bytes: struct_size %u, refused with code %d: %s\n",
           (unsigned)sizes[s], (unsigned)buffer.options.struct_size, code, message);
  }
  memset(buffer.bytes, 0xAB, sizeof buffer.bytes);
  /* Such a record cannot hold even struct_size, so the initializer has nothing it may write. */
  tharnwick_options_init_size(&buffer.options, sizeof(size_t) - 1);
  check(untouched_from(buffer.bytes, 0, sizeof buffer.bytes), "a size below a size_t: nothing");
  printf("options record: %u bytes in this header\n", (unsigned)sizeof(tharnwick_options));
  free(expected);
  free(out);
  free_mesh(&mesh);
}

/* ---- Refusals: each code and its line ------------------------------------- */

typedef enum {
  NAN_PHI,
  INFINITE_Y,
  NODE_OUT_OF_RANGE,
  TYPE_NINE,
  TETRAHEDRON_IN_2D,
  SHORT_OFFSETS,
  ISO_ABOVE,
  ISO_BELOW,
  TINY_PHI,
  INFINITE_ISO,
  NAN_CLAMP,
  NEGATIVE_THREADS,
  DIMENSION_FOUR,
  NULL_PHI,
  FAULT_COUNT
} Fault;

static void refusals(void) {
  Mesh mesh = make_mesh(TRIANGLES, 4);
  const size_t nodes = (size_t)mesh.node_count;
  double* phi = malloc(nodes * sizeof(double));
  double* out = malloc(nodes * sizeof(double));
  int fault, code;
  size_t i;
  if (!phi || !out) exit(2);
  for (fault = 0; fault < FAULT_COUNT; ++fault) {
    /* A copy of the struct but not of its arrays: damage done through mesh reaches the call as
       well, while a changed dimension stays in the copy and needs no undoing. */
    Mesh call = mesh;
    double iso_value = 0.0, max_distance = 0.0;
    /* Emptied for each fault, so that a line left from the fault before cannot pass for this
       one's. */
    char message[256] = "";
    tharnwick_options options = options_with(1, message, sizeof message);
    /* The entries that the faults overwrite, put back after each call so that the next fault is
       again the sole one. phi is not saved, as it is filled afresh. */
    int saved_type = mesh.types[3], saved_node = mesh.connectivity[13], saved_offset = mesh.offsets[5];
    int untouched = 1;
    double saved_y = mesh.coords[3 * 5 + 1];
    const double* call_phi = phi;
    for (i = 0; i < nodes; ++i) phi[i] = 2.5 * mesh.coords[3 * i]; /* from -2.5 to 2.5 */
    switch ((Fault)fault) {
      case NAN_PHI: phi[7] = NAN; break;
      case INFINITE_Y: mesh.coords[3 * 5 + 1] = INFINITY; break;
      /* Entry 13 is the second corner of triangle 4, whose entries are 12 to 14. The mesh has 25
         nodes, so the largest valid index is 24 and this one is 26. */
      case NODE_OUT_OF_RANGE: mesh.connectivity[13] = mesh.node_count + 1; break;
      case TYPE_NINE: mesh.types[3] = 9; break;
      case TETRAHEDRON_IN_2D: mesh.types[3] = THARNWICK_TETRAHEDRON; break;
      /* Offset 5 goes from 15 to 14, which leaves triangle 4 with two nodes and gives triangle 5
         four. */
      case SHORT_OFFSETS: mesh.offsets[5] -= 1; break;
      /* phi spans -2.5 to 2.5, so 9 lies above its range and -3 in the next case below it: no
         interface exists. */
      case ISO_ABOVE: iso_value = 9.0; break;
      case ISO_BELOW: iso_value = -3.0; break;
      case TINY_PHI:
        for (i = 0; i < nodes; ++i) phi[i] = 1e-301 * mesh.coords[3 * i];
        /* The sum is 0.30000000000000004 in double arithmetic, far above a phi within 1e-301 of
           zero. The case pairs a tiny range with a value that takes 17 digits to write. */
        iso_value = 0.1 + 0.2;
        break;
      case INFINITE_ISO: iso_value = -INFINITY; break;
      case NAN_CLAMP: max_distance = NAN; break;
      case NEGATIVE_THREADS: options.thread_count = -1; break;
      case DIMENSION_FOUR: call.dimension = 4; break;
      case NULL_PHI: call_phi = NULL; break;
      /* The loop ends before this value. The case is there so that the switch names each
         enumerator. */
      case FAULT_COUNT: break;
    }
    for (i = 0; i < nodes; ++i) out[i] = 42.0;
    code = fast(&call, call_phi, iso_value, max_distance, out, &options);
    for (i = 0; i < nodes; ++i) untouched = untouched && out[i] == 42.0;
    /* A stage failure does not count as a refusal here: bad input has to be reported as such,
       before anything is written to out. */
    check(code != THARNWICK_SUCCESS && code != THARNWICK_STAGE_FAILURE && untouched,
          "a refused call writes nothing");
    check(message[0] != '\0' && strchr(message, '\n') == NULL, "a refused call says why");
    printf("refused with code %d: %s\n", code, message);
    mesh.types[3] = saved_type;
    mesh.connectivity[13] = saved_node;
    mesh.offsets[5] = saved_offset;
    mesh.coords[3 * 5 + 1] = saved_y;
  }
  /* The line is cut to the buffer and always terminated. */
  {
    char small[10];
    tharnwick_options options = options_with(1, small, sizeof small);
    /* phi is set again before the one NaN goes in, so the expected text does not depend on which
       fault came last. */
    for (i = 0; i < nodes; ++i) phi[i] = 2.5 * mesh.coords[3 * i];
    phi[7] = NAN;
    /* Filled with letters, so a missing terminator would make the comparison fail instead of
       passing on a zero already there. */
    memset(small, 'x', sizeof small);
    code = fast(&mesh, phi, 0.0, 0.0, out, &options);
    /* The buffer of 10 takes 9 characters and the terminator, and "node 7: p" has just 9. */
    check(code == THARNWICK_INVALID_INPUT && strcmp(small, "node 7: p") == 0,
          "the line cut to the buffer");
  }
  /* Starts below zero, so the sentence for a negative code is compared between the platforms too. */
  for (code = -1; code <= 7; ++code) printf("result %d: %s\n", code, tharnwick_result_string(code));
  free(phi);
  free(out);
  free_mesh(&mesh);
}

/* ---- The reader on the example meshes ------------------------------------- */

static void read_examples(const char* directory) {
  static const char* const kFiles[] = {"circle_triangles.mesh", "circle_quads.mesh",
                                       "sphere_tetrahedra.mesh", "sphere_hexahedra.mesh",
                                       "torus_wedges.mesh"};
  char path[1024], message[256];
  size_t f;
  for (f = 0; f < sizeof kFiles / sizeof kFiles[0]; ++f) {
    tharnwick_mesh* mesh = NULL;
    int code = -1, nodes = 0;
    uint64_t read_hash = 0, distance_hash = 0;
    /* The directory is cut to 900 characters, which with the slash and the longest file name stays
       within the 1024 bytes of path. */
    sprintf(path, "%.900s/%s", directory, kFiles[f]);
    if (!tharnwick_mesh_read(path, &mesh, message, sizeof message)) {
      /* The reader's own message serves as the failure text. The remaining files are still read. */
      check(0, message);
      continue;
    }
    nodes = tharnwick_mesh_node_count(mesh);
    {
      double* out = malloc((size_t)nodes * sizeof(double));
      const tharnwick_options options = options_with(0, message, sizeof message);
      check(tharnwick_mesh_node_phi(mesh) != NULL, "the example has a level set");
      /* Without a level set there is nothing to compute, so this ends the program, after the check
         above has named the reason. */
      if (!out || !tharnwick_mesh_node_phi(mesh)) exit(2);
      /* Coordinates, phi and connectivity go into one hash in turn, so a number read differently
         shows here even where the distances happen to agree. */
      read_hash = hash_of(tharnwick_mesh_node_coords(mesh), 3 * (size_t)nodes * sizeof(double));
      read_hash =
          hash_bytes(read_hash, tharnwick_mesh_node_phi(mesh), (size_t)nodes * sizeof(double));
      read_hash = hash_bytes(read_hash, tharnwick_mesh_element_connectivity(mesh),
                             (size_t)tharnwick_mesh_connectivity_size(mesh) * sizeof(int));
      code = tharnwick_reinitialize_signed_distance_ex(
          tharnwick_mesh_dimension(mesh), nodes, tharnwick_mesh_node_coords(mesh),
          tharnwick_mesh_element_count(mesh), tharnwick_mesh_element_types(mesh),
          tharnwick_mesh_element_offsets(mesh), tharnwick_mesh_element_connectivity(mesh),
          tharnwick_mesh_node_phi(mesh), 0.0, 0.0, out, &options);
      check(code == THARNWICK_SUCCESS, kFiles[f]);
      distance_hash = hash_of(out, (size_t)nodes * sizeof(double));
      free(out);
    }
    printf("read %-24s %dD, %d nodes, %d elements, read %016" PRIx64 ", code %d distances %016" PRIx64
           "\n",
           kFiles[f], tharnwick_mesh_dimension(mesh), nodes, tharnwick_mesh_element_count(mesh),
           read_hash, code, distance_hash);
    /* Comes after the line is printed: the counts, and the arrays used above, are asked of this
       mesh. */
    tharnwick_mesh_free(mesh);
  }
  {
    tharnwick_mesh* mesh = NULL;
    sprintf(path, "%.900s/no_such_file.mesh", directory);
    /* The text is compared over its first 26 characters, the length of the fixed part. */
    check(tharnwick_mesh_read(path, &mesh, message, sizeof message) == 0 && mesh == NULL &&
              strncmp(message, "failed to open mesh file: ", 26) == 0,
          "a missing file is refused");
    /* Prints that fixed part alone, because what follows may depend on where the examples lie or
       on the platform. */
    printf("missing file refused: %.26s\n", message);
  }
}

static void surface_distances(void) {
  Mesh mesh = make_mesh(TETRAHEDRA, 6);
  const size_t nodes = (size_t)mesh.node_count;
  int face_count = 0, size = 0, sign, threads, code;
  int *face_offsets, *faces;
  double *first = malloc(nodes * sizeof(double)), *distance = malloc(nodes * sizeof(double));
  char message[160] = "";
  /* The first of two calls: with NULL for the arrays it gives the sizes alone, by which
     face_offsets and faces are then allocated. The second call, with the same mesh, fills them. */
  code = tharnwick_wall_faces(3, mesh.node_count, mesh.coords, mesh.element_count, mesh.types,
                              mesh.offsets, mesh.connectivity, NULL, 0, NULL, &face_count, &size,
                              NULL, NULL, NULL, message, sizeof message);
  check(code == THARNWICK_SUCCESS, "wall face sizes");
  face_offsets = malloc(((size_t)face_count + 1) * sizeof(int));
  /* The added byte keeps the request above zero, since malloc(0) may return NULL, which the next
     line would take for lack of memory. */
  faces = malloc((size_t)size * sizeof(int) + 1);
  if (!first || !distance || !face_offsets || !faces) exit(2);
  code = tharnwick_wall_faces(3, mesh.node_count, mesh.coords, mesh.element_count, mesh.types,
                              mesh.offsets, mesh.connectivity, NULL, 0, NULL, &face_count, &size,
                              face_offsets, faces, NULL, message, sizeof message);
  check(code == THARNWICK_SUCCESS, "wall faces");
  printf("wall faces code %d count %d faces %016" PRIx64 "\n", code, face_count,
         hash_of(faces, (size_t)size * sizeof(int)));
  for (sign = THARNWICK_SIGN_NONE; sign <= THARNWICK_SIGN_WINDING_NUMBER; ++sign) {
    /* Takes the values 1 and 3. The first result goes to first and the second to distance, so both
       are at hand for the comparison after the loop. */
    for (threads = 1; threads <= 3; threads += 2) {
      tharnwick_surface_options options;
      tharnwick_surface_options_init(&options);
      options.thread_count = threads;
      options.sign = sign;
      /* The mesh's nodes are passed twice, once as the points the faces index and once as the
         points to measure from. */
      code = tharnwick_distance_to_surface(3, mesh.node_count, mesh.coords, mesh.node_count,
                                           mesh.coords, face_count, face_offsets, faces, 0.0,
                                           threads == 1 ? first : distance, &options);
      check(code == THARNWICK_SUCCESS, "distance to the walls");
    }
    check(memcmp(first, distance, nodes * sizeof(double)) == 0,
          "the same wall distances on 1 and 3 threads");
    printf("wall distance sign %d distances %016" PRIx64 "\n", sign,
           hash_of(first, nodes * sizeof(double)));
  }
  free(first);
  free(distance);
  free(face_offsets);
  free(faces);
  free_mesh(&mesh);
}

/* Plans on every shape and the three thread counts (their making runs
 * stages on threads of their own beside each other): each step the fast
 * call's code and bits, clamped and not. */
static void plans(void) {
  static const int kThreadCounts[3] = {1, 4, 0};
  int shape, t, c;
  for (shape = 0; shape < SHAPE_COUNT; ++shape) {
    const int n = shape == TRIANGLES || shape == QUADRILATERALS ? 24 : 8;
    Mesh mesh = make_mesh((Shape)shape, n);
    const size_t nodes = (size_t)mesh.node_count;
    double* expected = malloc(nodes * sizeof(double));
    double* out = malloc(nodes * sizeof(double));
    size_t i;
    if (!expected || !out) exit(2);
    for (i = 0; i < nodes; ++i) mesh.phi[i] = level_set_value(SPHERE, mesh.coords + 3 * i, mesh.dimension);
    for (t = 0; t < 3; ++t) {
      const tharnwick_options options = options_with(kThreadCounts[t], NULL, 0);
      tharnwick_plan* plan = NULL;
      /* The plan is made from the mesh alone, without phi, iso value or clamp, so the one plan
         serves both steps below. */
      int code = tharnwick_plan_create(mesh.dimension, mesh.node_count, mesh.coords,
                                       mesh.element_count, mesh.types, mesh.offsets,
                                       mesh.connectivity, &options, &plan);
      check(code == THARNWICK_SUCCESS && plan != NULL, "a plan is made");
      /* Without a plan the steps are skipped. The check above has already counted the failure. */
      for (c = 0; c < 2 && plan; ++c) {
        const double clamp = c == 0 ? 0.0 : 0.3;
        /* Computed anew for each thread count and clamp, so a step is compared with a call under
           the same settings. */
        const int fast_code = fast(&mesh, mesh.phi, iso_value_of(SPHERE), clamp, expected,
                                   &options);
        code = tharnwick_plan_reinitialize(plan, mesh.phi, iso_value_of(SPHERE), clamp, out,
                                           &options);
        check(code == fast_code && memcmp(out, expected, nodes * sizeof(double)) == 0,
              "a plan's step is the fast call's");
        /* Printed once per shape and clamp, as the other thread counts are held to the fast call's
           bits by the check above. */
        if (t == 0) {
          printf("plan %-14s clamp %g code %d distances %016" PRIx64 "\n", kShapeNames[shape],
                 clamp, code, hash_of(out, nodes * sizeof(double)));
        }
      }
      tharnwick_plan_destroy(plan);
    }
    free(expected);
    free(out);
    free_mesh(&mesh);
  }
}

int main(int argc, char** argv) {
  /* Exactly one argument is taken. Status 2 keeps a wrong call apart from failed checks. */
  if (argc != 2) {
    fprintf(stderr, "usage: tharnwick_library_check EXAMPLES_DIR\n");
    return 2;
  }
  /* The version leads the output, so two libraries of different versions already differ in the
     first line. */
  printf("tharnwick %s\n", tharnwick_version());
  /* The stages share nothing but the failure count, as each builds and frees its own meshes. Their
     order still matters for the output, which is compared as a whole. */
  sweep();
  interface_outputs();
  progress();
  options_record();
  refusals();
  read_examples(argv[1]);
  surface_distances();
  plans();
  if (failures != 0) {
    fprintf(stderr, "tharnwick_library_check: %d failed checks\n", failures);
    return 1;
  }
  return 0;
}
