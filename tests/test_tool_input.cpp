// tharnwick-reinit's mesh input: every form of a mesh (text, .vtu, legacy
// .vtk, Gmsh .msh) giving the same distances bit for bit, legacy .vtk files
// read whole or refused, and Gmsh's elements in VTK's corner order.
#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkCell.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkStringArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <gmsh.h>

#include "reinit/element_types.h"
#include "result_writers.h"
#include "tool_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gmsh_leak_check.h"

namespace {

using namespace tool_test;

// ---- input formats -------------------------------------------------------------

// A mesh in the library's layout, plus the lower-dimensional elements that
// Gmsh and VTK files carry next to it (boundary faces, edges, points).
struct FormMesh {
  // Nodes take three coordinates each even in 2-D, where z is 0, and node_phi holds one value per
  // node. Element e owns the connectivity from element_offsets[e] up to element_offsets[e + 1], so
  // the offsets hold one entry more than the elements.
  tharnwick::LevelsetMeshData mesh;
  // One element below the mesh's dimension: 2 for a triangle, 1 for a segment, 0 for a point. The
  // writers here pick the VTK or Gmsh cell type from this number alone.
  struct Lower {
    int dimension;
    // Zero-based indices into the mesh's own nodes, so a boundary element adds no node. The Gmsh
    // writer turns them into tags, the VTK writer uses them as they are.
    std::vector<int> nodes;
  };
  // Kept apart from the mesh so that each writer can leave it out or put it in. The library's
  // distances are computed from the mesh alone, so the same expected values serve for both.
  std::vector<Lower> boundary;
};

// Every coordinate and level-set value is a short binary fraction, so that
// each format's decimal or binary form holds it exactly.
FormMesh structured_form_mesh(int dimension, bool mixed, int n) {
  // A grid of n cells a side on the unit square or cube. Coordinates are i / n, exact in binary
  // when n is a power of two, as with 2, 4 and 8; with n = 3 they are rounded doubles, which need
  // a form that keeps all the bits.
  FormMesh form;
  tharnwick::LevelsetMeshData& mesh = form.mesh;
  mesh.dimension = dimension;
  // Planes of nodes in z: n + 1 in 3-D, a single one at z = 0 in 2-D. The loop over cells below
  // derives its own count from this one.
  const int layers = dimension == 3 ? n + 1 : 1;
  // Nodes are numbered with i running fastest, then j, then k, which is the order in which the
  // loops below append them. With n = 4, node(1, 2, 3) is (3 * 5 + 2) * 5 + 1 = 86. A change to
  // the loop order has to be made here too.
  auto node = [&](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
  for (int k = 0; k < layers; ++k) {
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const double x = i / double(n), y = j / double(n), z = dimension == 3 ? k / double(n) : 0.0;
        mesh.node_coords.insert(mesh.node_coords.end(), {x, y, z});
        // A sphere (a circle in 2-D) of radius 0.375 round (0.375, 0.5, 0.625), as squared
        // distance minus squared radius: negative inside, and not itself a distance. In 2-D with n
        // = 8 the node at (0, 0.5) gets 0.140625 - 0.140625 = 0 exactly, so the contour also
        // passes through nodes.
        mesh.node_phi.push_back((x - 0.375) * (x - 0.375) + (y - 0.5) * (y - 0.5) +
                                (dimension == 3 ? (z - 0.625) * (z - 0.625) : 0.0) - 0.140625);
      }
    }
  }
  // The leading 0 is the start of element 0. Each call of add then records only where its element
  // ends, which is where the next one starts.
  mesh.element_offsets.assign(1, 0);
  // Appends one element. The corners go in before the offset is taken, because the offset is the
  // connectivity's size after them: a first tetrahedron turns the offsets {0} into {0, 4}.
  auto add = [&](int type, std::initializer_list<int> corners) {
    mesh.element_types.push_back(type);
    mesh.element_connectivity.insert(mesh.element_connectivity.end(), corners);
    mesh.element_offsets.push_back(static_cast<int>(mesh.element_connectivity.size()));
  };
  // The comparison counts as 1 in 3-D, so n + 1 planes of nodes give n layers of cells. In 2-D
  // nothing is subtracted and the one plane is visited once.
  for (int k = 0; k < layers - (dimension == 3); ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        // The cell's corners in VTK's hexahedron order: 0 to 3 round the bottom, 4 to 7 above
        // them. In 2-D the last four numbers lie past the nodes (with n = 8 node(0, 0, 1) is 81,
        // and the nodes end at 80), so the 2-D branch uses the first four only.
        const int c[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                          node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                          node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        // A checkerboard in i and j that leaves k out, so a whole column is of one kind. Were k
        // part of it, the quadrilateral top of a hexahedron would meet two wedge triangles.
        // Sideways the two kinds fit, since both have quadrilateral sides there.
        const bool first_kind = (i + j) % 2 == 0;
        if (dimension == 2) {
          if (mixed && first_kind) {
            add(THARNWICK_QUADRILATERAL, {c[0], c[1], c[2], c[3]});
          } else {
            add(THARNWICK_TRIANGLE, {c[0], c[1], c[2]});
            add(THARNWICK_TRIANGLE, {c[0], c[2], c[3]});
          }
        } else if (mixed) {  // columns of hexahedra beside columns of wedge pairs
          if (first_kind) {
            add(THARNWICK_HEXAHEDRON, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
          } else {
            // The cube is cut by the upright plane through corners 0, 2, 6 and 4. Only the top and
            // bottom squares are split, so the four outer sides remain whole quadrilaterals that
            // match a neighbouring hexahedron's.
            add(THARNWICK_WEDGE, {c[0], c[1], c[2], c[4], c[5], c[6]});
            add(THARNWICK_WEDGE, {c[0], c[2], c[3], c[4], c[6], c[7]});
          }
        } else {  // six tetrahedra round the diagonal 0-6
          // The six corners off the diagonal, in an order where each is joined to the next by an
          // edge of the cube and the last to the first. Step t = 0 gives the tetrahedron 0, 1, 2,
          // 6 and t = 5 closes the ring with 0, 5, 1, 6. Opposite sides of the cube are split
          // along parallel diagonals, so neighbouring cubes share their triangles.
          const int ring[6] = {1, 2, 3, 7, 4, 5};
          for (int t = 0; t < 6; ++t) add(THARNWICK_TETRAHEDRON, {c[0], c[ring[t]], c[ring[(t + 1) % 6]], c[6]});
        }
      }
    }
  }
  // The boundary: the faces of the box split into triangles (3-D only), the
  // segments of its bottom edges, and its bottom corners.
  if (dimension == 3) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        // Only the planes k = 0 and k = n get triangles; the upright sides get none. They are
        // split along the same diagonal as the cells, from (i, j) to (i + 1, j + 1). With n = 4
        // this makes 4 * 4 * 2 * 2 = 64 triangles.
        for (int k : {0, n}) {
          form.boundary.push_back({2, {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k)}});
          form.boundary.push_back({2, {node(i, j, k), node(i + 1, j + 1, k), node(i, j + 1, k)}});
        }
      }
    }
  }
  // Segments run along j = 0 and j = n in the bottom plane, 2n in all. A 2-D mesh gets these and
  // the four corner points, but no element of dimension 2, since triangles there belong to the
  // mesh itself.
  for (int i = 0; i < n; ++i) {
    form.boundary.push_back({1, {node(i, 0, 0), node(i + 1, 0, 0)}});
    form.boundary.push_back({1, {node(i, n, 0), node(i + 1, n, 0)}});
  }
  for (int corner : {node(0, 0, 0), node(n, 0, 0), node(n, n, 0), node(0, n, 0)}) {
    form.boundary.push_back({0, {corner}});
  }
  return form;
}

// Writes the library's own text format: a header, the dimension, the counted nodes and the counted
// elements with zero-based corners. Without with_phi a node line ends after its three coordinates,
// and the level set then has to come from --phi-file.
std::string text_mesh(const tharnwick::LevelsetMeshData& mesh, bool with_phi) {
  std::string text = "THARNWICK_MESH_ASCII 1\nDIM " + std::to_string(mesh.dimension) +
                     "\nNODES " + std::to_string(mesh.node_coords.size() / 3) + "\n";
  // Room enough for three numbers: %.17g takes at most 24 characters for a double, so the longest
  // line is 3 * 24 + 2 characters and the terminator. Seventeen significant digits bring any
  // finite double back unchanged when read, on which the comparison of bits rests.
  char line[128];
  for (std::size_t i = 0; i < mesh.node_coords.size() / 3; ++i) {
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g", mesh.node_coords[3 * i],
                  mesh.node_coords[3 * i + 1], mesh.node_coords[3 * i + 2]);
    text += line;
    if (with_phi) {
      std::snprintf(line, sizeof line, " %.17g", mesh.node_phi[i]);
      text += line;
    }
    text += "\n";
  }
  text += "ELEMENTS " + std::to_string(mesh.element_types.size()) + "\n";
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    // An element's line is its type followed by its corners, with no count of them. Element lines
    // follow the mesh's order, so the reader meets the elements as the library call does.
    text += std::to_string(mesh.element_types[e]);
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      text += " " + std::to_string(mesh.element_connectivity[k]);
    }
    text += "\n";
  }
  return text + "END\n";
}

// The content of a --phi-file: one number a line, in node order, with the digits needed to read
// the same double back. There is no header, so only the count of lines ties it to a mesh.
std::string phi_lines(const std::vector<double>& phi) {
  std::string text;
  char line[64];
  for (double value : phi) {
    std::snprintf(line, sizeof line, "%.17g\n", value);
    text += line;
  }
  return text;
}

// The first goes through VTK's XML writer. The other two go through the legacy writer, which
// writes ASCII unless told otherwise, so only vtk_binary needs a setting.
enum class VtkForm { vtu, vtk_binary, vtk_ascii };

// Boundary cells first, as Gmsh's exports put them, then the mesh.
void write_vtk_form(const FormMesh& form, bool with_boundary, const char* phi_name,
                    VtkForm kind, const std::string& path) {
  // The ASSERTs make this a void function, and on failure they leave only this function. The
  // calling test goes on and fails again when the tool finds no proper file.
  const tharnwick::LevelsetMeshData& mesh = form.mesh;
  const vtkIdType nodes = static_cast<vtkIdType>(mesh.node_phi.size());
  vtkNew<vtkPoints> points;
  // vtkPoints stores floats unless told otherwise. Multiples of 1/8 would survive that, but the
  // thirds of a mesh with n = 3 would be rounded and the distances would change.
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) points->SetPoint(i, &mesh.node_coords[3 * i]);
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  // VTK wants vtkIdType numbers where the mesh has int, so each cell's corners are copied here
  // first. InsertNextCell takes its own copy, which lets one buffer serve all the cells.
  std::vector<vtkIdType> ids;
  // Boundary cells written first move the mesh's cells up: for tetrahedra with n = 4 there are 64
  // + 8 + 4 = 76 of them, and the first tetrahedron is cell 76. A reader that took cell numbers
  // for element numbers would show it here.
  if (with_boundary) {
    for (const auto& lower : form.boundary) {
      ids.assign(lower.nodes.begin(), lower.nodes.end());
      const int type = lower.dimension == 2 ? VTK_TRIANGLE : lower.dimension == 1 ? VTK_LINE : VTK_VERTEX;
      grid->InsertNextCell(type, static_cast<vtkIdType>(ids.size()), ids.data());
    }
  }
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    ids.assign(mesh.element_connectivity.begin() + mesh.element_offsets[e],
               mesh.element_connectivity.begin() + mesh.element_offsets[e + 1]);
    grid->InsertNextCell(tharnwick::vtk_cell_type_of_element_type(mesh.element_types[e]),
                         static_cast<vtkIdType>(ids.size()), ids.data());
  }
  // The level set is added as a plain named array and not made the active scalars, so it has to be
  // found by its name. With a null name the file holds no level set.
  if (phi_name) {
    vtkNew<vtkDoubleArray> phi;
    phi->SetName(phi_name);
    phi->SetNumberOfValues(nodes);
    for (vtkIdType i = 0; i < nodes; ++i) phi->SetValue(i, mesh.node_phi[i]);
    grid->GetPointData()->AddArray(phi);
  }
  // Present in each file this writes, so the level set is never the only array. It has three
  // components, which lets a test ask for it as the level set and expect a refusal.
  vtkNew<vtkFloatArray> other;  // an array that is not the level set
  other->SetName("velocity");
  other->SetNumberOfComponents(3);
  other->SetNumberOfTuples(nodes);
  other->Fill(0.5f);
  grid->GetPointData()->AddArray(other);
  if (kind == VtkForm::vtu) {
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetInputData(grid);
    writer->SetFileName(path.c_str());
    ASSERT_EQ(writer->Write(), 1);
  } else {
    vtkNew<vtkUnstructuredGridWriter> writer;
    writer->SetInputData(grid);
    writer->SetFileName(path.c_str());
    if (kind == VtkForm::vtk_binary) writer->SetFileTypeToBinary();
    ASSERT_EQ(writer->Write(), 1);
  }
}

// Gmsh's numbers for the linear elements. Hexahedron and prism are 5 and 6 in Gmsh, the other way
// round from the order of the library's names in a list by corner count, so the table must not be
// replaced by an offset.
int gmsh_type(int library_type) {
  switch (library_type) {
    case THARNWICK_TRIANGLE: return 2;
    case THARNWICK_QUADRILATERAL: return 3;
    case THARNWICK_TETRAHEDRON: return 4;
    case THARNWICK_WEDGE: return 6;
    case THARNWICK_HEXAHEDRON: return 5;
    default: return 7;  // pyramid
  }
}

// Gmsh's prism is the mirror of VTK's wedge: its corners 1 and 2, and 4 and
// 5, trade places (the same both ways).
const int kGmshPrismOfWedge[6] = {0, 2, 1, 3, 5, 4};

// Written by Gmsh's SDK, wedges as Gmsh's prisms. Node tags are sparse and
// fall in file order, and element tags follow the mesh's order, so the
// reader's renumbering and ordering both show; or, for readers that take
// no other, the tags 1 to n. A null view_name writes no level set.
void write_gmsh_form(const FormMesh& form, bool with_boundary, const char* view_name,
                     double version, bool binary, const std::string& path,
                     bool dense_tags = false) {
  // The file is made in two writes: first the mesh, then, if a view is named, its node data
  // appended to the same path. The SDK keeps its model and options in global state, so everything
  // runs between initialize and finalize.
  const tharnwick::LevelsetMeshData& mesh = form.mesh;
  const std::size_t nodes = mesh.node_phi.size();
  std::vector<std::size_t> node_tags(nodes);
  // With 125 nodes the sparse tags run from 3 * 125 + 5 = 380 for node 0 down to 8 for node 124. A
  // reader that sorted nodes by tag would reverse them, and one that used tags as indices would
  // run past the end.
  for (std::size_t i = 0; i < nodes; ++i) node_tags[i] = dense_tags ? i + 1 : 3 * (nodes - i) + 5;
  // Turns zero-based corners into the tags chosen above. Elements and boundary both go through it,
  // so they agree with the tags given to addNodes whichever numbering is in use.
  auto tags_of = [&](auto begin, auto end) {
    std::vector<std::size_t> tags;
    for (auto it = begin; it != end; ++it) tags.push_back(node_tags[*it]);
    return tags;
  };
  // The last argument keeps Gmsh from reading the user's configuration files, whose options could
  // change what is written. Terminal output is switched off next.
  gmsh::initialize(0, nullptr, false);
  gmsh::option::setNumber("General.Terminal", 0);
  gmsh::model::add("form");
  // A discrete entity carries a mesh without any geometry behind it. It owns all the nodes, so the
  // boundary entities further down can refer to the same tags without adding nodes.
  const int body = gmsh::model::addDiscreteEntity(mesh.dimension);
  gmsh::model::mesh::addNodes(mesh.dimension, body, node_tags, mesh.node_coords);
  std::size_t element_tag = 1;
  // Elements go in one at a time, each with its own tag. Gmsh keeps an entity's elements grouped
  // by type, so in a mixed mesh the tags are what records the order of the mesh, in which
  // triangles and quadrilaterals alternate.
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e, ++element_tag) {
    std::vector<int> corners(mesh.element_connectivity.begin() + mesh.element_offsets[e],
                             mesh.element_connectivity.begin() + mesh.element_offsets[e + 1]);
    if (mesh.element_types[e] == THARNWICK_WEDGE) {
      // The copy is needed because corners is both source and target: writing corner 1 in place
      // would lose the value that corner 2 needs. Corners 10 11 12 13 14 15 become 10 12 11 13 15
      // 14.
      const std::vector<int> wedge = corners;
      for (int k = 0; k < 6; ++k) corners[k] = wedge[kGmshPrismOfWedge[k]];
    }
    gmsh::model::mesh::addElementsByType(body, gmsh_type(mesh.element_types[e]), {element_tag},
                                         tags_of(corners.begin(), corners.end()));
  }
  if (with_boundary) {
    // Indexed by the dimension of a boundary element. In 2-D the third entry is a mere 0 and is
    // not used, since a 2-D form has no boundary triangles; braces evaluate left to right, so the
    // entities are created in that order.
    int entity[3] = {gmsh::model::addDiscreteEntity(0), gmsh::model::addDiscreteEntity(1),
                     mesh.dimension == 3 ? gmsh::model::addDiscreteEntity(2) : 0};
    for (const auto& lower : form.boundary) {
      // Gmsh's types for a 3-node triangle, a 2-node line and a point. The tags continue from the
      // mesh's last one, so they stay unique over the file and boundary elements sort after the
      // mesh's.
      const int type = lower.dimension == 2 ? 2 : lower.dimension == 1 ? 1 : 15;
      gmsh::model::mesh::addElementsByType(entity[lower.dimension], type, {element_tag++},
                                           tags_of(lower.nodes.begin(), lower.nodes.end()));
    }
  }
  // These must be set before the write, which reads them. PreserveNumberingMsh2 makes the 2.2
  // format keep the element tags given above, where Gmsh would otherwise number the elements anew.
  gmsh::option::setNumber("Mesh.MshFileVersion", version);
  gmsh::option::setNumber("Mesh.Binary", binary ? 1 : 0);
  gmsh::option::setNumber("Mesh.PreserveNumberingMsh2", 1);
  gmsh::write(path);
  if (view_name) {
    // The view's data pairs node_tags[i] with node_phi[i], so both must stay in node order. The
    // model is named by the string given to model::add.
    const int view = gmsh::view::add(view_name);
    gmsh::view::addHomogeneousModelData(view, 0, "form", "NodeData", node_tags, mesh.node_phi);
    // The mesh is already in the file. Without this the appended view would bring a second copy of
    // it.
    gmsh::option::setNumber("PostProcessing.SaveMesh", 0);
    gmsh::option::setNumber("PostProcessing.SaveInterpolationMatrices", 0);
    gmsh::view::write(view, path, true);
  }
  // Drops the model, the view and the options, so that the next call starts afresh and does not
  // inherit a version or a saved-mesh setting.
  gmsh::finalize();
}

// Builds the summary line the tool is expected to print, from the highest dimension down and
// without the dimensions that have no elements. The 2-D form with n = 8 gives "skipped 20
// lower-dimensional elements: 16 of dimension 1, 4 of dimension 0".
std::string skipped_line(const FormMesh& form) {
  long long count[3] = {0, 0, 0};
  for (const auto& lower : form.boundary) ++count[lower.dimension];
  std::string line = "skipped " + std::to_string(form.boundary.size()) +
                     " lower-dimensional elements:";
  // A space before the first count and a comma before the later ones. It changes only once
  // something was written, so a missing dimension 2 leaves no stray comma.
  const char* separator = " ";
  for (int d = 2; d >= 0; --d) {
    if (count[d] == 0) continue;
    line += separator + std::to_string(count[d]) + " of dimension " + std::to_string(d);
    separator = ", ";
  }
  return line + "\n";
}

// Counts line ends, so text after the last one does not count. An empty message has 0 lines.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ReinitToolInput, EveryFormOfAMeshGivesTheSameDistancesBitForBit) {
  enum Form { text, vtu, vtk_binary, vtk_ascii, msh };
  const struct {
    const char* name;
    Form form;
    double msh_version;
    // Both binary and msh_version matter to the msh rows alone; for the VTK forms the form itself
    // says whether the file is binary.
    bool binary, boundary;
    const char* phi_name;  // the array or view; null: the level set comes from --phi-file
    const char* options;
  } rows[] = {
      {"text, --phi-file", text, 0, false, false, nullptr, ""},
      {"vtu", vtu, 0, false, false, "phi", ""},
      {"vtu with boundary cells", vtu, 0, false, true, "phi", ""},
      {"vtu, --array", vtu, 0, false, false, "levelset", "--array levelset"},
      {"vtu, --phi-file", vtu, 0, false, false, nullptr, ""},
      {"vtk binary", vtk_binary, 0, true, false, "phi", ""},
      {"vtk ascii with boundary cells", vtk_ascii, 0, false, true, "phi", ""},
      {"msh 2.2 ascii", msh, 2.2, false, false, "phi", ""},
      {"msh 2.2 binary with boundary", msh, 2.2, true, true, "phi", ""},
      {"msh 4.1 ascii with boundary", msh, 4.1, false, true, "phi", ""},
      {"msh 4.1 binary", msh, 4.1, true, false, "phi", ""},
      {"msh 4.1 binary with boundary, --array", msh, 4.1, true, true, "levelset", "--array levelset"},
      {"msh 2.2 ascii, --phi-file", msh, 2.2, false, true, nullptr, ""},
      {"msh 4.1 binary, --phi-file", msh, 4.1, true, false, nullptr, ""},
  };
  // Between them the meshes use all element types the generator makes. The mixed ones matter most
  // for order, as their types alternate: 32 hexahedra and 64 wedges in 3-D, 32 quadrilaterals and
  // 64 triangles in 2-D.
  const struct {
    const char* name;
    FormMesh form;
  } meshes[] = {
      {"tetrahedra", structured_form_mesh(3, false, 4)},
      {"hexahedra and wedges", structured_form_mesh(3, true, 4)},
      {"triangles and quadrilaterals", structured_form_mesh(2, true, 8)},
  };
  const std::string phi_file = temp_path("phi.txt"), output = temp_path("distances.txt");
  for (const auto& mesh : meshes) {
    SCOPED_TRACE(mesh.name);
    write_file(phi_file, phi_lines(mesh.form.mesh.node_phi));
    const std::string text_path = temp_path("mesh.txt");
    write_file(text_path, text_mesh(mesh.form.mesh, true));
    // The reference is the text form with the level set on its node lines. It is held against a
    // direct library call first, so later rows that agree with it agree with the library too.
    const ToolRun reference = run_tool(text_path + " -o " + output);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<double> expected = parse_lines(read_file(output));
    ASSERT_EQ(expected, library_distances(mesh.form.mesh, 0.0, 0.0, false));

    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // The text form keeps the bare name, while the other cases append their extension in the
      // call itself. As that changes path, the run and the removal below use the full name.
      std::string path = temp_path("form");
      switch (row.form) {
        case text: write_file(path, text_mesh(mesh.form.mesh, false)); break;
        case vtu: write_vtk_form(mesh.form, row.boundary, row.phi_name, VtkForm::vtu, path += ".vtu"); break;
        case vtk_binary: write_vtk_form(mesh.form, row.boundary, row.phi_name, VtkForm::vtk_binary, path += ".vtk"); break;
        case vtk_ascii: write_vtk_form(mesh.form, row.boundary, row.phi_name, VtkForm::vtk_ascii, path += ".vtk"); break;
        case msh: write_gmsh_form(mesh.form, row.boundary, row.phi_name, row.msh_version, row.binary, path += ".msh"); break;
      }
      // The output of the row before is deleted, so a run that reports success without writing
      // cannot pass on old distances.
      std::remove(output.c_str());
      const std::string phi_option = row.phi_name ? "" : " --phi-file " + phi_file;
      const ToolRun run = run_tool(path + " " + row.options + phi_option + " -o " + output);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
      const std::vector<double> written = parse_lines(read_file(output));
      // The size is asserted first because the comparison reads expected.size() doubles from both.
      // Comparing memory is stricter than == on one point: it tells 0.0 from -0.0.
      ASSERT_EQ(written.size(), expected.size());
      EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));
      // Nothing but the summary, which counts what was left out.
      const bool skipped = row.boundary && !mesh.form.boundary.empty();
      // Three lines of summary, and a fourth when boundary elements were left out: the bool adds 0
      // or 1. A warning from VTK or Gmsh would raise the count and fail the row.
      EXPECT_EQ(line_count(run.err), 3u + skipped) << run.err;
      if (skipped) {
        EXPECT_NE(run.err.find(skipped_line(mesh.form)), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
      }
      std::remove(path.c_str());
    }
  }
}

// Nodes come in the file's order, including one that no element uses, not in
// the order of their tags nor grouped as Gmsh's SDK groups them.
TEST(ReinitToolInput, GmshNodesKeepTheFileOrder) {
  // By position in the file, tags 30, 10, 50, 70, 20 and 40 become nodes 0 to 5. The $NodeData
  // values are listed by tag instead, so they have to be matched by tag: node 0 (tag 30) gets
  // -0.25, not the 0.25 that comes first.
  const std::string msh = temp_path("order.msh"), text = temp_path("order.txt");
  write_file(msh,
             "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
             "$Nodes\n6\n30 0 0 0\n10 1 0 0\n50 0 1 0\n70 5 5 5\n20 0 0 1\n40 1 1 1\n$EndNodes\n"
             "$Elements\n3\n"
             "8 4 2 1 1 30 10 50 20\n4 4 2 1 1 10 40 50 20\n2 2 2 2 2 30 10 50\n$EndElements\n"
             "$NodeData\n1\n\"phi\"\n1\n0.0\n3\n0\n1\n6\n"
             "10 0.25\n20 0.5\n30 -0.25\n40 1\n50 0.75\n70 2\n$EndNodeData\n");
  // The expected reading as a text mesh. Elements are ordered by tag, unlike the nodes: the
  // element tagged 4 stands second in the .msh file but first here, as 1 5 2 4, and the one tagged
  // 8 follows. The triangle tagged 2 is left out.
  write_file(text,
             "THARNWICK_MESH_ASCII 1\nDIM 3\nNODES 6\n0 0 0 -0.25\n1 0 0 0.25\n0 1 0 0.75\n"
             "5 5 5 2\n0 0 1 0.5\n1 1 1 1\nELEMENTS 2\n3 1 5 2 4\n3 0 1 2 4\nEND\n");
  const ToolRun from_msh = run_tool(msh + " -o -");
  const ToolRun from_text = run_tool(text + " -o -");
  ASSERT_EQ(from_msh.status, 0) << from_msh.err;
  ASSERT_EQ(from_text.status, 0) << from_text.err;
  // Six distances, so the unused node tagged 70 at (5, 5, 5) has one as well. The two outputs are
  // then compared as text, number for number.
  EXPECT_EQ(parse_lines(from_msh.out).size(), 6u);
  EXPECT_EQ(from_msh.out, from_text.out);
  EXPECT_NE(from_msh.err.find("3-D, 6 nodes, 2 elements"), std::string::npos) << from_msh.err;
  EXPECT_NE(from_msh.err.find("skipped 1 lower-dimensional elements: 1 of dimension 2"),
            std::string::npos) << from_msh.err;
}

TEST(ReinitToolInput, BadInputIsOneLineWithItsStatus) {
  // Small, as only its messages matter: n = 2 gives 3 * 3 * 3 = 27 nodes, the number that the
  // message about a short phi file quotes.
  const FormMesh form = structured_form_mesh(3, false, 2);
  const std::string nodes = std::to_string(form.mesh.node_phi.size());
  const std::string vtu = temp_path("good.vtu"), msh = temp_path("good.msh"),
                    text = temp_path("good.txt");
  write_vtk_form(form, false, "phi", VtkForm::vtu, vtu);
  // The view is deliberately not called "phi". A run without --array looks for "phi", and the
  // refusal lists the name that is there.
  write_gmsh_form(form, false, "levelset", 4.1, false, msh);
  write_file(text, text_mesh(form.mesh, true));
  const std::string short_phi = temp_path("short_phi.txt"), bad_phi = temp_path("bad_phi.txt");
  write_file(short_phi, "1\n2\n");
  write_file(bad_phi, "1\n2\nabc\n");
  const std::string long_phi = temp_path("long_phi.txt"), nul_phi = temp_path("nul_phi.txt");
  write_file(long_phi, std::string(3000, 'x') + "\n");
  // The array's size and not a plain string is used, because building a std::string from the
  // pointer alone would stop at the NUL. Subtracting 1 leaves out only the literal's own
  // terminator.
  static const char kLineWithNul[] = "1\n2\0garbage\n3\n";
  write_file(nul_phi, std::string(kLineWithNul, sizeof kLineWithNul - 1));

  const std::string msh_head = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
  const std::string four_nodes = "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n$EndNodes\n";
  const struct {
    const char* name;
    std::string content;  // written to a file of that name; empty: none
    // Used by the rows without a name, where it is the whole command line up to -o. A named row
    // runs on the path of its own file instead.
    std::string options;
    // In these rows 2 is a wrong use of the options, 3 a mesh file that is not taken and 4 a level
    // set that is missing or does not fit.
    int status;
    std::string message;
    bool hint;  // a second line says what the tool accepts
  } rows[] = {
      {"header.txt", "hello 1\n", "", 3, "unsupported mesh file header", true},
      {"version.msh", "$MeshFormat\n4.0 0 8\n$EndMeshFormat\n", "", 3,
       "Gmsh file version 4.0 is not read", true},
      {"cut.msh", msh_head + "$Nodes\n4\n1 0 0 0\n2 1 0", "", 3,
       "$Nodes section, line 7: expected node 2 of 4 (tag x y z), found \"2 1 0\" cut by the end "
       "of the file", false},
      {"twice.msh", msh_head + "$Nodes\n2\n2 0 0 0\n2 1 0 0\n$EndNodes\n", "", 3,
       "node tag 2 appears twice", false},
      {"quadratic.msh",
       msh_head + "$Nodes\n10\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 .5 0 0\n6 .5 .5 0\n"
                  "7 0 .5 0\n8 0 0 .5\n9 0 .5 .5\n10 .5 0 .5\n$EndNodes\n$Elements\n2\n"
                  "3 2 2 1 1 1 2 3\n5 11 2 1 1 1 2 3 4 5 6 7 8 9 10\n$EndElements\n",
       "", 3,
       "element 5 is a Tetrahedron 10 (Gmsh element type 11), which the library does not take; "
       "it takes linear triangles",
       false},
      // A second-order prism, named from the tool's table of Gmsh's types:
      // Gmsh 4.8's SDK mismatches new[] and delete when asked about it.
      {"prism18.msh",
       msh_head + "$Nodes\n18\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 0 1\n6 0 1 1\n"
                  "7 .5 0 0\n8 0 .5 0\n9 0 0 .5\n10 .5 .5 0\n11 1 0 .5\n12 0 1 .5\n"
                  "13 .5 0 1\n14 0 .5 1\n15 .5 .5 1\n16 .5 0 .5\n17 0 .5 .5\n18 .5 .5 .5\n"
                  "$EndNodes\n$Elements\n1\n"
                  "7 13 2 1 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n$EndElements\n",
       "", 3,
       "element 7 is a Prism 18 (Gmsh element type 13), which the library does not take; "
       "it takes linear triangles",
       false},
      {"missing_node.msh", msh_head + four_nodes + "$Elements\n1\n1 4 2 1 1 1 2 3 99\n$EndElements\n",
       "", 3, "99", false},  // Gmsh's own message names the node
      {"lines.msh", msh_head + four_nodes + "$Elements\n1\n1 1 2 1 1 1 2\n$EndElements\n", "", 3,
       "the mesh holds no 2-D or 3-D elements", false},
      {"broken.vtu", "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\"><Unstr", "", 3,
       "", false},
      {"polydata.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 0 double\n",
       "", 3, "", false},
      {"", "", msh, 4, "no node-data view \"phi\" (views: \"levelset\"); name one with --array", false},
      {"", "", vtu + " --array bogus", 4,
       "no point array \"bogus\" (point arrays: \"phi\", \"velocity\")", false},
      {"", "", vtu + " --array velocity", 4,
       "point array \"velocity\" has 3 components; the level set takes 1", false},
      {"", "", msh + " --phi-file " + short_phi, 4,
       "phi file " + short_phi + " holds 2 values, the mesh has " + nodes + " nodes", false},
      {"", "", vtu + " --phi-file " + bad_phi, 4,
       "phi file " + bad_phi + ", line 3: expected one number, got 'abc'", false},
      // A line without end, or a device that never ends one, stops at the
      // bound; a long bad line is quoted in part.
      {"", "", vtu + " --phi-file /dev/zero", 4,
       "phi file /dev/zero, line 1: longer than 4096 bytes; each line holds one number", false},
      {"", "", vtu + " --phi-file " + long_phi, 4,
       "phi file " + long_phi + ", line 1: expected one number, got '" + std::string(64, 'x') +
           "...'",
       false},
      {"", "", vtu + " --phi-file " + nul_phi, 4,
       "phi file " + nul_phi + ", line 2: expected one number, got '2?garbage'", false},
      {"", "", text + " --phi-file " + temp_path("no_such_phi.txt"), 4, "failed to open phi file",
       false},
      {"", "", text + " --array phi", 2, "--array names an array of a .vtu, .vtk or .msh file",
       false},
  };
  const std::string output = temp_path("never.txt");
  for (const auto& row : rows) {
    // Nameless rows are told apart in a failure by their options. The names are empty strings and
    // not null, so reading the first character is allowed.
    SCOPED_TRACE(row.name[0] ? row.name : row.options.c_str());
    std::string arguments = row.options;
    if (row.name[0]) {
      arguments = temp_path(row.name);
      write_file(arguments, row.content);
    }
    const ToolRun run = run_tool(arguments + " -o " + output);
    EXPECT_EQ(run.status, row.status) << run.err;
    // An empty message is found in any text. For broken.vtu and polydata.vtk, whose wording is
    // VTK's, only the status and the shape of the output are checked.
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(file_exists(output));
    // Wrong options are followed by the usage text, so the check for one line does not apply to
    // them.
    if (row.status == 2) {
      EXPECT_NE(run.err.find("usage:"), std::string::npos);
      continue;
    }
    ASSERT_EQ(line_count(run.err), row.hint ? 2u : 1u) << run.err;
    // Searching backwards from position 0 can match only there, so this tests the prefix without
    // scanning the rest of the text. The 18 used further down is the length of that same prefix.
    EXPECT_EQ(run.err.rfind("tharnwick-reinit: ", 0), 0u) << run.err;
    if (row.hint) {
      const std::size_t second = run.err.find('\n') + 1;
      EXPECT_EQ(run.err.compare(second, 18, "tharnwick-reinit: "), 0) << run.err;
      // Two rows have a hint, and the first letter tells them apart: header.txt expects the list
      // of accepted files, version.msh the accepted Gmsh versions. The search starts at the second
      // line, so the first cannot satisfy it.
      EXPECT_NE(run.err.find(row.name[0] == 'h' ? "accepted mesh files: the text format"
                                                : "Gmsh .msh files of version 2.2 and 4.1",
                             second),
                std::string::npos)
          << run.err;
    }
  }
}

// Runs chain: a .vtu output of a .vtu input carries the input's arrays on.
TEST(ReinitToolInput, VtuOfAVtuKeepsTheInputsArrays) {
  // With n = 3 the coordinates are thirds, which no short decimal holds, so the chain has to keep
  // doubles whole for the last comparison to be exact.
  const FormMesh form = structured_form_mesh(3, false, 3);
  const std::string input = temp_path("in.vtu"), output = temp_path("out.vtu");
  write_vtk_form(form, true, "phi", VtkForm::vtu, input);
  const ToolRun run = run_tool(input + " -o " + output);
  ASSERT_EQ(run.status, 0) << run.err;
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName(output.c_str());
  reader->Update();
  vtkUnstructuredGrid* grid = reader->GetOutput();
  // The boundary cells are skipped for the distances but stay in the output: 36 triangles, 6
  // segments and 4 points beside 27 * 6 = 162 tetrahedra make 208 cells.
  EXPECT_EQ(grid->GetNumberOfCells(),
            static_cast<vtkIdType>(form.boundary.size() + form.mesh.element_types.size()));
  vtkPointData* arrays = grid->GetPointData();
  ASSERT_TRUE(arrays->GetArray("phi") && arrays->GetArray("velocity") && arrays->GetArray("distance"));
  EXPECT_EQ(arrays->GetArray("velocity")->GetNumberOfComponents(), 3);
  const std::vector<double> expected = library_distances(form.mesh, 0.0, 0.0, false);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(arrays->GetArray("distance")->GetTuple1(static_cast<vtkIdType>(i)), expected[i]);
  }
}

// A .vtu cell type the library cannot take is named with its cell number.
TEST(ReinitToolInput, VtkCellTypeOutsideTheLibraryIsNamed) {
  vtkNew<vtkPoints> points;
  // The first eight points are the corners of the unit cube and the last two lie at z = 2. Ten
  // points are what the quadratic cell needs; its shape is of no account, since the cell is
  // refused by its type.
  for (int i = 0; i < 10; ++i) points->InsertNextPoint(i % 2, i / 2 % 2, i / 4);
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  // The good tetrahedron comes first so that the refused cell has number 1. This shows that the
  // message counts cells from 0, as VTK does.
  const vtkIdType tetra[4] = {0, 1, 2, 4}, quadratic[10] = {0, 1, 2, 4, 3, 5, 6, 7, 8, 9};
  grid->InsertNextCell(VTK_TETRA, 4, tetra);
  grid->InsertNextCell(VTK_QUADRATIC_TETRA, 10, quadratic);
  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  // Values from -4.5 to 4.5 change sign and are never 0, so the level set itself gives no reason
  // for a refusal.
  for (int i = 0; i < 10; ++i) phi->InsertNextValue(i - 4.5);
  grid->GetPointData()->AddArray(phi);
  const std::string path = temp_path("quadratic.vtu");
  vtkNew<vtkXMLUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(path.c_str());
  ASSERT_EQ(writer->Write(), 1);
  const ToolRun run = run_tool(path);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("cell 1 is a vtkQuadraticTetra (VTK cell type 24), which the library "
                         "does not take; it takes linear triangles and quadrilaterals (2-D), "
                         "tetrahedra, wedges, pyramids and hexahedra (3-D)\n"),
            std::string::npos) << run.err;
  EXPECT_EQ(line_count(run.err), 1u) << run.err;
}

// ---- legacy .vtk files read whole or refused -----------------------------------

// The mesh as a VTK grid whose arrays take each layout of VTK's legacy
// writer: cell SCALARS ("region"), point VECTORS with component names and so
// a METADATA block ("velocity"), and a FIELD of a string array ("tag") and
// the level set ("phi"), which ends the file.
vtkSmartPointer<vtkUnstructuredGrid> legacy_form_grid(const tharnwick::LevelsetMeshData& mesh) {
  const vtkIdType nodes = static_cast<vtkIdType>(mesh.node_phi.size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) points->SetPoint(i, &mesh.node_coords[3 * i]);
  // Returned by smart pointer, so the grid outlives this function. The vtkNew arrays below are
  // released at the end of it, but the grid holds its own references to them.
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  std::vector<vtkIdType> ids;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    ids.assign(mesh.element_connectivity.begin() + mesh.element_offsets[e],
               mesh.element_connectivity.begin() + mesh.element_offsets[e + 1]);
    grid->InsertNextCell(tharnwick::vtk_cell_type_of_element_type(mesh.element_types[e]),
                         static_cast<vtkIdType>(ids.size()), ids.data());
  }
  vtkNew<vtkIntArray> region;
  region->SetName("region");
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) region->InsertNextValue(c % 5);
  // Made the active scalars, and not just added, because the legacy writer gives only the active
  // attributes sections of their own, such as SCALARS and VECTORS. Arrays that are merely added go
  // into a FIELD.
  grid->GetCellData()->SetScalars(region);
  vtkNew<vtkFloatArray> velocity;
  velocity->SetName("velocity");
  velocity->SetNumberOfComponents(3);
  // Component 1 stays without a name, so the writer has to deal with a partly named array. Naming
  // any component is what makes it write the METADATA block.
  velocity->SetComponentName(0, "u");
  velocity->SetComponentName(2, "w");
  for (vtkIdType i = 0; i < 3 * nodes; ++i) {
    velocity->InsertNextValue(0.25f * static_cast<float>(i % 7));
  }
  grid->GetPointData()->SetVectors(velocity);
  vtkNew<vtkStringArray> tag;
  tag->SetName("tag");
  // Strings of different lengths that follow the sign of the level set. A later test looks for an
  // "out" standing on its own line and edits it, so both the words and the presence of nodes
  // outside matter.
  for (vtkIdType i = 0; i < nodes; ++i) tag->InsertNextValue(mesh.node_phi[i] < 0 ? "in" : "out");
  grid->GetPointData()->AddArray(tag);
  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  for (vtkIdType i = 0; i < nodes; ++i) phi->InsertNextValue(mesh.node_phi[i]);
  // Added after the string array, so it is the last thing in the file. The test that cuts off two
  // bytes relies on that to land in this array.
  grid->GetPointData()->AddArray(phi);
  return grid;
}

void write_legacy_vtk(vtkUnstructuredGrid* grid, int version, bool binary,
                      const std::string& path) {
  // The version is set explicitly because it decides how the cells are laid out. Without the call
  // to SetFileTypeToBinary the writer stays with ASCII.
  vtkNew<vtkUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(path.c_str());
  writer->SetFileVersion(version);
  if (binary) writer->SetFileTypeToBinary();
  ASSERT_EQ(writer->Write(), 1);
}

struct LegacyForm {
  const char* name;
  int version;  // 51: cells as offsets and connectivity; 42: as counts and points
  bool binary;
};
const LegacyForm kLegacyForms[] = {
    {"ascii 5.1", 51, false},
    {"binary 5.1", 51, true},
    {"ascii 4.2", 42, false},
    {"binary 4.2", 42, true},
};

// A file cut inside any section, or inside its last value, is refused with
// the section's name; the whole file gives the library's distances bit for
// bit.
TEST(ReinitToolInput, LegacyVtkCutShortIsRefusedNamingTheArray) {
  const FormMesh form = structured_form_mesh(3, false, 4);
  const vtkSmartPointer<vtkUnstructuredGrid> grid = legacy_form_grid(form.mesh);
  const std::vector<double> expected = library_distances(form.mesh, 0.0, 0.0, false);
  // Each section's header as it starts its line, in file order, and how the
  // message names the section.
  const struct {
    // The first two words of an array inside a FIELD are its name and its number of components,
    // which is why "tag 1 " and "phi 1 " serve as headers there.
    const char* header;
    const char* name;
  } sections[] = {
      {"POINTS ", "points"},
      {"CELLS ", "cells"},
      {"CELL_TYPES ", "cell types"},
      {"SCALARS region ", "cell-data array \"region\""},
      {"VECTORS velocity ", "point-data array \"velocity\""},
      {"tag 1 ", "point-data array \"tag\""},
      {"phi 1 ", "point-data array \"phi\""},
  };
  const std::string whole_path = temp_path("whole.vtk"), cut_path = temp_path("cut.vtk");
  const std::string distances = temp_path("distances.txt"), output = temp_path("never.txt");
  for (const LegacyForm& legacy : kLegacyForms) {
    SCOPED_TRACE(legacy.name);
    write_legacy_vtk(grid, legacy.version, legacy.binary, whole_path);
    // The whole file has to pass first. The refusals below then come from the cut and not from the
    // layout of the file.
    const ToolRun intact = run_tool(whole_path + " -o " + distances);
    ASSERT_EQ(intact.status, 0) << intact.err;
    const std::vector<double> written = parse_lines(read_file(distances));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));

    // (bytes kept, the section's name): the middle of each section's data,
    // from the end of its header line to the next header; and two bytes
    // short of the end, inside the level set's last value.
    const std::string whole = read_file(whole_path);
    std::vector<std::size_t> starts;
    for (const auto& section : sections) {
      // Each search starts from the section before, so the headers must follow the order of the
      // table. The match begins at the line end in front of the header, and at + 1 is the header's
      // own first byte.
      const std::size_t at =
          whole.find(std::string("\n") + section.header, starts.empty() ? 0 : starts.back());
      ASSERT_NE(at, std::string::npos) << section.header;
      starts.push_back(at + 1);
    }
    std::vector<std::pair<std::size_t, std::string>> cuts;
    for (std::size_t s = 0; s < starts.size(); ++s) {
      // Data starts after the header's line and runs to the next header or the end of the file.
      // For data at 100 and the next header at 300 the cut keeps 200 bytes. The assertion below
      // wants more than 8 bytes of data, so that the middle lies well inside.
      const std::size_t data = whole.find('\n', starts[s]) + 1;
      const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : whole.size();
      ASSERT_LT(data + 8, end) << sections[s].header;
      cuts.emplace_back((data + end) / 2, sections[s].name);
    }
    cuts.emplace_back(whole.size() - 2, "point-data array \"phi\"");
    for (const auto& [kept, name] : cuts) {
      SCOPED_TRACE(name + ", cut at byte " + std::to_string(kept));
      // Cut by bytes, whatever the file's kind, so in an ASCII file a number may be split and
      // leave a shorter one that still reads. The tool has to notice the missing rest all the
      // same.
      write_file(cut_path, whole.substr(0, kept));
      const ToolRun run = run_tool(cut_path + " -o " + output);
      EXPECT_EQ(run.status, 3) << run.err;
      // The message must start with the tool's name, the path and the section. Naming a later
      // section, or a general failure of the reader, does not pass.
      EXPECT_EQ(run.err.rfind("tharnwick-reinit: " + cut_path + ": " + name, 0), 0u) << run.err;
      EXPECT_NE(run.err.find(" cut short"), std::string::npos) << run.err;
      EXPECT_EQ(line_count(run.err), 1u) << run.err;
      EXPECT_FALSE(file_exists(output));
    }
  }
}

// What VTK's legacy reader reports is refused with its words, and what it
// reads past without a word (a value it cannot read, counts that do not
// agree) with the tool's.
TEST(ReinitToolInput, LegacyVtkThatVtkMisreadsIsRefused) {
  const FormMesh form = structured_form_mesh(3, false, 4);
  const std::string whole_path = temp_path("whole.vtk");
  write_legacy_vtk(legacy_form_grid(form.mesh), 51, false, whole_path);
  const std::string whole = read_file(whole_path);
  const std::string nodes = std::to_string(form.mesh.node_phi.size());
  const std::string phi_header = "\nphi 1 " + nodes + " double\n";
  // A missing header is caught by the next line: npos plus the header's size wraps round to one
  // less than that size, which is not greater than it.
  const std::size_t first_phi = whole.find(phi_header) + phi_header.size();
  ASSERT_GT(first_phi, phi_header.size());
  // Works on a copy, so each row differs from the intact file in one place and the defects do not
  // add up.
  auto replaced = [&](std::size_t at, std::size_t length, const std::string& text) {
    return std::string(whole).replace(at, length, text);
  };
  // Replaces the first occurrence. It returns a value, so it cannot use ASSERT; when the text is
  // not found it records the failure and hands back the intact file, which the tool then accepts,
  // failing the row again.
  auto with = [&](const std::string& from, const std::string& to) {
    const std::size_t at = whole.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? whole : replaced(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string content;
    std::string message;
  } rows[] = {
      {"a level set value VTK cannot read",
       replaced(first_phi, whole.find_first_of(" \n", first_phi) - first_phi, "nan"),
       "point-data array \"phi\": value 1 of " + nodes + " is \"nan\", not a number"},
      // VTK's reader hands both arrays to the cell array, which refuses them.
      {"connectivity of another type than its offsets",
       with("\nCONNECTIVITY vtktypeint64\n", "\nCONNECTIVITY int\n"),
       "Offsets and Connectivity arrays must have the same type."},
      {"point data of another count than the points",
       with("\nPOINT_DATA " + nodes + "\n", "\nPOINT_DATA 7\n"),
       "POINT_DATA 7 does not match the grid's " + nodes + " points"},
      {"a point array shorter than the points", with(phi_header, "\nphi 1 7 double\n"),
       "point-data array \"phi\" has 7 tuples, the grid " + nodes + " points"},
      {"a section VTK does not know", with("\nCELL_TYPES ", "\nCELL_KINDS "),
       "unrecognized keyword \"CELL_KINDS\" after the cells"},
      // VTK's reader would write past the end of its buffer.
      {"a short string with a %", with("\nout\n", "\no%\n"),
       "point-data array \"tag\": \"o%\" has a '%' that VTK's reader would decode past its end"},
  };
  const std::string path = temp_path("defect.vtk"), output = temp_path("never.txt");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(path, row.content);
    const ToolRun run = run_tool(path + " -o " + output);
    EXPECT_EQ(run.status, 3) << run.err;
    // The whole of the error output is compared, so further lines of VTK's own, or a second
    // message, fail the row.
    EXPECT_EQ(run.err, "tharnwick-reinit: " + path + ": " + row.message + "\n");
    EXPECT_FALSE(file_exists(output));
  }
}

// ---- Gmsh's elements in VTK's corner order ------------------------------------

// Whether every face of the cell, as VTK defines its faces, has its normal
// (the right-hand rule on its corners) pointing out of the cell: VTK's
// orientation of a 3-D cell.
bool faces_point_outwards(vtkUnstructuredGrid* grid, vtkIdType cell_id) {
  // The sign of each face's normal against the direction from the cell's centre to the face's
  // centre decides. That holds for convex cells, as the wedges, hexahedra, pyramids and tetrahedra
  // tested here are.
  vtkNew<vtkGenericCell> cell;
  grid->GetCell(cell_id, cell);
  // The mean of the corners, which lies inside a convex cell. It need not be the centre of mass.
  double centre[3] = {0, 0, 0};
  const vtkIdType corners = cell->GetNumberOfPoints();
  for (vtkIdType k = 0; k < corners; ++k) {
    double p[3];
    cell->GetPoints()->GetPoint(k, p);
    for (int d = 0; d < 3; ++d) centre[d] += p[d] / corners;
  }
  for (int f = 0; f < cell->GetNumberOfFaces(); ++f) {
    // The pointer belongs to the cell, which may reuse the object for the next face. All that is
    // needed from a face is therefore read before the next call.
    vtkCell* face = cell->GetFace(f);
    const vtkIdType face_corners = face->GetNumberOfPoints();
    double normal[3] = {0, 0, 0}, face_centre[3] = {0, 0, 0};
    for (vtkIdType k = 0; k < face_corners; ++k) {
      double p[3], q[3];
      face->GetPoints()->GetPoint(k, p);
      // The remainder joins the last corner to the first, closing the outline. Leaving that edge
      // out would spoil the sum.
      face->GetPoints()->GetPoint((k + 1) % face_corners, q);
      // Summed over the edges this gives a normal twice as long as the face's area. For the unit
      // square (0,0), (1,0), (1,1), (0,1) only the edge from (1,1) to (0,1) adds to z, with 1 * 2
      // = 2, so the normal points along +z. It also works for four corners that are not quite in
      // one plane.
      normal[0] += (p[1] - q[1]) * (p[2] + q[2]);  // Newell's normal
      normal[1] += (p[2] - q[2]) * (p[0] + q[0]);
      normal[2] += (p[0] - q[0]) * (p[1] + q[1]);
      for (int d = 0; d < 3; ++d) face_centre[d] += p[d] / face_corners;
    }
    double outwards = 0;
    for (int d = 0; d < 3; ++d) outwards += normal[d] * (face_centre[d] - centre[d]);
    // Written as a negation so that a flat face, whose product is 0, and a NaN are refused too.
    if (!(outwards > 0)) return false;
  }
  return true;
}

// A box of wedges in VTK's orientation, two a cube: base triangles whose
// normal points down, away from the top triangle.
FormMesh wedge_form_mesh(int n) {
  // Only the elements are replaced, and the offsets start again at their leading 0. The boundary
  // is dropped as well, so every element in a file made from this form is a wedge.
  FormMesh form = structured_form_mesh(3, false, n);  // its nodes and level set
  tharnwick::LevelsetMeshData& mesh = form.mesh;
  form.boundary.clear();
  mesh.element_types.clear();
  mesh.element_connectivity.clear();
  mesh.element_offsets.assign(1, 0);
  // Must number the nodes as structured_form_mesh does, whose coordinates and level set are kept.
  auto node = [&](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int c[8] = {node(i, j, k),
                          node(i + 1, j, k),
                          node(i + 1, j + 1, k),
                          node(i, j + 1, k),
                          node(i, j, k + 1),
                          node(i + 1, j, k + 1),
                          node(i + 1, j + 1, k + 1),
                          node(i, j + 1, k + 1)};
        // The first wedge has the base 0, 2, 1, clockwise seen from above, which makes its normal
        // point down; corners 4, 6, 5 stand over them in the same order. structured_form_mesh
        // lists its wedges the other way round. With n = 4 there are 64 * 2 = 128 wedges.
        for (const auto& wedge : {std::array<int, 6>{c[0], c[2], c[1], c[4], c[6], c[5]},
                                  std::array<int, 6>{c[0], c[3], c[2], c[4], c[7], c[6]}}) {
          mesh.element_types.push_back(THARNWICK_WEDGE);
          mesh.element_connectivity.insert(mesh.element_connectivity.end(), wedge.begin(),
                                           wedge.end());
          mesh.element_offsets.push_back(static_cast<int>(mesh.element_connectivity.size()));
        }
      }
    }
  }
  return form;
}

vtkSmartPointer<vtkUnstructuredGrid> read_vtu(const std::string& path) {
  // The reader goes away at the end of this function. The returned smart pointer takes its
  // reference to the output before that, so the grid stays.
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  return reader->GetOutput();
}

// One mesh, one answer: a .msh file of prisms (in Gmsh's order) gives the
// distances of the same mesh with its wedges in VTK's order, bit for bit,
// and its wedges come out in VTK's orientation.
TEST(ReinitToolInput, GmshPrismsGiveTheDistancesOfVtkWedges) {
  const FormMesh form = wedge_form_mesh(4);
  const std::string text = temp_path("wedges.txt"), distances = temp_path("distances.txt");
  write_file(text, text_mesh(form.mesh, true));
  ASSERT_EQ(run_tool(text + " -o " + distances).status, 0);
  const std::vector<double> expected = parse_lines(read_file(distances));
  // Ties the text form to the library before the .msh files are compared with it, as the first
  // test does.
  ASSERT_EQ(expected, library_distances(form.mesh, 0.0, 0.0, false));
  // VTK contours a mirrored wedge otherwise, so the order shows in the distances.
  tharnwick::LevelsetMeshData mirrored = form.mesh;
  // The factor 6 replaces the offsets because all elements are wedges. Reading from the unchanged
  // form.mesh lets the corners be swapped without a temporary.
  for (std::size_t e = 0; e < mirrored.element_types.size(); ++e) {
    for (int k = 0; k < 6; ++k) {
      mirrored.element_connectivity[6 * e + k] =
          form.mesh.element_connectivity[6 * e + kGmshPrismOfWedge[k]];
    }
  }
  // This shows the test can fail: if a mirrored wedge gave the same distances, the comparisons
  // below would pass even for a reader that left Gmsh's order as it is.
  EXPECT_NE(library_distances(mirrored, 0.0, 0.0, false), expected);

  const struct {
    double version;
    bool binary;
  } files[] = {{2.2, false}, {2.2, true}, {4.1, false}, {4.1, true}};
  const std::string msh = temp_path("prisms.msh"), vtu = temp_path("prisms.vtu");
  for (const auto& file : files) {
    SCOPED_TRACE(std::to_string(file.version) + (file.binary ? " binary" : " ascii"));
    write_gmsh_form(form, false, "phi", file.version, file.binary, msh);
    const ToolRun run = run_tool(msh + " -o " + distances);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> written = parse_lines(read_file(distances));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));

    // A second run on the same file, this time to a .vtu, as the list of distances says nothing
    // about the cells themselves. Here the corner order is looked at directly.
    ASSERT_EQ(run_tool(msh + " -o " + vtu).status, 0);
    const vtkSmartPointer<vtkUnstructuredGrid> grid = read_vtu(vtu);
    ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(form.mesh.element_types.size()));
    for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
      ASSERT_EQ(grid->GetCellType(c), VTK_WEDGE);
      ASSERT_TRUE(faces_point_outwards(grid, c)) << "wedge " << c;
    }
  }
}

// The same .msh file converted by meshio (which turns Gmsh's prisms into
// VTK's wedges) gives the same distances through a .vtu file.
TEST(ReinitToolInput, GmshPrismsConvertedByMeshioGiveTheSameDistances) {
  // The system's interpreter by its full path, so that another python3 found first on the PATH
  // does not decide whether meshio is there.
  const std::string python = "/usr/bin/python3";
  // The import fails with a non-zero status when the module or the interpreter is missing. The
  // test is then skipped and does not count as failed.
  if (std::system((python + " -c 'import meshio' > /dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "Debian's python3-meshio is not installed";
  }
  const FormMesh form = wedge_form_mesh(4);
  const std::string msh = temp_path("prisms.msh"), vtu = temp_path("prisms.vtu");
  const std::string from_msh = temp_path("from_msh.txt"), from_vtu = temp_path("from_vtu.txt");
  for (const double version : {2.2, 4.1}) {
    SCOPED_TRACE(version);
    // Binary, and with the tags 1 to n, the numbering that write_gmsh_form offers for readers that
    // take no other.
    write_gmsh_form(form, false, "phi", version, true, msh, true);
    // The converter's output is kept in a file, so that a failed conversion can show it in the
    // assertion's message.
    const std::string said = temp_path("meshio.txt");
    // With -c Python puts the arguments that follow from sys.argv[1] on: the .msh file to read,
    // then the .vtu file to write.
    const std::string convert = python +
                                " -c 'import meshio, sys; meshio.write(sys.argv[2], "
                                "meshio.read(sys.argv[1]))' " +
                                msh + " " + vtu + " > " + said + " 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert << "\n" << read_file(said);
    const ToolRun msh_run = run_tool(msh + " -o " + from_msh);
    const ToolRun vtu_run = run_tool(vtu + " -o " + from_vtu);
    ASSERT_EQ(msh_run.status, 0) << msh_run.err;
    ASSERT_EQ(vtu_run.status, 0) << vtu_run.err;
    const std::vector<double> a = parse_lines(read_file(from_msh)),
                              b = parse_lines(read_file(from_vtu));
    // The size is held against the mesh and not only between the two runs, as two empty results
    // would be equal. The comparison also needs the converter to keep the nodes in order.
    ASSERT_EQ(a.size(), form.mesh.node_phi.size());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
  }
}

// Each linear element of Gmsh's, its corners where Gmsh's reference element
// has them, comes out as the VTK cell of the same orientation: a 3-D cell
// with every face pointing out, a 2-D one going round anticlockwise about +z
// as the reference element does.
TEST(ReinitToolInput, GmshElementsKeepTheirOrientationAsVtkCells) {
  const struct {
    int gmsh_type;
    int vtk_type;
  } rows[] = {{2, VTK_TRIANGLE},   {3, VTK_QUAD},  {4, VTK_TETRA},
              {5, VTK_HEXAHEDRON}, {6, VTK_WEDGE}, {7, VTK_PYRAMID}};
  const std::string msh = temp_path("element.msh"), vtu = temp_path("element.vtu");
  for (const auto& row : rows) {
    SCOPED_TRACE("Gmsh element type " + std::to_string(row.gmsh_type));
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    std::string name;
    int dimension = 0, order = 0, corners = 0, primary = 0;
    std::vector<double> local;
    // Gmsh itself supplies the corners, so the test does not rest on a hand-written table of them.
    // They come with as many coordinates a corner as the element has dimensions.
    gmsh::model::mesh::getElementProperties(row.gmsh_type, name, dimension, order, corners, local,
                                            primary);
    // The reference element's corners (dimension coordinates each), and a
    // level set that crosses it.
    std::vector<double> coords(3 * corners, 0.0), phi(corners);
    std::vector<std::size_t> tags(corners);
    for (int k = 0; k < corners; ++k) {
      for (int d = 0; d < dimension; ++d) coords[3 * k + d] = local[dimension * k + d];
      // The weights 1, 2 and 4 make a slanted plane. Taking off the mean gives values of both
      // signs: the triangle (0,0), (1,0), (0,1) has 0, 1, 2, and after the mean of 1 is subtracted
      // -1, 0, 1.
      phi[k] = coords[3 * k] + 2 * coords[3 * k + 1] + 4 * coords[3 * k + 2];
      tags[k] = static_cast<std::size_t>(k + 1);
    }
    const double mean = std::accumulate(phi.begin(), phi.end(), 0.0) / corners;
    for (double& value : phi) value -= mean;
    gmsh::model::add("element");
    const int entity = gmsh::model::addDiscreteEntity(dimension);
    gmsh::model::mesh::addNodes(dimension, entity, tags, coords);
    gmsh::model::mesh::addElementsByType(entity, row.gmsh_type, {1}, tags);
    gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
    // The mesh is written first and the view appended after it, with SaveMesh off so that the
    // element is not in the file twice.
    gmsh::write(msh);
    const int view = gmsh::view::add("phi");
    gmsh::view::addHomogeneousModelData(view, 0, "element", "NodeData", tags, phi);
    gmsh::option::setNumber("PostProcessing.SaveMesh", 0);
    gmsh::view::write(view, msh, true);
    gmsh::finalize();

    const ToolRun run = run_tool(msh + " -o " + vtu);
    ASSERT_EQ(run.status, 0) << run.err;
    const vtkSmartPointer<vtkUnstructuredGrid> grid = read_vtu(vtu);
    // One element has to come out as one cell, neither split nor doubled; the checks below look at
    // cell 0 only.
    ASSERT_EQ(grid->GetNumberOfCells(), 1);
    EXPECT_EQ(grid->GetCellType(0), row.vtk_type);
    if (dimension == 3) {
      EXPECT_TRUE(faces_point_outwards(grid, 0));
    } else {
      // The shoelace sum over the cell's corners in their own order, positive when they go round
      // anticlockwise. The reference triangle gives 1, twice its area of a half; the corners in
      // reverse would give -1.
      double area_z = 0;  // twice the signed area in the xy-plane
      for (vtkIdType k = 0; k < corners; ++k) {
        double p[3], q[3];
        grid->GetPoint(grid->GetCell(0)->GetPointId(k), p);
        grid->GetPoint(grid->GetCell(0)->GetPointId((k + 1) % corners), q);
        area_z += p[0] * q[1] - q[0] * p[1];
      }
      EXPECT_GT(area_z, 0);
    }
  }
}

// ---- Gmsh files read by the tool's own parser -----------------------------------

// A $NodeData section for nodes tagged 1 to n (write_gmsh_form with dense
// tags), ASCII or binary (each value a 4-byte tag and its doubles).
std::string node_data_section(const std::string& name, int step, double time, int components,
                              const std::vector<double>& values, bool binary) {
  // The values lie node by node, all components of one together, so 375 values of 3 components are
  // 125 nodes.
  const std::size_t nodes = values.size() / static_cast<std::size_t>(components);
  char number[64];
  std::snprintf(number, sizeof number, "%.17g", time);
  // The head is text in both kinds: one string (the name), one number (the time), then three
  // integers, which are the step, the number of components and the number of nodes.
  std::string text = "$NodeData\n1\n\"" + name + "\"\n1\n" + number + "\n3\n" +
                     std::to_string(step) + "\n" + std::to_string(components) + "\n" +
                     std::to_string(nodes) + "\n";
  for (std::size_t i = 0; i < nodes; ++i) {
    if (binary) {
      // Node i has the tag i + 1, so this fits only files written with dense tags. Tag and doubles
      // are appended one after the other in the machine's byte order, with no padding between them
      // as a struct would have.
      const int tag = static_cast<int>(i + 1);
      text.append(reinterpret_cast<const char*>(&tag), sizeof tag);
      text.append(reinterpret_cast<const char*>(&values[i * components]),
                  sizeof(double) * static_cast<std::size_t>(components));
    } else {
      text += std::to_string(i + 1);
      for (int k = 0; k < components; ++k) {
        std::snprintf(number, sizeof number, " %.17g", values[i * components + k]);
        text += number;
      }
      text += "\n";
    }
  }
  // Binary values end without a line end, so one is added to put the closing keyword on its own
  // line. The ASCII lines already have theirs.
  return text + (binary ? "\n" : "") + "$EndNodeData\n";
}

vtkSmartPointer<vtkUnstructuredGrid> read_vtk_output(const std::string& path) {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  // Only the ending decides: .vtu goes to the XML reader and any other path to the legacy one. The
  // size is checked first so that the subtraction cannot wrap on a short path.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vtu") == 0) {
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    grid = reader->GetOutput();
  } else {
    vtkNew<vtkUnstructuredGridReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    grid = reader->GetOutput();
  }
  return grid;
}

std::vector<double> point_array_values(vtkUnstructuredGrid* grid, const char* name) {
  std::vector<double> values;
  vtkDataArray* array = grid->GetPointData()->GetArray(name);
  // A missing array gives an empty vector and not a crash, so a comparison with expected values
  // fails in the ordinary way. Two missing arrays would compare equal, which a caller has to rule
  // out by size.
  if (!array) return values;
  for (vtkIdType i = 0; i < array->GetNumberOfTuples(); ++i) {
    // Tuple by tuple, the layout that node_data_section takes, so a vector array can be compared
    // directly with the values it was made from.
    for (int k = 0; k < array->GetNumberOfComponents(); ++k) values.push_back(array->GetComponent(i, k));
  }
  return values;
}

// A mesh file cut anywhere is refused with one line naming the section,
// where in it (a line of an ASCII part, a byte of a binary one), what was
// expected and what was found; a few cuts of a small file give exact lines.
TEST(ReinitToolInput, GmshFileCutShortNamesWhatWasFoundWhere) {
  const std::string head = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
  const std::string nodes = "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n$EndNodes\n";
  const std::string elements = "$Elements\n2\n1 4 2 1 1 1 2 3 4\n2 2 2 1 1 1 2 3\n$EndElements\n";
  const std::string data = "$NodeData\n1\n\"phi\"\n1\n0\n3\n0\n1\n4\n1 -1\n2 1\n3 1\n4 1\n$EndNodeData\n";
  const struct {
    std::string content;
    std::string message;
  } rows[] = {
      {head + nodes + "$Elements\n2\n1 4 2 1 1 1 2 3 4\n2 2 2 1",
       "$Elements section, line 14: expected element 2 of 2 (tag type tag-count tags nodes), found "
       "\"2 2 2 1\" cut by the end of the file"},
      {head + nodes + "$Elements\n2\n1 4 2 1 1 1 2 3 4\n",
       "$Elements section, line 14: expected element 2 of 2 (tag type tag-count tags nodes), found "
       "the end of the file"},
      {head + nodes + "$Elements\n2\n1 4 2 1 1 1 2 3 4\n2 2 2 1 1 1 2 3\n",
       "$Elements section, line 15: expected $EndElements, found the end of the file"},
      {head + nodes + "$Elements\n1\n1 4 2 1 1 1 2 3 4 5\n$EndElements\n",
       "$Elements section, line 13: expected element 1 of 1 (tag type tag-count tags nodes), found "
       "\"1 4 2 1 1 1 2 3 4 5\""},
      {head + nodes + elements + "$NodeData\n1\n\"phi\"\n1\n0\n3\n0\n1\n4\n1 -1\n2 1\n",
       "$NodeData section, line 27: expected value 3 of 4 (node tag and 1 numbers), found the end "
       "of the file"},
      {head + nodes + elements + "$NodeData\n1\n\"phi\"\n1\n0\n3\n0\n1\n4\n1 -1\n2 1\n3 1.5e\n",
       "$NodeData section, line 27: expected value 3 of 4 (node tag and 1 numbers), found \"3 1.5e\""},
      {head + nodes + elements + "$NodeData\n1\n\"phi\"\n1\n0\n3\n0\n1\n4\n",
       "$NodeData section, line 25: expected value 1 of 4 (node tag and 1 numbers), found the end "
       "of the file"},
      {head + "$Nodes\n4\n1 0 0 0\n" + std::string(70000, '7'),
       "$Nodes section, line 7: expected node 2 of 4 (tag x y z), found a line longer than 65536 "
       "bytes"},
      {head + "$Nodes\n4\n1 0 0 0\n2 \x01\xff 0 0\n",
       "$Nodes section, line 7: expected node 2 of 4 (tag x y z), found \"2 ?? 0 0\""},
      {head + "$PhysicalNames\n1\n3 1 \"body\"\n",
       "$PhysicalNames section cut short: no $EndPhysicalNames line before the end of the file"},
      {head + nodes + "$Elements\n1\n1 4 2 1 1 1 2 3 4\n$EndElements\n" + "junk\n",
       "line 15: expected a section such as $Nodes, found \"junk\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const std::string path = temp_path("cut.msh");
    write_file(path, row.content);
    const ToolRun run = run_tool(path + " -o -");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tharnwick-reinit: " + path + ": " + row.message + "\n");
  }
  // The whole file reads.
  const std::string whole = temp_path("whole.msh");
  // The pieces put together without a cut must read, so the refusals above come from what each row
  // changes.
  write_file(whole, head + nodes + elements + data);
  const ToolRun run = run_tool(whole + " -o -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("skipped 1 lower-dimensional elements: 1 of dimension 2"),
            std::string::npos) << run.err;

  // Every cut of a file written by Gmsh, of each version and kind, is one
  // bounded line of that form, never a crash nor a success.
  const FormMesh form = structured_form_mesh(3, true, 2);
  // Every message a cut may lead to. A cut between two sections leaves a file that is well formed
  // but lacks something, hence the forms about missing elements, nodes or views beside those that
  // name a place.
  const std::regex line_form(
      "tharnwick-reinit: [^:]+: (\\$(MeshFormat|Nodes|Elements|NodeData) section, (line|byte) "
      "[0-9]+: expected .+, found .+|\\$[A-Za-z]+ section cut short: no \\$End[A-Za-z]+ line "
      "before the end of the file|the mesh holds no 2-D or 3-D elements|no \\$Nodes section|"
      "no node-data view \"phi\" \\(the file has no views\\); name one with --array or give "
      "--phi-file)\n");
  for (const double version : {2.2, 4.1}) {
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (binary ? " binary" : " ascii"));
      const std::string full = temp_path("full.msh"), cut = temp_path("cut.msh");
      write_gmsh_form(form, true, "phi", version, binary, full);
      const std::string bytes = read_file(full);
      ASSERT_EQ(run_tool(full + " -o -").status, 0);
      // A step of a seventeenth of the file keeps the number of runs about the same for every
      // kind; the 1 keeps the loop moving if the file were tiny.
      const std::size_t step = std::max<std::size_t>(1, bytes.size() / 17);
      // From the end of $MeshFormat, which tells the kind and version.
      const std::size_t first = bytes.find("$EndMeshFormat\n") + 15;
      // The bound leaves at least two bytes off. Dropping only the last one would take no more
      // than the line end after the closing keyword.
      for (std::size_t size = first; size + 1 < bytes.size(); size += step) {
        write_file(cut, bytes.substr(0, size));
        const ToolRun cut_run = run_tool(cut + " -o -");
        ASSERT_EQ(cut_run.status, 3) << size << ": " << cut_run.err;
        EXPECT_TRUE(std::regex_match(cut_run.err, line_form)) << size << " of " << bytes.size()
                                                               << ": " << cut_run.err;
        // The message quotes what was found, and in a binary file that could be long. Beyond the
        // path it may take 300 bytes.
        EXPECT_LE(cut_run.err.size(), 300u + cut.size());
      }
    }
  }
}

// Several time steps of a view are refused unless --step picks one, which
// the summary then names; --step applies to .msh files alone.
TEST(ReinitToolInput, GmshViewOfSeveralStepsNeedsStep) {
  const FormMesh form = structured_form_mesh(2, true, 8);
  const std::vector<double>& phi = form.mesh.node_phi;
  std::vector<double> later(phi);
  // A shift of the whole level set moves its contour, so the two steps have different distances.
  // The ASSERT_NE below makes sure of it, or picking the wrong step would go unseen.
  for (double& value : later) value += 0.0625;
  tharnwick::LevelsetMeshData later_mesh = form.mesh;
  later_mesh.node_phi = later;
  const std::vector<double> at_zero = library_distances(form.mesh, 0.0, 0.0, false);
  const std::vector<double> at_one = library_distances(later_mesh, 0.0, 0.0, false);
  ASSERT_NE(at_zero, at_one);
  const std::string vtu = temp_path("steps.vtu"), out = temp_path("steps.txt");
  write_vtk_form(form, false, "phi", VtkForm::vtu, vtu);
  for (const double version : {2.2, 4.1}) {
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (binary ? " binary" : " ascii"));
      const std::string msh = temp_path("steps.msh");
      // Written without a view but with the tags 1 to n, which node_data_section expects. The file
      // is then read back, extended by both steps and written again under the same name.
      write_gmsh_form(form, false, nullptr, version, binary, msh, true);
      write_file(msh, read_file(msh) + node_data_section("phi", 0, 0.0, 1, phi, binary) +
                          node_data_section("phi", 1, 0.5, 1, later, binary));
      // No step is named, so the tool has to refuse and list both with their times. It must not
      // quietly take the first.
      ToolRun run = run_tool(msh + " -o " + out);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.err, "tharnwick-reinit: " + msh +
                             ": view \"phi\" has 2 time steps (0 at time 0, 1 at time 0.5); pick "
                             "one with --step N\n");
      for (const int step : {0, 1}) {
        run = run_tool(msh + " --step " + std::to_string(step) + " -o " + out);
        ASSERT_EQ(run.status, 0) << run.err;
        // Each step is compared with the library's distances for that step's values, so exchanged
        // steps would fail.
        EXPECT_EQ(parse_lines(read_file(out)), step == 0 ? at_zero : at_one);
        const std::string note = step == 0 ? "level set: view \"phi\" at time step 0 (time 0) of 2\n"
                                           : "level set: view \"phi\" at time step 1 (time 0.5) of 2\n";
        EXPECT_EQ(run.err.substr(run.err.size() - note.size()), note) << run.err;
        // The three lines of the summary and the note about the step. The form was written without
        // its boundary, so no line about skipped elements is added.
        EXPECT_EQ(line_count(run.err), 4u) << run.err;
      }
      run = run_tool(msh + " --step 7 -o " + out);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.err, "tharnwick-reinit: " + msh +
                             ": view \"phi\" has no time step 7 (steps: 0 at time 0, 1 at time "
                             "0.5)\n");
    }
  }
  // Refused as a wrong use of the option, with status 2, although the .vtu file itself is good.
  // The text after the first line is the usage.
  ToolRun run = run_tool(vtu + " --step 1 -o " + out);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("tharnwick-reinit: " + vtu +
                              ": --step picks a time step of a .msh file's node-data views\n",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("usage:"), std::string::npos);
  // A sign, a word and a fraction. The input is a .vtu file again, yet the message is about the
  // number, so the value is checked before the kind of file.
  for (const char* bad : {"-1", "x", "1.5"}) {
    run = run_tool(vtu + " --step " + bad + " -o " + out);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(std::string("tharnwick-reinit: --step takes a time step number from 0, "
                                        "not '") + bad + "'\n",
                            0),
              0u)
        << run.err;
  }
}

// A .msh file's views go to a .vtu or .vtk output under their own names:
// with --array the level set is the view named, and "phi" stays the file's
// "phi"; --extend reads views as it reads point arrays of a .vtu file.
TEST(ReinitToolInput, GmshViewsKeepTheirNamesAndExtend) {
  const FormMesh form = structured_form_mesh(3, false, 4);
  const std::size_t nodes = form.mesh.node_phi.size();
  std::vector<double> levelset(nodes), phi(nodes), speed(nodes), velocity(3 * nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    const double* p = &form.mesh.node_coords[3 * i];
    levelset[i] = form.mesh.node_phi[i];
    // A plane at x = 0.40625, where the level set is a sphere. Were the tool to take the view
    // called "phi" in spite of --array, the distances would differ from the expected ones.
    phi[i] = p[0] - 0.40625;  // the file's own "phi", another level set
    speed[i] = 1.0 + p[1];
    // The vector (x, 2y, 3z): each component differs from the others, so exchanged components or a
    // wrong stride show.
    for (int k = 0; k < 3; ++k) velocity[3 * i + k] = p[k] * (k + 1);
  }
  const std::vector<double> expected = library_distances(form.mesh, 0.0, 0.0, false);
  const std::string msh = temp_path("views.msh");
  // No view from Gmsh's SDK; the four sections appended next are made by hand. Their nodes are
  // tagged 1 to n, which the dense tags given here match.
  write_gmsh_form(form, true, nullptr, 4.1, true, msh, true);
  write_file(msh, read_file(msh) + node_data_section("phi", 0, 0.0, 1, phi, true) +
                      node_data_section("levelset", 0, 0.0, 1, levelset, true) +
                      node_data_section("speed", 0, 0.0, 1, speed, true) +
                      node_data_section("velocity", 0, 0.0, 3, velocity, true));
  // The same through a .vtu input with the same arrays, for --extend.
  const std::string vtu = temp_path("views.vtu");
  {
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    for (std::size_t i = 0; i < nodes; ++i) points->InsertNextPoint(&form.mesh.node_coords[3 * i]);
    vtkNew<vtkUnstructuredGrid> grid;
    grid->SetPoints(points);
    for (std::size_t e = 0; e < form.mesh.element_types.size(); ++e) {
      std::vector<vtkIdType> ids(form.mesh.element_connectivity.begin() + form.mesh.element_offsets[e],
                                 form.mesh.element_connectivity.begin() + form.mesh.element_offsets[e + 1]);
      // The cell type is fixed because this form consists of tetrahedra alone.
      grid->InsertNextCell(VTK_TETRA, static_cast<vtkIdType>(ids.size()), ids.data());
    }
    for (const auto& [name, values, components] :
         {std::tuple<const char*, const std::vector<double>*, int>{"levelset", &levelset, 1},
          {"speed", &speed, 1}, {"velocity", &velocity, 3}}) {
      vtkNew<vtkDoubleArray> array;
      array->SetName(name);
      array->SetNumberOfComponents(components);
      for (double value : *values) array->InsertNextValue(value);
      grid->GetPointData()->AddArray(array);
    }
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetInputData(grid);
    writer->SetFileName(vtu.c_str());
    ASSERT_EQ(writer->Write(), 1);
  }
  for (const char* extension : {".vtu", ".vtk"}) {
    SCOPED_TRACE(extension);
    const std::string out = temp_path(std::string("views") + extension);
    ToolRun run = run_tool(msh + " --array levelset -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    vtkSmartPointer<vtkUnstructuredGrid> grid = read_vtk_output(out);
    EXPECT_EQ(point_array_values(grid, "phi"), phi);
    EXPECT_EQ(point_array_values(grid, "levelset"), levelset);
    EXPECT_EQ(point_array_values(grid, "speed"), speed);
    EXPECT_EQ(point_array_values(grid, "velocity"), velocity);
    EXPECT_EQ(grid->GetPointData()->GetArray("velocity")->GetNumberOfComponents(), 3);
    EXPECT_EQ(point_array_values(grid, "distance"), expected);
    // Four views and the distances. A fifth copy of the level set under another name would show up
    // in this count.
    EXPECT_EQ(grid->GetPointData()->GetNumberOfArrays(), 5);

    run = run_tool(msh + " --array levelset --closest-points --extend speed,velocity -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    grid = read_vtk_output(out);
    const std::string from_vtu = temp_path(std::string("from_vtu") + extension);
    // The same options on the .vtu input give the reference, so the views of a .msh file are held
    // to the treatment that point arrays get.
    ASSERT_EQ(run_tool(vtu + " --array levelset --closest-points --extend speed,velocity -o " +
                       from_vtu).status, 0);
    vtkSmartPointer<vtkUnstructuredGrid> reference = read_vtk_output(from_vtu);
    for (const char* name : {"speed_extended", "velocity_extended", "closest_point", "distance"}) {
      SCOPED_TRACE(name);
      const std::vector<double> values = point_array_values(grid, name);
      // One value a node for the scalars, three for vectors and points, so 125 or 375. Without
      // this check an array missing from both outputs would pass as equal.
      EXPECT_EQ(values.size(), (std::string(name) == "distance" ? 1 : std::string(name) == "speed_extended" ? 1 : 3) * nodes);
      EXPECT_EQ(values, point_array_values(reference, name));
    }
  }
  ToolRun run = run_tool(msh + " --array levelset --closest-points --extend bogus -o " +
                         temp_path("never.vtu"));
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "tharnwick-reinit: " + msh + ": no node-data view \"bogus\" to extend\n");

  // With --phi-file, the level set goes out as "phi" only where no view
  // has that name.
  const std::string phi_file = temp_path("phi.txt"), plain = temp_path("plain.msh"),
                    out = temp_path("plain.vtu");
  write_file(phi_file, phi_lines(levelset));
  // This file has no view called "phi", so the name is free for the level set from --phi-file. The
  // next run uses the file that does have one.
  write_gmsh_form(form, false, nullptr, 2.2, false, plain, true);
  write_file(plain, read_file(plain) + node_data_section("speed", 0, 0.0, 1, speed, false));
  ASSERT_EQ(run_tool(plain + " --phi-file " + phi_file + " -o " + out).status, 0);
  vtkSmartPointer<vtkUnstructuredGrid> grid = read_vtk_output(out);
  EXPECT_EQ(point_array_values(grid, "phi"), levelset);
  EXPECT_EQ(point_array_values(grid, "speed"), speed);
  ASSERT_EQ(run_tool(msh + " --phi-file " + phi_file + " -o " + out).status, 0);
  grid = read_vtk_output(out);
  // Here "phi" still holds the file's plane while the distances come from the --phi-file values.
  // The level set used is therefore not the array called "phi" in this output.
  EXPECT_EQ(point_array_values(grid, "phi"), phi);
  EXPECT_EQ(point_array_values(grid, "distance"), expected);
}

}  // namespace
