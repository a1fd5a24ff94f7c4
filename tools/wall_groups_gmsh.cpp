// Wall faces named by Gmsh physical groups, through Gmsh's SDK.
#include "surface_input.h"

#include <tharnwick/tharnwick_surface.h>

#include <gmsh.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

namespace tharnwick {
namespace {

// Collects the wall faces of named Gmsh physical groups as indices into the nodes of a mesh
// already read. read_wall_groups first maps exact coordinates to mesh node indices, then opens the
// file in a GmshSession and translates Gmsh's node tags through that map. Groups one dimension
// below the mesh append their elements as faces at once; groups of the mesh's own dimension only
// mark elements, and tharnwick_wall_faces extracts the faces from all the marks after the loop.
// Gmsh must stay initialized until its error text has been fetched, so the session lives outside
// the try block.
struct GmshSession {
  GmshSession() {
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    // Makes Gmsh's errors arrive as exceptions, which the catch blocks of read_wall_groups turn
    // into a message.
    gmsh::option::setNumber("General.AbortOnError", 2);
  }
  ~GmshSession() { gmsh::finalize(); }
  // A copy would call finalize a second time.
  GmshSession(const GmshSession&) = delete;
  GmshSession& operator=(const GmshSession&) = delete;
};

// The exact coordinates of a node, as a key: the tool's reader and Gmsh's
// both read them to the nearest double, so a node is found by them.
struct Coordinates {
  std::uint64_t bits[3];
  bool operator==(const Coordinates& other) const {
    return std::equal(bits, bits + 3, other.bits);
  }
};
struct CoordinatesHash {
  std::size_t operator()(const Coordinates& c) const {
    return std::hash<std::uint64_t>()(c.bits[0] * 0x9E3779B97F4A7C15ull ^ c.bits[1] * 31 ^ c.bits[2]);
  }
};
Coordinates key_of(const double* xyz) {
  Coordinates key{};
  for (int d = 0; d < 3; ++d) {
    // Keys are compared bit by bit, and the two zeros differ in their sign bit although they are
    // equal as numbers.
    const double value = xyz[d] == 0.0 ? 0.0 : xyz[d];  // -0 as +0
    std::memcpy(&key.bits[d], &value, sizeof value);
  }
  return key;
}

bool fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}

}  // namespace

bool read_wall_groups(const std::string& path, const std::vector<std::string>& names,
                      const LevelsetMeshData& mesh, SurfaceFaces* surface, std::string* message) {
  const int dimension = mesh.dimension;
  const std::size_t node_count = mesh.node_coords.size() / 3;
  std::unordered_map<Coordinates, int, CoordinatesHash> node_of;
  node_of.reserve(node_count);
  for (std::size_t i = 0; i < node_count; ++i) {
    // emplace leaves an existing entry alone, so if nodes 2 and 5 coincide, the lookup below
    // yields 2 while i is 5.
    if (!node_of.emplace(key_of(&mesh.node_coords[3 * i]), static_cast<int>(i)).second) {
      return fail(message, "nodes " + std::to_string(node_of[key_of(&mesh.node_coords[3 * i])]) +
                               " and " + std::to_string(i) +
                               " share their coordinates: --walls cannot tell them apart");
    }
  }
  GmshSession session;
  SurfaceFaces faces;
  faces.vertices = mesh.node_coords;
  try {
    gmsh::open(path);
    gmsh::vectorpair groups;
    gmsh::model::getPhysicalGroups(groups, -1);
    // One name can stand for several groups, also of different dimensions, so each name keeps a
    // list of (dimension, tag) pairs.
    std::map<std::string, std::vector<std::pair<int, int>>> by_name;
    for (const auto& [dim, tag] : groups) {
      std::string name;
      gmsh::model::getPhysicalName(dim, tag, name);
      by_name[name].emplace_back(dim, tag);
    }
    std::vector<std::size_t> node_tags;
    std::vector<double> coords, parametric;
    gmsh::model::mesh::getNodes(node_tags, coords, parametric, -1, -1, false, false);
    std::unordered_map<std::size_t, int> index_of_tag;
    for (std::size_t k = 0; k < node_tags.size(); ++k) {
      const auto found = node_of.find(key_of(&coords[3 * k]));
      // Gmsh nodes without a counterpart in the mesh are left out here; they matter only if a face
      // uses one, which is refused below.
      if (found != node_of.end()) index_of_tag[node_tags[k]] = found->second;
    }
    // The volume elements in the tool's order: ascending element tags.
    std::vector<int> volume_types;
    std::vector<std::vector<std::size_t>> volume_tags, volume_nodes;
    gmsh::model::mesh::getElements(volume_types, volume_tags, volume_nodes, dimension, -1);
    std::vector<std::size_t> all_volume;
    for (const auto& tags : volume_tags) all_volume.insert(all_volume.end(), tags.begin(), tags.end());
    // The position in this sorted list serves as the element's index in the mesh: tags 12, 7, 9
    // become 7, 9, 12, so tag 9 marks region[1]. The binary search below also needs the order.
    std::sort(all_volume.begin(), all_volume.end());
    std::vector<int> region(all_volume.size(), 0);
    bool any_region = false;
    for (const std::string& name : names) {
      const auto found = by_name.find(name);
      if (found == by_name.end()) {
        std::string known;
        for (const auto& [group, unused] : by_name) known += (known.empty() ? "" : ", ") + group;
        return fail(message, "the mesh has no physical group named \"" + name + "\" (groups: " +
                                 (known.empty() ? std::string("none") : known) + ")");
      }
      for (const auto& [dim, tag] : found->second) {
        if (dim != dimension && dim != dimension - 1) {
          return fail(message, "physical group \"" + name + "\" holds " + std::to_string(dim) +
                                   "-D entities; walls are " + std::to_string(dimension - 1) +
                                   "-D faces or " + std::to_string(dimension) + "-D regions");
        }
        std::vector<int> entities;
        gmsh::model::getEntitiesForPhysicalGroup(dim, tag, entities);
        for (int entity : entities) {
          std::vector<int> types;
          std::vector<std::vector<std::size_t>> element_tags, element_nodes;
          gmsh::model::mesh::getElements(types, element_tags, element_nodes, dim, entity);
          for (std::size_t t = 0; t < types.size(); ++t) {
            if (dim == dimension) {
              any_region = true;
              for (std::size_t element : element_tags[t]) {
                const auto at = std::lower_bound(all_volume.begin(), all_volume.end(), element);
                region[static_cast<std::size_t>(at - all_volume.begin())] = 1;
              }
              continue;
            }
            // Faces: lines (1), triangles (2), quadrilaterals (3), linear only.
            const int corners = types[t] == 1 ? 2 : types[t] == 2 ? 3 : types[t] == 3 ? 4 : 0;
            // 0 stands for an unsupported type, such as the 6-node triangle (9). The second test
            // wants 2 corners in 2-D and 3 or 4 in 3-D.
            if (corners == 0 || (dimension == 2) != (corners == 2)) {
              return fail(message, "physical group \"" + name + "\" holds elements of Gmsh type " +
                                       std::to_string(types[t]) +
                                       ", which are not linear faces of this mesh");
            }
            for (std::size_t k = 0; k < element_nodes[t].size(); ++k) {
              const auto node = index_of_tag.find(element_nodes[t][k]);
              if (node == index_of_tag.end()) {
                return fail(message, "physical group \"" + name + "\": node " +
                                         std::to_string(element_nodes[t][k]) +
                                         " is not a node of the mesh read");
              }
              faces.connectivity.push_back(node->second);
              // element_nodes[t] holds the nodes of all elements of the type in a row; with 3
              // corners, k = 2 and k = 5 each close a face.
              if ((k + 1) % static_cast<std::size_t>(corners) == 0) {
                faces.offsets.push_back(static_cast<int>(faces.connectivity.size()));
              }
            }
          }
        }
      }
    }
    if (any_region) {
      const int element_count = static_cast<int>(mesh.element_types.size());
      // region is passed beside the mesh's own element arrays under one element count, so the
      // sizes have to agree.
      if (region.size() != mesh.element_types.size()) {
        return fail(message, "the mesh's elements do not match Gmsh's");
      }
      int count = 0, size = 0;
      char text[256] = "";
      const int wall_tag = 1;
      // Called twice: first without output arrays to get count and size, then with arrays
      // allocated from them.
      int code = tharnwick_wall_faces(dimension, static_cast<int>(node_count), mesh.node_coords.data(),
                                      element_count, mesh.element_types.data(),
                                      mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                      region.data(), 1, &wall_tag, &count, &size, nullptr, nullptr,
                                      nullptr, text, sizeof text);
      // count faces need count + 1 offsets; the spare connectivity entry keeps data() non-null
      // when size is 0 and is not copied below.
      std::vector<int> offsets(static_cast<std::size_t>(count) + 1), connectivity(static_cast<std::size_t>(size) + 1);
      if (code == THARNWICK_SUCCESS) {
        code = tharnwick_wall_faces(dimension, static_cast<int>(node_count), mesh.node_coords.data(),
                                    element_count, mesh.element_types.data(),
                                    mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                    region.data(), 1, &wall_tag, &count, &size, offsets.data(),
                                    connectivity.data(), nullptr, text, sizeof text);
      }
      if (code != THARNWICK_SUCCESS) return fail(message, text);
      // The new offsets start at 0 and are shifted behind the faces already there. With offsets
      // {0, 3, 6} and new ones {0, 4, 8}, base is 6, and 10 and 14 are appended; f starts at 1
      // because the 6 is already present.
      const int base = static_cast<int>(faces.connectivity.size());
      faces.connectivity.insert(faces.connectivity.end(), connectivity.begin(), connectivity.begin() + size);
      for (int f = 1; f <= count; ++f) faces.offsets.push_back(base + offsets[static_cast<std::size_t>(f)]);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on to the caller, not reported as a failure of Gmsh's
    // reader.
    throw;
  } catch (...) {
    std::string text;
    try {
      // Fetching the text may throw as well; the general message then takes its place.
      gmsh::logger::getLastError(text);
    } catch (...) {
    }
    return fail(message, text.empty() ? std::string("Gmsh's reader failed") : text);
  }
  // *surface is assigned only after this last check, so a failed call leaves it as it was.
  if (faces.face_count() == 0) return fail(message, "the groups named hold no faces");
  *surface = std::move(faces);
  return true;
}

}  // namespace tharnwick
