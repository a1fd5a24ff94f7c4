/* The reader from C: a mesh read into a handle feeds the entry point, and a
 * failure leaves the caller's pointer alone and copies a terminated,
 * possibly shortened message. */
#include <tharnwick/tharnwick.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failed checks add up here instead of ending the run, so one run reports them all and the total
   decides the exit status. */
static int failures = 0;

static void check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  tharnwick_mesh* mesh = NULL;
  /* A non-null address that no read would hand out as a mesh, so comparing with it later shows
     whether a failed call stored anything. */
  tharnwick_mesh* untouched = (tharnwick_mesh*)&failures; /* never dereferenced */
  char message[128];
  char small[10];
  const char* missing = THARNWICK_EXAMPLES_DIR "/no_such_file.mesh";
  double* distance;
  int nodes, elements, i, result;

  check(tharnwick_mesh_read(THARNWICK_EXAMPLES_DIR "/circle_triangles.mesh", &mesh, message,
                            sizeof message) == 1, "example read");
  /* Everything below needs the handle, and the check above has already printed the failure. */
  if (!mesh) return 1;
  nodes = tharnwick_mesh_node_count(mesh);
  elements = tharnwick_mesh_element_count(mesh);
  check(tharnwick_mesh_dimension(mesh) == 2, "dimension");
  check(nodes == 441 && elements == 800, "counts");
  check(tharnwick_mesh_connectivity_size(mesh) == 3 * elements, "connectivity size");
  /* There is one more offset than elements, and the last is the end of the connectivity: 3 * 800 =
     2400 here. */
  check(tharnwick_mesh_element_offsets(mesh)[elements] == 3 * elements, "last offset");
  check(tharnwick_mesh_element_types(mesh)[0] == THARNWICK_TRIANGLE, "type");
  check(tharnwick_mesh_node_phi(mesh) != NULL, "phi present");

  distance = malloc(sizeof(double) * (size_t)nodes);
  result = tharnwick_reinitialize_signed_distance_ex(
      tharnwick_mesh_dimension(mesh), nodes, tharnwick_mesh_node_coords(mesh), elements,
      tharnwick_mesh_element_types(mesh), tharnwick_mesh_element_offsets(mesh),
      tharnwick_mesh_element_connectivity(mesh), tharnwick_mesh_node_phi(mesh), 0.0, 0.0,
      distance, NULL);
  check(result == THARNWICK_SUCCESS, "reinitialization");
  for (i = 0; i < nodes; ++i) {
    /* Coordinates come three to a node even in 2-D, so node i starts at 3 * i. */
    const double* p = tharnwick_mesh_node_coords(mesh) + 3 * i;
    /* Distance to the circle of radius 0.5 about the origin, negative inside: a node at the origin
       gives -0.5. The contour of a triangle mesh is made of straight segments, hence the loose
       tolerance. */
    const double exact = sqrt(p[0] * p[0] + p[1] * p[1]) - 0.5;
    if (fabs(distance[i] - exact) > 0.01) {
      check(0, "distance near the exact one");
      break;
    }
  }
  free(distance);
  tharnwick_mesh_free(mesh);
  tharnwick_mesh_free(NULL);

  /* A failure: the pointer stays, the message is the reader's. */
  mesh = untouched;
  check(tharnwick_mesh_read(missing, &mesh, message, sizeof message) == 0, "missing file fails");
  check(mesh == untouched, "pointer untouched");
  /* The 26 characters are the fixed prefix with its trailing space; the path after it is checked
     separately. */
  check(strncmp(message, "failed to open mesh file: ", 26) == 0, "message");
  check(strstr(message, "no_such_file.mesh") != NULL, "message names the file");

  /* Cut to the buffer, always terminated; a zero size writes nothing. */
  memset(small, 'x', sizeof small);
  check(tharnwick_mesh_read(missing, &mesh, small, sizeof small) == 0, "fails again");
  /* Ten bytes hold nine characters and the terminator, which must come from the call since the
     buffer was filled with 'x'. */
  check(small[9] == '\0' && strcmp(small, "failed to") == 0, "message cut and terminated");
  memset(small, 'x', sizeof small);
  check(tharnwick_mesh_read(missing, &mesh, small, 0) == 0 && small[0] == 'x', "size 0");
  /* With nowhere to put the message, the return value alone must report the failure. */
  check(tharnwick_mesh_read(missing, &mesh, NULL, 64) == 0, "null message");
  check(tharnwick_mesh_read(NULL, &mesh, message, sizeof message) == 0 &&
            strcmp(message, "mesh file path is null") == 0, "null path");
  check(tharnwick_mesh_read(missing, NULL, message, sizeof message) == 0 &&
            strcmp(message, "mesh output pointer is null") == 0, "null mesh");
  return failures == 0 ? 0 : 1;
}
