// The wall faces of a volume mesh (wall_faces.cpp): the faces that belong
// to one element only, or to exactly one element of a tagged region, in
// the form of tharnwick_distance_to_surface.
#ifndef THARNWICK_SRC_REINIT_WALL_FACES_H
#define THARNWICK_SRC_REINIT_WALL_FACES_H

#include "reinit_call.h"

#include <vector>

namespace tharnwick {

struct WallFaceCall {
  int dimension = 0;
  int node_count = 0;
  const double* node_coords = nullptr;
  int element_count = 0;
  const int* element_types = nullptr;
  const int* element_offsets = nullptr;
  const int* element_connectivity = nullptr;
  const int* element_tags = nullptr;  // null: no tags
  int wall_tag_count = 0;
  const int* wall_tags = nullptr;
  CallMessage message;
};

struct WallFaces {
  std::vector<int> offsets{0};
  std::vector<int> connectivity;
  std::vector<int> elements;
};

// Checks the call (in the order tharnwick_wall_faces documents) and finds
// its wall faces into *faces. Returns 0, or 1 or 2, explained in
// call.message; may throw std::bad_alloc.
int find_wall_faces(const WallFaceCall& call, WallFaces* faces);

}  // namespace tharnwick

#endif
