/*
 * Pairs up element faces by sorting: each face becomes a slot keyed by its sorted node numbers, so
 * a face shared by two elements gives two neighbouring slots with equal keys. find_wall_faces
 * first runs check_wall_call, and the later steps index the caller's arrays without further tests,
 * so that order has to stay. It then sorts the slots, picks the walls group by group, and puts the
 * picks back into element order. Only then does it rebuild each wall's corners from the
 * connectivity, turning round those points_inward reports. The caller's output is assigned once,
 * at the end, so an error return leaves it as it was.
 */
#include "wall_faces.h"

#include "call_message.h"
#include "element_types.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tharnwick {
namespace {

// Node and element indexes go through this so that they match the %lld in the messages.
inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// Each element type's faces, their corners so that the normal points out of
// the element (VTK's face numbering); 2-D: edges of a counter-clockwise
// element.
struct FaceTable {
  int count;
  // Nodes in each face; entries from count on are zero and are not read.
  int sizes[6];
  // Positions within the element's own node list, not mesh node numbers. Their cyclic order
  // carries the normal's direction, so a row may be rotated but not otherwise reordered.
  int corners[6][4];
};

// A type outside the named cases yields the pyramid table, so callers must have checked the types
// first. The tables are static, so the returned reference stays valid.
const FaceTable& faces_of(int type) {
  static const FaceTable triangle{3, {2, 2, 2}, {{0, 1}, {1, 2}, {2, 0}}};
  static const FaceTable quadrilateral{4, {2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}};
  static const FaceTable tetrahedron{
      4, {3, 3, 3, 3}, {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}};
  static const FaceTable wedge{
      5, {3, 3, 4, 4, 4}, {{0, 1, 2}, {3, 5, 4}, {0, 3, 4, 1}, {1, 4, 5, 2}, {2, 5, 3, 0}}};
  static const FaceTable hexahedron{6,
                                    {4, 4, 4, 4, 4, 4},
                                    {{0, 4, 7, 3},
                                     {1, 2, 6, 5},
                                     {0, 1, 5, 4},
                                     {3, 7, 6, 2},
                                     {0, 3, 2, 1},
                                     {4, 5, 6, 7}}};
  static const FaceTable pyramid{
      5, {4, 3, 3, 3, 3}, {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
  switch (type) {
    case THARNWICK_TRIANGLE: return triangle;
    case THARNWICK_QUADRILATERAL: return quadrilateral;
    case THARNWICK_TETRAHEDRON: return tetrahedron;
    case THARNWICK_WEDGE: return wedge;
    case THARNWICK_HEXAHEDRON: return hexahedron;
    default: return pyramid;
  }
}

// One face of one element, keyed by its sorted nodes.
struct FaceSlot {
  int key[4];  // sorted nodes, INT_MAX past the face's size
  int element;
  // Row in the element type's FaceTable.
  int face;
};

// Insertion sort of a face's 2 to 4 nodes.
void sort_key(int* key, int size) {
  // Entries past size are left alone; they already hold INT_MAX and so belong at the end. For
  // example {7, 2, 5} becomes {2, 7, 5}, then {2, 5, 7}.
  for (int k = 1; k < size; ++k) {
    for (int m = k; m > 0 && key[m - 1] > key[m]; --m) std::swap(key[m - 1], key[m]);
  }
}

// Orders by key first, which makes equal node sets adjacent. Element and face break ties, and no
// two slots share both, so the sorted order is fully determined.
bool key_less(const FaceSlot& a, const FaceSlot& b) {
  for (int k = 0; k < 4; ++k) {
    if (a.key[k] != b.key[k]) return a.key[k] < b.key[k];
  }
  if (a.element != b.element) return a.element < b.element;
  return a.face < b.face;
}

bool same_key(const FaceSlot& a, const FaceSlot& b) {
  // The padding is compared too: a node number is below node_count and so below INT_MAX, hence a
  // triangle never matches a quadrilateral that contains its three nodes.
  return std::equal(a.key, a.key + 4, b.key);
}

// Stops at the first failure and explains it. Each test relies on the earlier ones: counts before
// the loops they bound, null pointers before the first read, offsets before the connectivity they
// index.
int check_wall_call(const WallFaceCall& call) {
  const CallMessage& message = call.message;
  if (call.dimension != 2 && call.dimension != 3) {
    write_message(message, "dimension is %d; it must be 2 or 3", call.dimension);
    return THARNWICK_INVALID_INPUT;
  }
  if (call.node_count < 1) {
    write_message(message, "node count is %d; it must be at least 1", call.node_count);
    return THARNWICK_INVALID_INPUT;
  }
  if (call.element_count < 1) {
    write_message(message, "element count is %d; it must be at least 1", call.element_count);
    return THARNWICK_INVALID_INPUT;
  }
  // element_tags is left out because null is a valid value for it.
  const struct {
    const void* array;
    const char* name;
  } arrays[] = {{call.node_coords, "node_coords"},
                {call.element_types, "element_types"},
                {call.element_offsets, "element_offsets"},
                {call.element_connectivity, "element_connectivity"}};
  for (const auto& argument : arrays) {
    if (!argument.array) {
      write_message(message, "%s is null", argument.name);
      return THARNWICK_INVALID_INPUT;
    }
  }
  // With a start of 0 and each element's span checked below, every offset is the running sum of
  // the node counts before it, so none is negative.
  if (call.element_offsets[0] != 0) {
    write_message(message, "element offsets start at %d; they must start at 0",
                  call.element_offsets[0]);
    return THARNWICK_INVALID_INPUT;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(call.node_count); ++i) {
    // Three coordinates are stored per node in 2-D as well, and z must be finite there too.
    for (int axis = 0; axis < 3; ++axis) {
      const double value = call.node_coords[3 * i + axis];
      if (!std::isfinite(value)) {
        write_message(message, "node %lld: coordinate %c is not finite (%s)", as_number(i),
                      "xyz"[axis], number_text(value).text);
        return THARNWICK_INVALID_INPUT;
      }
    }
  }
  for (std::size_t e = 0; e < static_cast<std::size_t>(call.element_count); ++e) {
    const int code = call.element_types[e];
    const int expected = accepted_node_count(code, call.dimension, ElementTypeSet::with_pyramid);
    if (expected < 0) {
      // Looks the code up again without the dimension, to tell an unknown type from a known one
      // that does not fit the mesh.
      if (nodes_per_element_type(code, ElementTypeSet::with_pyramid) < 0) {
        write_message(message, "element %lld: type code %d is not an element type (1 to 6)",
                      as_number(e), code);
      } else {
        write_message(message, "element %lld: a %s (type %d) does not fit a %d-D mesh",
                      as_number(e), element_type_name(code), code, call.dimension);
      }
      return THARNWICK_UNUSABLE_ELEMENT_TYPE;
    }
    const long long begin = call.element_offsets[e], end = call.element_offsets[e + 1];
    if (end < begin) {
      write_message(message, "element %lld: offsets %lld to %lld decrease", as_number(e), begin,
                    end);
      return THARNWICK_INVALID_INPUT;
    }
    if (end - begin != expected) {
      write_message(message, "element %lld: offsets %lld to %lld hold %lld nodes; a %s has %d",
                    as_number(e), begin, end, end - begin, element_type_name(code), expected);
      return THARNWICK_INVALID_INPUT;
    }
    for (long long k = begin; k < end; ++k) {
      const int node = call.element_connectivity[k];
      if (node < 0 || node >= call.node_count) {
        write_message(message, "element %lld: node index %d is out of range (%d nodes)",
                      as_number(e), node, call.node_count);
        return THARNWICK_INVALID_INPUT;
      }
    }
  }
  // Without element tags the wall tags are ignored, whatever they hold. With them, a count of 0 is
  // accepted and gives no wall faces.
  if (call.element_tags) {
    if (call.wall_tag_count < 0) {
      write_message(message, "wall tag count is %d; it must be 0 or more", call.wall_tag_count);
      return THARNWICK_INVALID_INPUT;
    }
    if (call.wall_tag_count > 0 && !call.wall_tags) {
      write_message(message, "wall tag count is %d, but wall_tags is null", call.wall_tag_count);
      return THARNWICK_INVALID_INPUT;
    }
  }
  return THARNWICK_SUCCESS;
}

// Whether face (count nodes) points into its element rather than out of
// it: its area vector (in 2-D, b - a turned clockwise) against the offset
// of its centre from the element's. Valid linear elements are star-shaped
// about their centre, so this holds the faces of inverted elements
// (negative volume, or a clockwise 2-D element) to outward too.
bool points_inward(const WallFaceCall& call, const int* face, int count, const int* nodes,
                   int node_count) {
  // Widened before multiplying, since three times a large node number can exceed an int.
  auto at = [&](int node) { return call.node_coords + 3 * static_cast<std::size_t>(node); };
  double element_centre[3] = {0, 0, 0}, face_centre[3] = {0, 0, 0}, area[3] = {0, 0, 0};
  for (int k = 0; k < node_count; ++k) {
    for (int d = 0; d < 3; ++d) element_centre[d] += at(nodes[k])[d] / node_count;
  }
  for (int k = 0; k < count; ++k) {
    for (int d = 0; d < 3; ++d) face_centre[d] += at(face[k])[d] / count;
  }
  // For the edge (0,0) to (1,0) of a unit square lying above it, area is (0, -1). The centres
  // differ by (0, -0.5), so outward is 0.5 and the edge is kept as it is.
  if (count == 2) {
    area[0] = at(face[1])[1] - at(face[0])[1];
    area[1] = -(at(face[1])[0] - at(face[0])[0]);
  } else {
    // The sum of the cross products of consecutive corners about the centre.
    for (int k = 0; k < count; ++k) {
      // The sum is twice the area vector, also for a quadrilateral whose corners are not coplanar.
      // Only its sign against the offset is used, so it is not normalised.
      const double* a = at(face[k]);
      const double* b = at(face[(k + 1) % count]);
      const double u[3] = {a[0] - face_centre[0], a[1] - face_centre[1], a[2] - face_centre[2]};
      const double v[3] = {b[0] - face_centre[0], b[1] - face_centre[1], b[2] - face_centre[2]};
      area[0] += u[1] * v[2] - u[2] * v[1];
      area[1] += u[2] * v[0] - u[0] * v[2];
      area[2] += u[0] * v[1] - u[1] * v[0];
    }
  }
  double outward = 0.0;
  for (int d = 0; d < 3; ++d) outward += area[d] * (face_centre[d] - element_centre[d]);
  // An outward of exactly 0, as for a flat element, keeps the table's order.
  return outward < 0.0;
}

}  // namespace

int find_wall_faces(const WallFaceCall& call, WallFaces* faces) {
  const int checked = check_wall_call(call);
  if (checked != THARNWICK_SUCCESS) return checked;
  std::vector<int> wall_tags;
  if (call.element_tags) {
    wall_tags.assign(call.wall_tags, call.wall_tags + call.wall_tag_count);
    std::sort(wall_tags.begin(), wall_tags.end());
  }
  auto tagged = [&](int e) {
    // Without tags every element counts as tagged.
    return !call.element_tags ||
           std::binary_search(wall_tags.begin(), wall_tags.end(), call.element_tags[e]);
  };
  std::vector<FaceSlot> slots;
  for (int e = 0; e < call.element_count; ++e) {
    const FaceTable& table = faces_of(call.element_types[e]);
    const int* nodes = call.element_connectivity + call.element_offsets[e];
    for (int f = 0; f < table.count; ++f) {
      FaceSlot slot{{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, e, f};
      for (int k = 0; k < table.sizes[f]; ++k) slot.key[k] = nodes[table.corners[f][k]];
      sort_key(slot.key, table.sizes[f]);
      slots.push_back(slot);
    }
  }
  // Grouping below looks only at neighbouring slots, so it depends on this sort.
  std::sort(slots.begin(), slots.end(), key_less);
  // Of each group of slots with one node set: a wall face when it holds one
  // slot (no tags), or exactly one tagged element's.
  std::vector<std::pair<int, int>> walls;
  for (std::size_t begin = 0; begin < slots.size();) {
    std::size_t end = begin + 1;
    while (end < slots.size() && same_key(slots[begin], slots[end])) ++end;
    // When the group turns out to be a wall, exactly one slot has set tagged_slot, so it names the
    // face to keep.
    std::size_t tagged_count = 0, tagged_slot = begin;
    for (std::size_t k = begin; k < end; ++k) {
      if (tagged(slots[k].element)) {
        ++tagged_count;
        tagged_slot = k;
      }
    }
    // With tags, a face between a tagged and an untagged element counts 1 and is a wall, seen from
    // the tagged side. Between two tagged elements it counts 2, and on the mesh boundary of an
    // untagged one 0; neither is a wall.
    const bool wall = call.element_tags ? tagged_count == 1 : end - begin == 1;
    if (wall) walls.emplace_back(slots[tagged_slot].element, slots[tagged_slot].face);
    begin = end;
  }
  // The walls came out in node order; this lists them by ascending element, then face.
  std::sort(walls.begin(), walls.end());
  WallFaces found;
  long long size = 0;
  // Summed in long long before anything is stored, because the offsets are ints.
  for (const auto& [e, f] : walls) size += faces_of(call.element_types[e]).sizes[f];
  if (size > INT_MAX) {
    write_message(call.message, "the wall faces hold %lld nodes, more than 2147483647", size);
    return THARNWICK_INVALID_INPUT;
  }
  found.offsets.reserve(walls.size() + 1);
  found.connectivity.reserve(static_cast<std::size_t>(size));
  found.elements.reserve(walls.size());
  for (const auto& [e, f] : walls) {
    const FaceTable& table = faces_of(call.element_types[e]);
    const int* nodes = call.element_connectivity + call.element_offsets[e];
    const int count = table.sizes[f];
    int face[4];
    // Read again from the connectivity, since the sorted key has lost the order of the corners
    // round the face.
    for (int k = 0; k < count; ++k) face[k] = nodes[table.corners[f][k]];
    const int node_count = call.element_offsets[e + 1] - call.element_offsets[e];
    // Reversing flips the normal but keeps neighbouring corners neighbours: a, b, c, d becomes d,
    // c, b, a.
    if (points_inward(call, face, count, nodes, node_count)) std::reverse(face, face + count);
    found.connectivity.insert(found.connectivity.end(), face, face + count);
    // Offsets begin with the 0 that WallFaces starts with, so each push is the end of its face:
    // two quadrilaterals give 0, 4, 8.
    found.offsets.push_back(static_cast<int>(found.connectivity.size()));
    found.elements.push_back(e);
  }
  *faces = std::move(found);
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
