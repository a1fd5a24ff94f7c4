// tharnwick-distance: the distance from the nodes or cell centres of a mesh
// to its walls (Gmsh physical groups) or to a surface file (STL, OBJ, PLY,
// VTK), unsigned or signed, written as tharnwick-reinit writes its results.
// Uses only the library's public interface.
#include "gmsh_leak_check.h"

#include <tharnwick/tharnwick.h>
#include <tharnwick/tharnwick_surface.h>

#include "mesh_input.h"
#include "result_writers.h"
#include "surface_input.h"

#if THARNWICK_WITH_VTK
#include <vtkLogger.h>
#include <vtkObject.h>
#include <vtkOutputWindow.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one distance computation from the command line: the arguments are parsed into an Options,
// the mesh is read, then the surface, and one library call fills flat arrays that are written out
// if an output was named. A failing stage prints its reason to stderr and ends the program with
// its own status, so later stages may rely on the earlier ones. The surface is read after the mesh
// because it needs the mesh's dimension, and for walls the mesh itself. One clock variable is
// restarted for each timed stage.
enum ExitStatus {
  kExitSuccess = 0,
  kExitWriteFailed = 1,
  kExitUsage = 2,
  kExitBadMeshFile = 3,
  kExitBadSurface = 4,
  kExitComputationBase = 10,  // + the library's result code
};

// Goes to stderr after a problem with the arguments, and to stdout ahead of kHelp for --help, so
// kHelp need not repeat the synopsis.
const char kUsage[] =
    "usage: tharnwick-distance MESH (--walls NAME[,NAME...] | --surface FILE)\n"
    "                          [--signed pseudonormal|winding] [--at nodes|cells]\n"
    "                          [--max-distance D] [--closest-points] [--threads N]\n"
    "                          [-o OUTPUT]\n";

// The defaults and exit statuses told here are kept by hand: they must follow the initial values
// in Options and the numbers in ExitStatus.
const char kHelp[] =
    "The distance from every node (or cell centre) of MESH to a surface, and writes\n"
    "it as tharnwick-reinit writes its results.\n"
    "\n"
    "  --walls NAMES     the surface: the Gmsh physical groups NAMES (comma-separated)\n"
    "                    of a .msh MESH: a group of faces (one dimension below the\n"
    "                    mesh) as it is, a group of volume elements by the boundary\n"
    "                    of its region; the result is also written as \"wall_distance\"\n"
    "  --surface FILE    the surface: an STL, OBJ, PLY, .vtp or polydata .vtk file, by\n"
    "                    its extension (a build without VTK reads none)\n"
    "  --signed METHOD   negative inside: \"pseudonormal\" (closed, consistently\n"
    "                    oriented surfaces) or \"winding\" (the winding number: open\n"
    "                    surfaces, duplicated or flipped faces); default unsigned\n"
    "  --at WHERE        \"nodes\" (default) or \"cells\" (their centres: the mean of\n"
    "                    their nodes; written as text only)\n"
    "  --max-distance D  clamp to [-D, D]; 0 (default) clamps nothing\n"
    "  --closest-points  also write \"closest_point\", \"nearest_face\" and \"face_normal\"\n"
    "  --threads N       0 (default) = all hardware threads\n"
    "  -o OUTPUT         .vtu, .vtk (the mesh with the point arrays \"distance\", and\n"
    "                    \"phi\" = the distance for a mesh without a level set) or .txt\n"
    "                    or - (one value per line); without -o only the summary\n"
    "\n"
    "Exit status: 0 success, 1 output not written, 2 usage, 3 unreadable mesh,\n"
    "4 unreadable surface or walls, 11 to 15 the library's result code plus 10.\n";

// The initial values are the defaults of options not given. After a successful parse mesh_file is
// set and exactly one of walls and surface_file is non-empty.
struct Options {
  std::string mesh_file;
  std::vector<std::string> walls;
  std::string surface_file;
  int sign = THARNWICK_SIGN_NONE;
  bool at_cells = false;
  double max_distance = 0.0;
  bool closest_points = false;
  int threads = 0;
  std::string output;
  // Means something only when output is non-empty; it is then set from the output's name once all
  // arguments are read.
  tharnwick::OutputFormat output_format = tharnwick::OutputFormat::text;
};

// Splits at commas and appends to names, so a second --walls adds to the first. An empty name
// fails, as in "a,,b", "a," or an empty text; the names before it have then already been appended.
bool parse_names(const std::string& text, std::vector<std::string>* names) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For "in,out" the first pass takes 2 characters from 0 and the next starts at 3. With no
    // comma left, the length computed from npos is still far longer than the text, and substr cuts
    // it at the end.
    const std::string name = text.substr(start, comma - start);
    if (name.empty()) return false;
    names->push_back(name);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Returns the exit status, so that parse_arguments can report a problem and leave in one
// statement.
int usage(const char* problem) {
  std::fprintf(stderr, "tharnwick-distance: %s\n%s", problem, kUsage);
  return kExitUsage;
}

// Returns -1 when the program should go on, otherwise the status to exit with at once: 0 after
// --help, 2 after a problem. Checks that involve several options wait until the loop has ended, so
// the order of the arguments doesn't matter.
int parse_arguments(int argc, char** argv, Options* options) {
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    // Steps k onto the option's value, so the loop doesn't see it again as an argument. The next
    // word is taken even if it begins with '-', which lets "-o -" work; null means the command
    // line has ended.
    auto value = [&]() -> const char* { return k + 1 < argc ? argv[++k] : nullptr; };
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return kExitSuccess;
    } else if (argument == "--walls") {
      const char* text = value();
      if (!text || !parse_names(text, &options->walls)) return usage("--walls takes NAME[,NAME...]");
    } else if (argument == "--surface") {
      const char* text = value();
      if (!text) return usage("--surface takes a file");
      options->surface_file = text;
    } else if (argument == "--signed") {
      const char* text = value();
      // The null test must come first, since strcmp needs a string.
      if (text && std::strcmp(text, "pseudonormal") == 0) {
        options->sign = THARNWICK_SIGN_PSEUDONORMAL;
      } else if (text && std::strcmp(text, "winding") == 0) {
        options->sign = THARNWICK_SIGN_WINDING_NUMBER;
      } else {
        return usage("--signed takes pseudonormal or winding");
      }
    } else if (argument == "--at") {
      const char* text = value();
      if (!text || (std::strcmp(text, "nodes") != 0 && std::strcmp(text, "cells") != 0)) {
        return usage("--at takes nodes or cells");
      }
      options->at_cells = std::strcmp(text, "cells") == 0;
    } else if (argument == "--max-distance") {
      const char* text = value();
      char* end = nullptr;
      if (text) options->max_distance = std::strtod(text, &end);
      // The whole word must be a number: end == text catches a word with no number at all, and a
      // character left at end catches one such as "0.5x".
      if (!text || end == text || *end != '\0') return usage("--max-distance takes a number");
    } else if (argument == "--threads") {
      const char* text = value();
      char* end = nullptr;
      // A number too large for long comes back as the largest long, which the upper limit then
      // rejects, so the later cast to int loses nothing.
      const long threads = text ? std::strtol(text, &end, 10) : -1;
      if (!text || end == text || *end != '\0' || threads < 0 || threads > 4096) {
        return usage("--threads takes a count from 0 to 4096");
      }
      options->threads = static_cast<int>(threads);
    } else if (argument == "--closest-points") {
      options->closest_points = true;
    } else if (argument == "-o") {
      const char* text = value();
      if (!text) return usage("-o takes an output name");
      options->output = text;
    } else if (!argument.empty() && argument[0] == '-' && argument != "-") {
      return usage(("unknown option " + argument).c_str());
    } else if (options->mesh_file.empty()) {
      options->mesh_file = argument;
    } else {
      return usage("more than one mesh file");
    }
  }
  if (options->mesh_file.empty()) return usage("no mesh file");
  // Equal means both were given or neither was; either is refused.
  if (options->walls.empty() == options->surface_file.empty()) {
    return usage("give either --walls or --surface");
  }
  if (!options->output.empty()) {
    if (!tharnwick::output_format_of(options->output, &options->output_format)) {
      return usage(("the output name must end in " + std::string(tharnwick::kAcceptedOutputNames)).c_str());
    }
    if (!tharnwick::writes_format(options->output_format)) {
      return usage("this build writes text only (.txt or -)");
    }
    // Cell results have one value per element, while the mesh formats are written with arrays on
    // the nodes.
    if (options->at_cells && options->output_format != tharnwick::OutputFormat::text) {
      return usage("--at cells writes text only (.txt or -)");
    }
  }
  // No exit status is negative, so this can't be mistaken for one.
  return -1;
}

// The steady clock never runs backwards, so a change of the system time can't give a negative
// duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
#if THARNWICK_WITH_VTK
  // Silences VTK's own warnings and log, leaving stderr to this program's messages.
  vtkObject::GlobalWarningDisplayOff();
  vtkOutputWindow::GetInstance()->SetDisplayModeToNever();
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
#endif
  Options options;
  const int parsed = parse_arguments(argc, argv, &options);
  if (parsed >= 0) return parsed;

  auto start = std::chrono::steady_clock::now();
  tharnwick::MeshInputOptions input_options;
  // Only the geometry is needed to compute distances, so a mesh without a level set is accepted;
  // node_phi is filled in before writing if need be.
  input_options.level_set_optional = true;
  tharnwick::MeshInput input;
  tharnwick::MeshInputError input_error;
  if (!tharnwick::read_mesh_input(options.mesh_file, input_options, &input, &input_error)) {
    std::fprintf(stderr, "tharnwick-distance: %s: %s\n", options.mesh_file.c_str(),
                 input_error.message.c_str());
    return kExitBadMeshFile;
  }
  // A reference, not a copy: the level set filled in below is stored in input.mesh.
  tharnwick::LevelsetMeshData& mesh = input.mesh;
  tharnwick::SurfaceFaces surface;
  std::string problem;
  const bool walls = !options.walls.empty();
  // The format is known only after reading, so this misuse of --walls is found here rather than in
  // parse_arguments, yet ends with the same usage status.
  if (walls && input.format.compare(0, 3, "msh") != 0) {
    std::fprintf(stderr, "tharnwick-distance: %s: --walls takes the physical groups of a Gmsh "
                 ".msh mesh; this one is %s\n", options.mesh_file.c_str(), input.format.c_str());
    return kExitUsage;
  }
  const bool read = walls ? tharnwick::read_wall_groups(options.mesh_file, options.walls, mesh,
                                                        &surface, &problem)
                          : tharnwick::read_surface_file(options.surface_file, mesh.dimension,
                                                         &surface, &problem);
  if (!read) {
    std::fprintf(stderr, "tharnwick-distance: %s: %s\n",
                 (walls ? options.mesh_file : options.surface_file).c_str(), problem.c_str());
    return kExitBadSurface;
  }
  const double read_seconds = seconds_since(start);

  // The points: the nodes, or the cells' centres.
  std::vector<double> centres;
  const double* points = mesh.node_coords.data();
  std::size_t point_count = mesh.node_coords.size() / 3;
  if (options.at_cells) {
    point_count = mesh.element_types.size();
    centres.assign(3 * point_count, 0.0);
    for (std::size_t e = 0; e < point_count; ++e) {
      // Element e owns the connectivity entries from offsets[e] up to offsets[e + 1], so the
      // offsets hold one entry more than there are elements.
      const int first = mesh.element_offsets[e], count = mesh.element_offsets[e + 1] - first;
      for (int k = 0; k < count; ++k) {
        const double* x = &mesh.node_coords[3 * static_cast<std::size_t>(mesh.element_connectivity[first + k])];
        // Each node adds its share of the mean: x values 0, 3 and 6 add 0, 1 and 2, giving 3. The
        // sums rely on the zeros set by assign.
        for (int d = 0; d < 3; ++d) centres[3 * e + d] += x[d] / count;
      }
    }
    points = centres.data();
  }
  std::vector<double> distance(point_count), closest, normals;
  std::vector<int> nearest;
  // Starts as an empty string, so the failure message below can print it even if nothing was
  // written into it.
  char message[512] = "";
  tharnwick_surface_options call_options;
  // Must come before the fields are set, as it gives the struct its defaults.
  tharnwick_surface_options_init(&call_options);
  call_options.thread_count = options.threads;
  call_options.sign = options.sign;
  call_options.message = message;
  call_options.message_size = sizeof message;
  // The arrays get their full size before their addresses are taken; resizing them between here
  // and the call would leave the options with dangling pointers. Without --closest-points they
  // stay empty and the fields keep their defaults.
  if (options.closest_points) {
    closest.resize(3 * point_count);
    normals.resize(3 * point_count);
    nearest.resize(point_count);
    call_options.closest_points = closest.data();
    call_options.face_normals = normals.data();
    call_options.nearest_faces = nearest.data();
  }
  // Restarted after the centres are computed, so their time counts neither as reading nor as
  // computing.
  start = std::chrono::steady_clock::now();
  const int result = tharnwick_distance_to_surface(
      mesh.dimension, static_cast<int>(point_count), points,
      static_cast<int>(surface.vertices.size() / 3), surface.vertices.data(),
      surface.face_count(), surface.offsets.data(), surface.connectivity.data(),
      options.max_distance, distance.data(), &call_options);
  const double compute_seconds = seconds_since(start);
  if (result != THARNWICK_SUCCESS) {
    std::fprintf(stderr, "tharnwick-distance: %s: %s: %s\n", options.mesh_file.c_str(),
                 tharnwick_result_string(result), message);
    // Moves the library's codes clear of the tool's own: a result of 3 exits with 13.
    return kExitComputationBase + result;
  }

  double write_seconds = 0.0;
  if (!options.output.empty()) {
    std::vector<tharnwick::PointArray> extra;
    if (walls) extra.push_back({"wall_distance", 1, distance});
    if (options.closest_points) {
      extra.push_back({"closest_point", 3, closest});
      // The output arrays hold doubles, which represent every int face index exactly.
      extra.push_back({"nearest_face", 1, std::vector<double>(nearest.begin(), nearest.end())});
      extra.push_back({"face_normal", 3, normals});
    }
    // The writers' level set: a mesh without one gets the distance.
    if (mesh.node_phi.size() != mesh.node_coords.size() / 3 && !options.at_cells) {
      mesh.node_phi = distance;
    }
    start = std::chrono::steady_clock::now();
    std::string reason;
    if (!tharnwick::write_result_file(options.output, options.output_format, mesh, distance,
                                      input.source_grid, &reason, extra)) {
      std::fprintf(stderr, "tharnwick-distance: failed to write %s: %s\n",
                   options.output.c_str(), reason.c_str());
      return kExitWriteFailed;
    }
    write_seconds = seconds_since(start);
  }
  // These are iterators; with no points both equal end(), so the summary tests point_count before
  // reading through them.
  const auto [lowest, highest] = std::minmax_element(distance.begin(), distance.end());
  // The summary goes to stderr, which keeps it apart from results sent to stdout. Without -o the
  // write time is printed as 0.
  std::fprintf(stderr,
               "%s: %d-D, %zu %s, %d faces of %s\n"
               "distance from %.6g to %.6g%s\n"
               "read %.3f s, compute %.3f s, write %.3f s\n",
               options.mesh_file.c_str(), mesh.dimension, point_count,
               options.at_cells ? "cell centres" : "nodes", surface.face_count(),
               walls ? "walls" : options.surface_file.c_str(),
               point_count ? *lowest : 0.0, point_count ? *highest : 0.0,
               options.max_distance > 0 ? " (clamped)" : "", read_seconds, compute_seconds,
               write_seconds);
  return kExitSuccess;
}
