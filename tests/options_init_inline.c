/* The header's inline tharnwick_options_init, as a C caller compiles it:
 * it fills the record of the caller's own size. */
#include <tharnwick/tharnwick.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char bytes[2 * sizeof(tharnwick_options)];
  tharnwick_options* options = (tharnwick_options*)(void*)bytes;
  size_t k;
  memset(bytes, 0xAB, sizeof bytes);
  tharnwick_options_init(options);
  if (options->struct_size != sizeof(tharnwick_options) || options->thread_count != 0 ||
      options->closest_points != NULL || options->nearest_ranks != NULL ||
      options->progress != NULL || options->progress_user_data != NULL || options->keep_interface != 0 ||
      options->keep_volume != 0) {
    fprintf(stderr, "the inline initializer did not fill the caller's record\n");
    return 1;
  }
  for (k = sizeof(tharnwick_options); k < sizeof bytes; ++k) {
    if (bytes[k] != 0xAB) {
      fprintf(stderr, "byte %u beyond the record was written\n", (unsigned)k);
      return 1;
    }
  }
  return 0;
}
