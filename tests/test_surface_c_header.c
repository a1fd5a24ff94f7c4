/* tharnwick_surface.h compiled as C99 with every warning an error, and one
 * call of each function through the shared library: a unit square's edges
 * and the wall faces of two triangles. */
#include <tharnwick/tharnwick_surface.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Asks for the wall faces of a unit square twice, first for their sizes and then for the arrays,
   and feeds them to the signed distance call. A wrong code or value makes it return 1, mostly
   after printing the details to stderr. */
int main(void) {
  const double square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const int offsets[] = {0, 3, 6};
  const int triangles[] = {0, 1, 2, 0, 2, 3};
  const int types[] = {THARNWICK_TRIANGLE, THARNWICK_TRIANGLE};
  int face_count = -1, size = -1;
  /* Four edges need five offsets, eight vertex indices and four elements. */
  int face_offsets[5], faces[8], elements[4];
  char message[128] = "";
  const double points[] = {0.5, 0.25, 0.0, 2.0, 0.5, 0.0};
  double distance[2] = {0, 0};
  tharnwick_surface_options options;
  /* With null output arrays only the sizes come back. The two triangles have six sides; the
     diagonal 0-2 is shared, leaving 4 edges of 2 vertices. */
  if (tharnwick_wall_faces(2, 4, square, 2, types, offsets, triangles, NULL, 0, NULL, &face_count,
                           &size, NULL, NULL, NULL, message, sizeof message) != THARNWICK_SUCCESS ||
      face_count != 4 || size != 8) {
    fprintf(stderr, "sizes: %d %d %s\n", face_count, size, message);
    return 1;
  }
  if (tharnwick_wall_faces(2, 4, square, 2, types, offsets, triangles, NULL, 0, NULL, &face_count,
                           &size, face_offsets, faces, elements, message,
                           sizeof message) != THARNWICK_SUCCESS) {
    fprintf(stderr, "faces: %s\n", message);
    return 1;
  }
  tharnwick_surface_options_init(&options);
  if (options.struct_size != sizeof options || options.sign != THARNWICK_SIGN_NONE) return 1;
  options.sign = THARNWICK_SIGN_PSEUDONORMAL;
  options.message = message;
  options.message_size = sizeof message;
  if (tharnwick_distance_to_surface(2, 2, points, 4, square, face_count, face_offsets, faces, 0.0,
                                    distance, &options) != THARNWICK_SUCCESS) {
    fprintf(stderr, "distance: %s\n", message);
    return 1;
  }
  /* The first point is inside, 0.25 above the bottom edge, hence negative; the second is 1 beyond
     the right edge. Both values are exact in binary. */
  if (distance[0] != -0.25 || distance[1] != 1.0) {
    fprintf(stderr, "distances %.17g %.17g\n", distance[0], distance[1]);
    return 1;
  }
  return 0;
}
