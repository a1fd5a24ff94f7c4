// Gmsh .msh files of versions 2.2 and 4.1, ASCII or binary: the $Nodes
// section read here, in the file's order; the elements and the node data
// through Gmsh's SDK.
#include "mesh_input_formats.h"

#include <gmsh.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tharnwick {
namespace mesh_input {
namespace {

// ---- element types ----------------------------------------------------------

// The library's code for a Gmsh element type, or 0. Gmsh lists the corners
// of its linear triangles, quadrangles, tetrahedra, hexahedra and pyramids
// in VTK's order, and those of its prism in the mirror of VTK's wedge (see
// kWedgeOfGmshPrism).
int library_type_of_gmsh_element(int gmsh_type) {
  switch (gmsh_type) {
    case 2: return THARNWICK_TRIANGLE;
    case 3: return THARNWICK_QUADRILATERAL;
    case 4: return THARNWICK_TETRAHEDRON;
    case 5: return THARNWICK_HEXAHEDRON;
    case 6: return THARNWICK_WEDGE;  // Gmsh's "prism"
    case 7: return THARNWICK_PYRAMID;
    default: return 0;
  }
}

// Gmsh's prism goes round its first triangle the other way from VTK's
// wedge (the triangle's normal points into the prism, not out of it), and
// VTK contours a mirrored wedge differently, so the corners are put in VTK's
// order, as meshio puts them: the wedge's corner k is the prism's corner
// kWedgeOfGmshPrism[k].
constexpr int kWedgeOfGmshPrism[6] = {0, 2, 1, 3, 5, 4};

// ---- Gmsh files --------------------------------------------------------------

// The $Nodes section in the file's own order. Gmsh's SDK hands nodes back
// grouped by the entity they lie on, and for version 2.2 files without the
// nodes that no element uses; the file's order and every node of it are
// what --phi-file and the output count on, so the tool reads this section
// itself and takes the elements and the node data from the SDK.
struct GmshNodes {
  std::vector<std::size_t> tags;  // in file order
  std::vector<double> coords;     // x, y, z per node
};

struct GmshFormat {
  int major = 0;  // 2 or 4
  bool binary = false;
};

bool next_line(std::istream& in, std::string* line) {
  if (!std::getline(in, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool parse_size(const char** p, const char* end, std::size_t* value) {
  while (*p < end && (**p == ' ' || **p == '\t')) ++*p;
  const auto [stop, code] = std::from_chars(*p, end, *value);
  if (code != std::errc() || stop == *p) return false;
  *p = stop;
  return true;
}

bool parse_int(const char** p, const char* end, int* value) {
  while (*p < end && (**p == ' ' || **p == '\t')) ++*p;
  const auto [stop, code] = std::from_chars(*p, end, *value);
  if (code != std::errc() || stop == *p) return false;
  *p = stop;
  return true;
}

template <typename T>
bool read_binary(std::istream& in, T* value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(value), sizeof(T)));
}

// Reads "$MeshFormat" up to "$EndMeshFormat".
bool read_gmsh_format(std::istream& in, GmshFormat* format, MeshInputError* error) {
  std::string line;
  auto refuse = [&](const std::string& why) {
    return fail(error, MeshInputFailure::unreadable_mesh, why,
                "the tool reads Gmsh .msh files of version 2.2 and 4.1, ASCII or binary");
  };
  if (!next_line(in, &line) || line.find("$MeshFormat") == std::string::npos ||
      !next_line(in, &line)) {
    return refuse("$MeshFormat section cut short");
  }
  char version[16] = {0};
  int file_type = -1, data_size = 0;
  if (std::sscanf(line.c_str(), "%15s %d %d", version, &file_type, &data_size) != 3) {
    return refuse("unreadable $MeshFormat line '" + line + "'");
  }
  const std::string v = version;
  if (v == "2.2") {
    format->major = 2;
  } else if (v == "4.1") {
    format->major = 4;
  } else {
    return refuse("Gmsh file version " + v + " is not read");
  }
  if (file_type != 0 && file_type != 1) return refuse("file type " + std::to_string(file_type));
  format->binary = file_type == 1;
  if (data_size != static_cast<int>(sizeof(double))) {
    return refuse("data size " + std::to_string(data_size) + " is not read");
  }
  if (format->binary) {
    int one = 0;
    if (!read_binary(in, &one)) return refuse("$MeshFormat section cut short");
    if (one != 1) {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "binary Gmsh file of another byte order than this machine's");
    }
    next_line(in, &line);  // the rest of that line
  }
  return true;
}

bool read_gmsh_nodes(const std::string& path, GmshFormat* format, GmshNodes* nodes,
                     MeshInputError* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, MeshInputFailure::unreadable_mesh, "failed to open mesh file: " + path);
  if (!read_gmsh_format(in, format, error)) return false;

  std::string line;
  bool found = false;
  while (next_line(in, &line)) {
    if (line == "$Nodes") {
      found = true;
      break;
    }
  }
  if (!found) return fail(error, MeshInputFailure::unreadable_mesh, "no $Nodes section");

  auto cut_short = [&]() {
    return fail(error, MeshInputFailure::unreadable_mesh, "$Nodes section cut short or malformed");
  };
  auto too_many = [&]() {
    return fail(error, MeshInputFailure::unreadable_mesh, "more than 2147483647 nodes");
  };
  // Room is reserved no further than the file could hold (at least 8 bytes
  // a node), so that a wrong count fails on the data instead of on memory.
  std::error_code size_error;
  const std::uintmax_t file_size = std::filesystem::file_size(path, size_error);
  auto reserve = [&](std::size_t count) {
    const std::size_t bounded =
        size_error ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(file_size / 8));
    nodes->tags.reserve(bounded);
    nodes->coords.reserve(3 * bounded);
  };
  auto add_node = [&](std::size_t tag, const double* xyz) {
    nodes->tags.push_back(tag);
    nodes->coords.insert(nodes->coords.end(), xyz, xyz + 3);
  };

  if (format->major == 2) {
    std::size_t count = 0;
    const char* p = nullptr;
    if (!next_line(in, &line)) return cut_short();
    p = line.data();
    if (!parse_size(&p, line.data() + line.size(), &count)) return cut_short();
    if (count > kMaxCount) return too_many();
    reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t tag = 0;
      double xyz[3];
      if (format->binary) {
        int binary_tag = 0;
        if (!read_binary(in, &binary_tag) || !in.read(reinterpret_cast<char*>(xyz), sizeof xyz)) {
          return cut_short();
        }
        if (binary_tag <= 0) return cut_short();
        tag = static_cast<std::size_t>(binary_tag);
      } else {
        if (!next_line(in, &line)) return cut_short();
        p = line.data();
        const char* end = p + line.size();
        if (!parse_size(&p, end, &tag) || !parse_double(&p, end, &xyz[0]) ||
            !parse_double(&p, end, &xyz[1]) || !parse_double(&p, end, &xyz[2])) {
          return cut_short();
        }
      }
      add_node(tag, xyz);
    }
    return true;
  }

  // Version 4.1: entity blocks, each with its tags and then its coordinates.
  std::size_t block_count = 0, count = 0, min_tag = 0, max_tag = 0;
  if (format->binary) {
    if (!read_binary(in, &block_count) || !read_binary(in, &count) ||
        !read_binary(in, &min_tag) || !read_binary(in, &max_tag)) {
      return cut_short();
    }
  } else {
    if (!next_line(in, &line)) return cut_short();
    const char* p = line.data();
    const char* end = p + line.size();
    if (!parse_size(&p, end, &block_count) || !parse_size(&p, end, &count) ||
        !parse_size(&p, end, &min_tag) || !parse_size(&p, end, &max_tag)) {
      return cut_short();
    }
  }
  if (count > kMaxCount) return too_many();
  reserve(count);
  std::vector<std::size_t> block_tags;
  for (std::size_t b = 0; b < block_count; ++b) {
    int entity_dim = 0, entity_tag = 0, parametric = 0;
    std::size_t in_block = 0;
    if (format->binary) {
      if (!read_binary(in, &entity_dim) || !read_binary(in, &entity_tag) ||
          !read_binary(in, &parametric) || !read_binary(in, &in_block)) {
        return cut_short();
      }
    } else {
      if (!next_line(in, &line)) return cut_short();
      const char* p = line.data();
      const char* end = p + line.size();
      if (!parse_int(&p, end, &entity_dim) || !parse_int(&p, end, &entity_tag) ||
          !parse_int(&p, end, &parametric) || !parse_size(&p, end, &in_block)) {
        return cut_short();
      }
    }
    if (entity_dim < 0 || entity_dim > 3 || (parametric != 0 && parametric != 1) ||
        in_block > count - nodes->tags.size()) {
      return cut_short();
    }
    block_tags.resize(in_block);
    for (std::size_t i = 0; i < in_block; ++i) {
      if (format->binary) {
        if (!read_binary(in, &block_tags[i])) return cut_short();
      } else {
        if (!next_line(in, &line)) return cut_short();
        const char* p = line.data();
        if (!parse_size(&p, p + line.size(), &block_tags[i])) return cut_short();
      }
    }
    const std::size_t per_node = 3 + (parametric ? static_cast<std::size_t>(entity_dim) : 0);
    double values[6];
    for (std::size_t i = 0; i < in_block; ++i) {
      if (format->binary) {
        if (!in.read(reinterpret_cast<char*>(values), static_cast<std::streamsize>(per_node * sizeof(double)))) {
          return cut_short();
        }
      } else {
        if (!next_line(in, &line)) return cut_short();
        const char* p = line.data();
        const char* end = p + line.size();
        if (!parse_double(&p, end, &values[0]) || !parse_double(&p, end, &values[1]) ||
            !parse_double(&p, end, &values[2])) {
          return cut_short();
        }
      }
      add_node(block_tags[i], values);
    }
  }
  if (nodes->tags.size() != count) return cut_short();
  return true;
}

// Node tags to 0-based indices in file order: a table when the tags are
// dense enough, a hash map when they are sparse.
struct TagToIndex {
  std::vector<int> dense;  // index + 1 per tag, 0 for none
  std::unordered_map<std::size_t, int> sparse;
  bool use_dense = true;

  int find(std::size_t tag) const {
    if (use_dense) return tag < dense.size() ? dense[tag] - 1 : -1;
    const auto it = sparse.find(tag);
    return it == sparse.end() ? -1 : it->second;
  }
};

bool index_node_tags(const std::vector<std::size_t>& tags, TagToIndex* index,
                     MeshInputError* error) {
  const std::size_t max_tag = tags.empty() ? 0 : *std::max_element(tags.begin(), tags.end());
  index->use_dense = max_tag / 4 <= tags.size() + 1024;
  if (index->use_dense) {
    index->dense.assign(max_tag + 1, 0);
  } else {
    index->sparse.reserve(tags.size());
  }
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t tag = tags[i];
    if (tag == 0) {
      return fail(error, MeshInputFailure::unreadable_mesh, "node tag 0 is not a positive number");
    }
    bool fresh;
    if (index->use_dense) {
      fresh = index->dense[tag] == 0;
      index->dense[tag] = static_cast<int>(i) + 1;
    } else {
      fresh = index->sparse.emplace(tag, static_cast<int>(i)).second;
    }
    if (!fresh) {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "node tag " + std::to_string(tag) + " appears twice");
    }
  }
  return true;
}

// Gmsh's SDK for one file: its terminal output off, and finalized on every
// way out.
struct GmshSession {
  GmshSession() {
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    // An error throws (never exits), so that it ends the read with its message.
    gmsh::option::setNumber("General.AbortOnError", 2);
  }
  ~GmshSession() { gmsh::finalize(); }
  GmshSession(const GmshSession&) = delete;
  GmshSession& operator=(const GmshSession&) = delete;
};

std::string gmsh_last_error(const char* fallback) {
  std::string text;
  try {
    gmsh::logger::getLastError(text);
  } catch (...) {
  }
  if (text.compare(0, 7, "Error: ") == 0) text.erase(0, 7);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text.empty() ? std::string(fallback) : text;
}

bool gmsh_elements(const TagToIndex& index, MeshInput* input, MeshInputError* error) {
  std::vector<int> types;
  std::vector<std::vector<std::size_t>> element_tags, node_tags;
  gmsh::model::mesh::getElements(types, element_tags, node_tags, -1, -1);

  std::vector<int> type_dimension(types.size());
  std::vector<std::string> type_name(types.size());
  int dimension = -1;
  for (std::size_t t = 0; t < types.size(); ++t) {
    int order = 0, node_count = 0, primary = 0;
    std::vector<double> local;
    gmsh::model::mesh::getElementProperties(types[t], type_name[t], type_dimension[t], order,
                                            node_count, local, primary);
    if (!element_tags[t].empty()) dimension = std::max(dimension, type_dimension[t]);
  }
  if (dimension < 2) {
    return fail(error, MeshInputFailure::unreadable_mesh, "the mesh holds no 2-D or 3-D elements");
  }

  // The blocks of the mesh's dimension, merged into file order (ascending
  // element tags) when there are several.
  struct Block {
    int library_type;
    std::size_t nodes_per_element;
    const std::vector<std::size_t>* tags;
    const std::vector<std::size_t>* nodes;
    const int* corner_order;  // the library's corner k is Gmsh's corner_order[k]; null: the same
  };
  std::vector<Block> blocks;
  std::size_t element_count = 0, connectivity_size = 0;
  for (std::size_t t = 0; t < types.size(); ++t) {
    if (element_tags[t].empty()) continue;
    if (type_dimension[t] < dimension) {
      if (type_dimension[t] >= 0) {
        input->skipped_by_dimension[type_dimension[t]] +=
            static_cast<long long>(element_tags[t].size());
      }
      continue;
    }
    const int library_type = library_type_of_gmsh_element(types[t]);
    if (library_type == 0) {
      const std::size_t first =
          *std::min_element(element_tags[t].begin(), element_tags[t].end());
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "element " + std::to_string(first) + " is a " + type_name[t] +
                      " (Gmsh element type " + std::to_string(types[t]) + "), which " +
                      kLibraryTypes);
    }
    const std::size_t nodes_per_element = node_tags[t].size() / element_tags[t].size();
    const bool prism = library_type == THARNWICK_WEDGE && nodes_per_element == 6;
    blocks.push_back({library_type, nodes_per_element, &element_tags[t], &node_tags[t],
                      prism ? kWedgeOfGmshPrism : nullptr});
    element_count += element_tags[t].size();
    connectivity_size += node_tags[t].size();
  }
  if (element_count > kMaxCount || connectivity_size > kMaxCount) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "more than 2147483647 elements or connectivity entries");
  }

  // (tag, block, position in block), sorted by tag unless already in order.
  struct Entry {
    std::size_t tag;
    std::uint32_t block;
    std::uint32_t position;
  };
  std::vector<Entry> order;
  order.reserve(element_count);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto& tags = *blocks[b].tags;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      order.push_back({tags[i], static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i)});
    }
  }
  auto by_tag = [](const Entry& a, const Entry& b) { return a.tag < b.tag; };
  if (!std::is_sorted(order.begin(), order.end(), by_tag)) {
    std::stable_sort(order.begin(), order.end(), by_tag);
  }

  tharnwick::LevelsetMeshData& mesh = input->mesh;
  mesh.dimension = dimension;
  mesh.element_types.reserve(element_count);
  mesh.element_offsets.reserve(element_count + 1);
  mesh.element_offsets.assign(1, 0);
  mesh.element_connectivity.reserve(connectivity_size);
  for (const Entry& entry : order) {
    const Block& block = blocks[entry.block];
    const std::size_t* corners = block.nodes->data() + entry.position * block.nodes_per_element;
    for (std::size_t k = 0; k < block.nodes_per_element; ++k) {
      const std::size_t corner = corners[block.corner_order ? block.corner_order[k] : k];
      const int node = index.find(corner);
      if (node < 0) {
        return fail(error, MeshInputFailure::unreadable_mesh,
                    "element " + std::to_string(entry.tag) + " refers to node " +
                        std::to_string(corner) + ", which the $Nodes section does not hold");
      }
      mesh.element_connectivity.push_back(node);
    }
    mesh.element_types.push_back(block.library_type);
    mesh.element_offsets.push_back(static_cast<int>(mesh.element_connectivity.size()));
  }
  return true;
}

bool gmsh_level_set(const std::string& name, const TagToIndex& index,
                    const std::vector<std::size_t>& node_tags, std::vector<double>* phi,
                    MeshInputError* error) {
  const std::size_t node_count = node_tags.size();
  std::vector<int> views;
  gmsh::view::getTags(views);
  std::string names;
  for (int view : views) {
    std::string view_name;
    gmsh::option::getString("View[" + std::to_string(gmsh::view::getIndex(view)) + "].Name",
                            view_name);
    if (view_name != name) {
      names += (names.empty() ? "" : ", ") + in_quotes(view_name);
      continue;
    }
    std::string data_type;
    std::vector<std::size_t> tags;
    std::vector<double> data;
    double time = 0.0;
    int components = 0;
    gmsh::view::getHomogeneousModelData(view, 0, data_type, tags, data, time, components);
    if (data_type != "NodeData") {
      return fail(error, MeshInputFailure::no_level_set,
                  "view " + in_quotes(name) + " holds " + data_type + "; the level set is NodeData");
    }
    if (components != 1) {
      return fail(error, MeshInputFailure::no_level_set,
                  "view " + in_quotes(name) + " has " + std::to_string(components) +
                      " components; the level set takes 1");
    }
    std::vector<double> values(node_count);
    std::vector<bool> given(node_count, false);
    for (std::size_t i = 0; i < tags.size() && i < data.size(); ++i) {
      const int node = index.find(tags[i]);
      if (node < 0) {
        return fail(error, MeshInputFailure::no_level_set,
                    "view " + in_quotes(name) + " gives a value for node " +
                        std::to_string(tags[i]) + ", which the $Nodes section does not hold");
      }
      values[node] = data[i];
      given[node] = true;
    }
    const auto missing = std::find(given.begin(), given.end(), false);
    if (missing != given.end()) {
      return fail(error, MeshInputFailure::no_level_set,
                  "view " + in_quotes(name) + " gives no value for node " +
                      std::to_string(node_tags[missing - given.begin()]));
    }
    *phi = std::move(values);
    return true;
  }
  return fail(error, MeshInputFailure::no_level_set,
              "no node-data view " + in_quotes(name) +
                  (names.empty() ? std::string(" (the file has no views)")
                                 : " (views: " + names + ")") +
                  "; name one with --array or give --phi-file");
}

}  // namespace

bool read_gmsh_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error) {
  GmshFormat format;
  GmshNodes nodes;
  if (!read_gmsh_nodes(path, &format, &nodes, error)) return false;
  input->format = std::string("msh ") + (format.major == 2 ? "2.2" : "4.1") +
                  (format.binary ? " binary" : " ascii");
  if (nodes.tags.empty()) return fail(error, MeshInputFailure::unreadable_mesh, "the mesh has no nodes");
  TagToIndex index;
  if (!index_node_tags(nodes.tags, &index, error)) return false;

  GmshSession session;
  try {
    gmsh::open(path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                gmsh_last_error("Gmsh's reader failed"));
  }
  try {
    if (!gmsh_elements(index, input, error)) return false;
    input->mesh.node_coords = std::move(nodes.coords);
    if (options.phi_file.empty() && !options.level_set_optional) {
      const std::string name = options.array_name.empty() ? "phi" : options.array_name;
      if (!gmsh_level_set(name, index, nodes.tags, &input->mesh.node_phi, error)) {
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return fail(error, MeshInputFailure::unreadable_mesh, gmsh_last_error("Gmsh's SDK failed"));
  }
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
