// tharnwick-reinit: reads a mesh file, replaces its level set by the signed
// distance to the iso-line or iso-surface, and writes the result as a VTK
// unstructured grid (.vtu XML or .vtk legacy) or as one distance per line.
// Uses only the library's public interface; VTK serves the VTK formats alone,
// and a build without VTK reads and writes the text and Gmsh formats only.
#include "gmsh_leak_check.h"

#include <tharnwick/tharnwick.h>

#include "mesh_input.h"
#include "output_file.h"
#include "progress_display.h"
#include "reinit/element_types.h"
#include "result_writers.h"

#if THARNWICK_WITH_VTK
#include <vtkDataArray.h>
#include <vtkLogger.h>
#include <vtkObject.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkUnstructuredGrid.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Exit statuses, one per class of failure.
enum ExitStatus {
  kExitSuccess = 0,
  kExitWriteFailed = 1,
  kExitUsage = 2,
  kExitBadMeshFile = 3,
  // Also the status when --extend names an array or view that the input does not hold.
  kExitNoPhiValues = 4,
  // 10 + the entry point's result code (11 to 16).
  kExitComputationBase = 10,
  // Ctrl-C during the computation: the fast function cancelled by the
  // tool's progress callback, or the reference function stopped at once.
  kExitInterrupted = kExitComputationBase + THARNWICK_CANCELLED,
};

// Goes to standard error after the message of a usage mistake, and to standard output before
// kHelp. It is passed as an argument or to fputs, not as a format string, and brings its own final
// line feed.
const char kUsage[] =
    "usage: tharnwick-reinit MESH_FILE [--iso V] [--max-distance M] [--threads N]\n"
    "                        [--reference] [--array NAME] [--step N]\n"
    "                        [--phi-file FILE] [--closest-points]\n"
    "                        [--extend NAME[,NAME...]] [-o OUTPUT]\n"
    "                        [--format vtu|vtk|text] [--keep-interface] [--keep-volume]\n"
    "                        [--quiet]\n";

// Repeats by hand the limits, defaults, option conflicts and exit statuses that parse_arguments,
// check_output and ExitStatus put into effect, so a change there needs one here.
const char kHelp[] =
    "Replaces the level set of a mesh file by its signed distance to the iso-line\n"
    "(2-D) or iso-surface (3-D) at the iso value, and writes the result.\n"
    "\n"
    "  --iso V           iso value, a finite number (default 0)\n"
    "  --max-distance M  clamp every distance to [-M, M], M finite; 0 (default)\n"
    "                    clamps nothing\n"
    "  --threads N       threads of the computation; 0 (default) = all hardware threads\n"
    "  --reference       run the reference function (serial, VTK's contour filter and\n"
    "                    cell locator) instead of the fast one; --exact-serial is its\n"
    "                    old name\n"
    "  --array NAME      the level set of a .vtu, .vtk or .msh input: the point array\n"
    "                    or node-data view NAME (default \"phi\")\n"
    "  --step N          the time step N of a .msh input's node-data views (the step\n"
    "                    number in the file); a view of several steps needs it\n"
    "  --phi-file FILE   the level set from FILE instead: one value per line, one line\n"
    "                    per node, in the mesh file's node order\n"
    "  --closest-points  also write each node's nearest point of the iso-line or\n"
    "                    iso-surface, the point array \"closest_point\" (NaN for a node\n"
    "                    at --max-distance or farther)\n"
    "  --extend NAMES    also write the point arrays NAMES (comma-separated, each\n"
    "                    once) of a .vtu or .vtk input, or node-data views of a\n"
    "                    .msh input, at each node's nearest interface point, as the\n"
    "                    point arrays \"NAME_extended\" (a node at --max-distance or\n"
    "                    farther keeps its own values). Needs a .vtu or .vtk output\n"
    "                    and the fast function, as --closest-points does;\n"
    "                    the two go together or alone\n"
    "  -o OUTPUT         the format follows the extension, in any case:\n"
    "                    OUTPUT.vtu  VTK XML unstructured grid (raw binary), with the\n"
    "                                point arrays \"phi\" and \"distance\" (a .vtu, .vtk\n"
    "                                or .msh input's own arrays or views instead of\n"
    "                                \"phi\", under their own names)\n"
    "                    OUTPUT.vtk  VTK legacy unstructured grid (binary, version\n"
    "                                4.2), the same\n"
    "                    OUTPUT.txt or -  one distance per line in node order\n"
    "                    An OUTPUT without one of these extensions that is a device\n"
    "                    or FIFO (/dev/null, /dev/stdout) gets the text format.\n"
    "                    Without -o only the summary is printed.\n"
    "                    A tharnwick built without VTK writes neither .vtu nor .vtk\n"
    "                    (and reads neither, and has no reference function).\n"
    "  --format F        the output's format, vtu, vtk or text, for an OUTPUT whose\n"
    "                    name does not tell it (an extension that names another\n"
    "                    format is refused)\n"
    "  --keep-interface  the nodes of the elements the iso value crosses keep their\n"
    "                    level set (phi - iso), so the result's contour at 0 is the\n"
    "                    input's; near it the result is then not a distance\n"
    "  --keep-volume     shift every distance inside the clamp by one constant so\n"
    "                    that the volume (area in 2-D) below 0 equals the input's\n"
    "                    below the iso value; with --keep-interface, nothing is\n"
    "                    shifted (the kept contour keeps the volume). Both need the\n"
    "                    fast function\n"
    "  --quiet           no progress lines (shown only when standard error is a\n"
    "                    terminal: each stage with its fraction done or its time)\n"
    "  --help, --version\n"
    "\n"
    "MESH_FILE, told apart by its first line: the text format (\"THARNWICK_MESH_ASCII\n"
    "1\"), a VTK .vtu (XML) or .vtk (legacy) unstructured grid, or a Gmsh .msh file\n"
    "of version 2.2 or 4.1, ASCII or binary. The elements of the highest dimension\n"
    "are the mesh; lower-dimensional ones (boundary faces, edges, points) are\n"
    "skipped and counted in the summary.\n"
    "\n"
    "A summary goes to standard error. OUTPUT is replaced only when everything\n"
    "succeeded, by a complete file synced to disk that keeps the old one's\n"
    "permissions; a symbolic link is followed and stays a link; a device or FIFO is\n"
    "written in place. OUTPUT may not be the input file.\n"
    "Exit status: 0 success, 1 output not written, 2 usage, 3 unreadable\n"
    "mesh file, 4 no level set (no phi values, no such array or view, or a bad\n"
    "--phi-file) or no point array of --extend, 11 to 15 the computation's result code\n"
    "plus 10 (11 invalid input, 12 element type, 13 iso value never reached,\n"
    "14 closest-point query failed, 15 out of memory), 16 interrupted by Ctrl-C\n"
    "during the computation (nothing written).\n";

// Filled by parse_arguments; check_output then settles output_format, and from there on main and
// its helpers only read it.
struct Options {
  std::string mesh_file;
  std::string output;  // empty: summary only
  // Final only after check_output, which takes the format from the extension, from --format, or,
  // for a device, falls back to text. Without an output nothing reads it.
  tharnwick::OutputFormat output_format = tharnwick::OutputFormat::text;
  bool format_given = false;  // --format
  double iso_value = 0.0;
  double max_distance = 0.0;
  // Reaches the fast function alone; the reference function has no such argument.
  int threads = 0;
  bool reference = false;  // --reference, or its old name --exact-serial
  // Holds --step as well. Whether these options suit the kind of input shows only in
  // read_mesh_input, whose misused_option failure main turns into a usage error.
  tharnwick::MeshInputOptions input;  // --array, --phi-file
  bool closest_points = false;       // --closest-points
  // None empty and none repeated once the arguments are parsed. Their order is kept through the
  // fields, the extended fields and the arrays written.
  std::vector<std::string> extended;  // --extend
  bool quiet = false;                 // --quiet
  bool keep_interface = false;        // --keep-interface
  bool keep_volume = false;           // --keep-volume
};

// "a,b,c" into its names; false for an empty name.
bool parse_names(const std::string& text, std::vector<std::string>* names) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // After the last comma find gives npos, and substr cuts the huge count npos - start down to
    // the rest of the text. An empty name comes from "a,,b", from "a," and from an empty text, and
    // all three are refused.
    const std::string name = text.substr(start, comma - start);
    if (name.empty()) return false;
    // Appended, not replaced, so a second --extend adds to the names of the first. Names found
    // ahead of an empty one stay in the vector; the caller stops then.
    names->push_back(name);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// A finite number, the whole text: "inf", "nan" and "1e999" are none.
bool parse_finite_double(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // The first test refuses a text without a number, the second one with something after it, as in
  // "1.5mm", and the third what strtod makes of an overflow, which is an infinity. The value has
  // been stored by now even when the answer is false, so callers must not go on with it.
  return end != text && *end == '\0' && std::isfinite(*value);
}

// Takes the lower-case names exactly as written, and leaves *format alone when the text is none of
// them. format_name is the way back, for messages.
bool parse_format(const std::string& text, tharnwick::OutputFormat* format) {
  if (text == "vtu") *format = tharnwick::OutputFormat::vtu;
  else if (text == "vtk") *format = tharnwick::OutputFormat::vtk;
  else if (text == "text") *format = tharnwick::OutputFormat::text;
  else return false;
  return true;
}

const char* format_name(tharnwick::OutputFormat format) {
  switch (format) {
    case tharnwick::OutputFormat::vtu: return "vtu";
    case tharnwick::OutputFormat::vtk: return "vtk";
    case tharnwick::OutputFormat::text: return "text";
  }
  // Reached only by a value outside the enumeration; without it the function could end without a
  // result.
  return "text";
}

// What a message quotes of a text the user gave: at most 64 bytes, each
// byte that does not print as '?', so that the message stays one line.
std::string quoted(const std::string& text) {
  constexpr std::size_t kQuotedBytes = 64;
  std::string shown = text.substr(0, kQuotedBytes);
  for (char& c : shown) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and count
    // as a control byte. As it is, such bytes pass unchanged, and names in UTF-8 stay readable.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  // The length of the whole text decides: 64 bytes are shown as they are, 65 become the first 64
  // and three dots.
  return text.size() > kQuotedBytes ? shown + "..." : shown;
}

// A line for standard error: control bytes (a line feed or escape in a file
// name or in what a file held) become '?', so that it stays one line.
std::string printable(std::string line) {
  // Unlike quoted, this does not shorten, so it suits a whole message. The message must come
  // without its final line feed, which would become '?' too; callers add that in the format
  // string.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

// The first name that an earlier one repeats, or null.
const std::string* first_repeated(const std::vector<std::string>& names) {
  // Compares each name with those before it, so "a,b,a" gives the third. The pointer leads into
  // names and holds only while that vector is unchanged.
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[j] == names[i]) return &names[i];
    }
  }
  return nullptr;
}

bool parse_threads(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  // A number too large for long comes back from strtol as LONG_MAX or LONG_MIN, and the range
  // refuses both, so errno need not be asked. Base 10 stops at the x of "0x10", which is then
  // refused for what follows the zero.
  if (end == text || *end != '\0' || parsed < 0 || parsed > 4096) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Returns -1 to go on, or the exit status to stop with.
int parse_arguments(int argc, char** argv, Options* options) {
  // One pass from left to right. A repeated option replaces its earlier value, except that
  // --extend adds names and a second mesh file is an error. --help and --version stop the pass
  // where they stand, so a mistake ahead of them is reported instead.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, whatever it looks like: "--iso -0.5" gets its
    // negative number and "-o -" its dash, without either being read as an option. When nothing
    // follows, the message has been printed before null comes back, so callers only return
    // kExitUsage.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tharnwick-reinit: %s needs a value\n%s", name, kUsage);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return kExitSuccess;
    } else if (arg == "--version") {
      // The loaded library's, which may be newer than the header built against.
      std::printf("tharnwick-reinit %s\n", tharnwick_version());
      return kExitSuccess;
    } else if (arg == "--iso" || arg == "--max-distance") {
      const char* text = value(arg.c_str());
      if (!text) return kExitUsage;
      // The two options share their check and message and differ only in the field they fill.
      double* target = arg == "--iso" ? &options->iso_value : &options->max_distance;
      if (!parse_finite_double(text, target)) {
        std::fprintf(stderr, "tharnwick-reinit: %s takes a finite number, not '%s'\n%s",
                     arg.c_str(), quoted(text).c_str(), kUsage);
        return kExitUsage;
      }
    } else if (arg == "--threads") {
      const char* text = value("--threads");
      if (!text) return kExitUsage;
      if (!parse_threads(text, &options->threads)) {
        std::fprintf(stderr, "tharnwick-reinit: --threads takes a whole number from 0 to 4096, "
                             "not '%s'\n%s", quoted(text).c_str(), kUsage);
        return kExitUsage;
      }
    } else if (arg == "--reference" || arg == "--exact-serial") {
      options->reference = true;
    } else if (arg == "--array" || arg == "--phi-file") {
      const char* text = value(arg.c_str());
      if (!text) return kExitUsage;
      (arg == "--array" ? options->input.array_name : options->input.phi_file) = text;
    } else if (arg == "--step") {
      const char* text = value("--step");
      if (!text) return kExitUsage;
      char* end = nullptr;
      // strtoll reports an overflow through errno alone, since the LLONG_MAX it then returns is
      // also a valid step. It does not clear errno on success, so an old ERANGE would refuse a
      // good number.
      errno = 0;
      const long long step = std::strtoll(text, &end, 10);
      if (end == text || *end != '\0' || step < 0 || errno == ERANGE) {
        std::fprintf(stderr, "tharnwick-reinit: --step takes a time step number from 0, "
                     "not '%s'\n%s", text, kUsage);
        return kExitUsage;
      }
      options->input.step = step;
    } else if (arg == "--closest-points") {
      options->closest_points = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--keep-interface") {
      options->keep_interface = true;
    } else if (arg == "--keep-volume") {
      options->keep_volume = true;
    } else if (arg == "--extend") {
      const char* text = value("--extend");
      if (!text) return kExitUsage;
      if (!parse_names(text, &options->extended)) {
        std::fprintf(stderr, "tharnwick-reinit: --extend takes point array names separated by "
                     "commas, got \"%s\"\n%s", quoted(text).c_str(), kUsage);
        return kExitUsage;
      }
      // Looks at the names of all --extend options so far, so "--extend a --extend a" is caught as
      // "--extend a,a" is.
      const std::string* twice = first_repeated(options->extended);
      if (twice) {
        // Each name gives the array NAME_extended: twice would be two arrays
        // of one name, of which a reader sees one.
        std::fprintf(stderr, "tharnwick-reinit: --extend names \"%s\" twice; each array is "
                     "extended once\n%s", quoted(*twice).c_str(), kUsage);
        return kExitUsage;
      }
    } else if (arg == "--format") {
      const char* text = value("--format");
      if (!text) return kExitUsage;
      if (!parse_format(text, &options->output_format)) {
        std::fprintf(stderr, "tharnwick-reinit: --format takes vtu, vtk or text, not '%s'\n%s",
                     quoted(text).c_str(), kUsage);
        return kExitUsage;
      }
      // Kept apart from the format because text is both the default and a possible choice, and
      // check_output has to know whether the user chose it.
      options->format_given = true;
    } else if (arg == "-o") {
      const char* text = value("-o");
      if (!text) return kExitUsage;
      options->output = text;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "tharnwick-reinit: unknown option %s\n%s", quoted(arg).c_str(),
                   kUsage);
      return kExitUsage;
    } else if (options->mesh_file.empty()) {
      // A lone "-" comes here too, because the test for options wants a second byte after the
      // dash.
      options->mesh_file = arg;
    } else {
      std::fprintf(stderr, "tharnwick-reinit: more than one mesh file given\n%s", kUsage);
      return kExitUsage;
    }
  }
  if (options->mesh_file.empty()) {
    std::fprintf(stderr, "tharnwick-reinit: no mesh file given\n%s", kUsage);
    return kExitUsage;
  }
  // Combinations are tested only after the loop, when all arguments are known, so the order in
  // which options are given does not matter.
  if (options->format_given && options->output.empty()) {
    std::fprintf(stderr, "tharnwick-reinit: --format names the format of -o OUTPUT; without -o "
                 "nothing is written\n%s", kUsage);
    return kExitUsage;
  }
  // The reference call in main has no argument for these results. Refusing the pair here keeps the
  // tool from finishing with success and leaving out what was asked for.
  if (options->reference && (options->closest_points || !options->extended.empty())) {
    std::fprintf(stderr, "tharnwick-reinit: --closest-points and --extend come from the fast "
                 "function; leave out --reference\n%s", kUsage);
    return kExitUsage;
  }
  if (options->reference && (options->keep_interface || options->keep_volume)) {
    std::fprintf(stderr, "tharnwick-reinit: --keep-interface and --keep-volume come from the "
                 "fast function; leave out --reference\n%s", kUsage);
    return kExitUsage;
  }
  // Not kExitSuccess, which is 0 and already means that --help or --version has done its work and
  // the tool should stop.
  return -1;
}

// A character or block device or a FIFO, symbolic links followed: what the
// output file writes in place.
bool is_device(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // With an error_code, status reports a failure here instead of throwing. A path that does not
  // exist yet is no device, so an ordinary new output file gives false.
  if (error) return false;
  return std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status) ||
         std::filesystem::is_fifo(status);
}

// Before anything is read: the output's format, and that the output is none
// of the input files (through a link or another path either). Returns -1 to
// go on, or the exit status to stop with.
int check_output(Options* options) {
  if (options->output.empty()) return -1;
  std::string input;
  std::vector<std::string> inputs{options->mesh_file};
  // The level set file is an input as much as the mesh is, and replacing it with the result would
  // lose it just the same.
  if (!options->input.phi_file.empty()) inputs.push_back(options->input.phi_file);
  if (tharnwick::output_is_an_input(options->output, inputs, &input)) {
    std::fprintf(stderr, "tharnwick-reinit: the output %s is the input file %s; nothing written\n",
                 printable(options->output).c_str(), printable(input).c_str());
    return kExitUsage;
  }
  // How name and option combine: out.vtu alone gives vtu, and --format vtu with it changes
  // nothing; out.vtu with --format vtk is refused; out.dat needs --format, unless it is a device.
  tharnwick::OutputFormat named{};
  const bool by_name = tharnwick::output_format_of(options->output, &named);
  if (by_name && options->format_given && named != options->output_format) {
    std::fprintf(stderr, "tharnwick-reinit: --format %s, but the output %s names the %s "
                 "format; nothing written\n%s", format_name(options->output_format),
                 printable(options->output).c_str(), format_name(named), kUsage);
    return kExitUsage;
  }
  if (by_name) {
    options->output_format = named;
  } else if (!options->format_given) {
    // Asked only when neither the extension nor --format has told the format, so /dev/null with
    // --format vtu stays vtu.
    if (!is_device(options->output)) {
      std::fprintf(stderr, "tharnwick-reinit: cannot tell the format of the output %s by its "
                   "extension; accepted: %s, a device or FIFO (text), or name it with "
                   "--format\n%s", printable(options->output).c_str(),
                   tharnwick::kAcceptedOutputNames,
                   kUsage);
      return kExitUsage;
    }
    // Written in place, whatever its name: the text format, the one a
    // terminal or a pipe reads best.
    options->output_format = tharnwick::OutputFormat::text;
  }
  // Comes after the format is settled, so it covers an extension and --format alike. Stopping here
  // spares the user a long read and computation whose result could not be written.
  if (!tharnwick::writes_format(options->output_format)) {
    // Names the format by what the user typed: "out.vtu file" when the extension chose it, "vtk
    // output (--format)" when the option did.
    const std::string what = by_name ? options->output + " file"
                                     : std::string(format_name(options->output_format)) +
                                           " output (--format)";
    std::fprintf(stderr, "tharnwick-reinit: this build has no VTK: it writes no %s; "
                 "accepted: %s\n%s", what.c_str(), tharnwick::kAcceptedOutputNames, kUsage);
    return kExitUsage;
  }
  // The text format is one distance a line and has no place for further arrays. The test needs the
  // final format, which is why it is here and not among the combinations in parse_arguments.
  if (options->output_format == tharnwick::OutputFormat::text &&
      (options->closest_points || !options->extended.empty())) {
    std::fprintf(stderr, "tharnwick-reinit: --closest-points and --extend write point arrays, "
                 "which need a .vtu or .vtk output, not %s\n%s",
                 printable(options->output).c_str(), kUsage);
    return kExitUsage;
  }
  return -1;
}

// The fields that --extend names, from the input grid's point arrays, field
// after field as the library takes them (a vector array gives one field a
// component), and the arrays they come back as. Returns -1 to go on, or the
// exit status to stop with.
int fields_to_extend(const Options& options, const tharnwick::MeshInput& input, std::vector<double>* fields,
                     std::vector<tharnwick::PointArray>* arrays) {
  // Both vectors stay empty then, which main takes as the sign to pass no fields to the library.
  if (options.extended.empty()) return -1;
  // node_coords holds three coordinates a node whatever the dimension of the mesh, so the division
  // by 3 is right in 2-D as well.
  const std::size_t nodes = input.mesh.node_coords.size() / 3;
  if (input.node_arrays_replace_phi) {  // a .msh file's node-data views
    for (const std::string& name : options.extended) {
      const auto found = std::find_if(input.node_arrays.begin(), input.node_arrays.end(),
                                      [&](const tharnwick::PointArray& a) { return a.name == name; });
      if (found == input.node_arrays.end()) {
        std::fprintf(stderr, "tharnwick-reinit: %s: no node-data view \"%s\" to extend\n",
                     options.mesh_file.c_str(), name.c_str());
        return kExitNoPhiValues;
      }
      const std::size_t components = static_cast<std::size_t>(found->components);
      // Turns point after point into field after field. A view of 2 components on 3 nodes, x0 y0
      // x1 y1 x2 y2, is appended as x0 x1 x2 y0 y1 y2 and counts as two fields.
      for (std::size_t k = 0; k < components; ++k) {
        for (std::size_t i = 0; i < nodes; ++i) fields->push_back(found->values[i * components + k]);
      }
      // Only the name and the number of components for now; fill_extended_arrays supplies the
      // values after the computation. It relies on arrays standing in the order in which their
      // fields were appended.
      arrays->push_back(tharnwick::PointArray{name + "_extended", found->components, {}});
    }
    return -1;
  }
  // An input with neither node-data views nor a grid has no named arrays at all, so no other name
  // would help. That is why this is a usage error and not the status for a missing array.
  if (!input.source_grid) {
    std::fprintf(stderr, "tharnwick-reinit: --extend reads point arrays of a .vtu or .vtk "
                 "input or node-data views of a .msh input; %s is %s\n%s",
                 printable(options.mesh_file).c_str(), printable(input.format).c_str(), kUsage);
    return kExitUsage;
  }
#if THARNWICK_WITH_VTK
  for (const std::string& name : options.extended) {
    // Null also for an array that exists but is not numeric, such as one of strings, hence the
    // wording of the message. The array belongs to the grid and is only read here.
    vtkDataArray* array = input.source_grid->GetPointData()->GetArray(name.c_str());
    if (!array) {
      std::fprintf(stderr, "tharnwick-reinit: %s: no numeric point array \"%s\" to extend\n",
                   printable(options.mesh_file).c_str(), quoted(name).c_str());
      return kExitNoPhiValues;
    }
    const int components = array->GetNumberOfComponents();
    // Components outside, nodes inside, as for the views above: a vector array on 10 nodes adds 30
    // values, the first 10 being its first component. GetComponent converts each to double,
    // whatever type the array stores.
    for (int k = 0; k < components; ++k) {
      for (std::size_t i = 0; i < nodes; ++i) {
        fields->push_back(array->GetComponent(static_cast<vtkIdType>(i), k));
      }
    }
    arrays->push_back(tharnwick::PointArray{name + "_extended", components, {}});
  }
#else
  (void)fields;
  (void)arrays;
#endif
  return -1;
}

// The extended fields, field after field, back into the arrays of
// fields_to_extend, point after point.
void fill_extended_arrays(const std::vector<double>& extended, std::size_t nodes,
                          std::vector<tharnwick::PointArray>* arrays) {
  // Counts on across the arrays and is not reset for each: after an array of 3 components the next
  // one begins at field 3, that is at extended[3 * nodes].
  std::size_t field = 0;
  for (tharnwick::PointArray& array : *arrays) {
    const std::size_t components = static_cast<std::size_t>(array.components);
    array.values.resize(components * nodes);
    for (std::size_t k = 0; k < components; ++k, ++field) {
      for (std::size_t i = 0; i < nodes; ++i) {
        // The inverse of the order made in fields_to_extend. In a first array of 3 components on 4
        // nodes, component 1 of node 2 is read from extended[1 * 4 + 2], index 6, and stored at
        // values[2 * 3 + 1], index 7.
        array.values[i * components + k] = extended[field * nodes + i];
      }
    }
  }
}

// VTK prints nothing of its own: the tool reports every failure itself.
void silence_vtk() {
#if THARNWICK_WITH_VTK
  // VTK speaks through its warning macros, its output window and its logger, and each has a switch
  // of its own. main calls this before anything else, so the readers are already quiet when they
  // run.
  vtkObject::GlobalWarningDisplayOff();
  vtkOutputWindow::GetInstance()->SetDisplayModeToNever();
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
#endif
}

// The reference function's refusal of an element, which it does not
// explain: the first element it cannot take, named as the fast function
// names it, with what to do instead. Empty when every element fits.
std::string reference_element_fault(const tharnwick::LevelsetMeshData& mesh) {
  using tharnwick::ElementTypeSet;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    const int code = mesh.element_types[e];
    // A negative count means that the type is not in the given set or does not fit the dimension.
    // five_codes stands for what the reference function takes.
    if (tharnwick::accepted_node_count(code, mesh.dimension, ElementTypeSet::five_codes) >= 0) {
      continue;
    }
    const std::string element = "element " + std::to_string(e) + ": a " +
                                tharnwick::element_type_name(code) + " (type " +
                                std::to_string(code) + ")";
    // A second look with the larger set tells two causes apart. A type that passes now was refused
    // only because of --reference, so leaving that out helps; one that fails again does not fit
    // this mesh with either function.
    if (tharnwick::accepted_node_count(code, mesh.dimension, ElementTypeSet::with_pyramid) >= 0) {
      return element + ", which --reference (the reference function) does not take; leave out "
                       "--reference: the fast function takes pyramids";
    }
    return element + " does not fit a " + std::to_string(mesh.dimension) + "-D mesh";
  }
  return {};
}

// The line for a failed computation, after "tharnwick-reinit: FILE: ": the
// library's sentence for the code, then its message naming the failed check.
// Without a message (the reference function gives none) the sentence is
// followed by what the tool knows of the cause.
std::string failure_line(int code, const char* message, const Options& options,
                         const tharnwick::LevelsetMeshData& mesh) {
  const std::string sentence = tharnwick_result_string(code);
  // main hands over a buffer that starts empty, so its first byte tells whether the library wrote
  // a message. It must not be null.
  if (message[0] != '\0') return sentence + ": " + message;
  char context[64] = "";
  if (code == THARNWICK_EMPTY_LEVEL_SET) {
    // 17 significant digits identify a double exactly: 0.1 is shown as 0.10000000000000001. A
    // value that misses the level set's range by a rounding error can thus be told from the one
    // the user meant.
    std::snprintf(context, sizeof context, " (iso value %.17g)", options.iso_value);
  } else if (code == THARNWICK_UNUSABLE_ELEMENT_TYPE) {
    const std::string fault = reference_element_fault(mesh);
    if (!fault.empty()) return sentence + ": " + fault;
    // When no single element is at fault, the dimension is all that can be added.
    std::snprintf(context, sizeof context, " (a %d-D mesh)", mesh.dimension);
  }
  return sentence + context;
}

// Elements with corners on both sides of the iso value: those the iso-line
// or iso-surface passes through.
long long count_interface_cells(const tharnwick::LevelsetMeshData& mesh, double iso_value) {
  long long count = 0;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    // element_offsets has one entry more than there are elements, so e + 1 is valid for the last
    // one too. Offsets 0, 3, 7 give element 0 the connectivity entries 0 to 2 and element 1 the
    // four entries from 3 on.
    const int first = mesh.element_offsets[e];
    count += tharnwick::element_crosses(mesh.element_connectivity.data() + first,
                                        mesh.element_offsets[e + 1] - first,
                                        mesh.node_phi.data(), iso_value);
  }
  return count;
}

// "skipped 30 lower-dimensional elements: 24 of dimension 2, 6 of dimension 1"
void print_skipped_elements(const std::array<long long, 3>& skipped) {
  // The index is the dimension: skipped[0] counts points, skipped[1] edges and skipped[2] faces.
  const long long total = skipped[0] + skipped[1] + skipped[2];
  if (total == 0) return;
  std::fprintf(stderr, "skipped %lld lower-dimensional elements:", total);
  // A blank before the first part and a comma before the later ones, so dimensions with no
  // elements can be left out without a stray comma.
  const char* separator = " ";
  for (int d = 2; d >= 0; --d) {
    if (skipped[d] == 0) continue;
    std::fprintf(stderr, "%s%lld of dimension %d", separator, skipped[d], d);
    separator = ", ";
  }
  std::fputc('\n', stderr);
}

// The steady clock does not jump when the system time is set, so a duration cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Checks the arguments and the output's name, then reads, looks up the fields, computes, writes
// and prints the summary. A step that fails returns its exit status at once, and the steps are
// ordered so that cheap refusals come before the long work.
int main(int argc, char** argv) {
  silence_vtk();
  Options options;
  const int parsed = parse_arguments(argc, argv, &options);
  // Zero stops as well: it is the status of --help and --version.
  if (parsed >= 0) return parsed;
  const int checked = check_output(&options);
  if (checked >= 0) return checked;

  // Lives until main returns, because the library's callback gets its address. On each return from
  // here on, the destructor stops the redrawing thread.
  tharnwick::ProgressDisplay display;
  tharnwick::start_progress_display(&display,
                                    !options.quiet && tharnwick::standard_error_is_terminal());
  auto start = std::chrono::steady_clock::now();
  tharnwick::MeshInput input;
  tharnwick::MeshInputError input_error;
  tharnwick::begin_stage(&display, "read", false);
  const bool read = tharnwick::read_mesh_input(options.mesh_file, options.input, &input,
                                               &input_error);
  // Ends the progress line before the outcome is looked at, so that an error message starts on a
  // line of its own.
  tharnwick::end_stage(&display);
  if (!read) {
    std::fprintf(stderr, "%s\n",
                 printable("tharnwick-reinit: " + options.mesh_file + ": " + input_error.message)
                     .c_str());
    if (!input_error.hint.empty()) {
      std::fprintf(stderr, "%s\n", printable("tharnwick-reinit: " + input_error.hint).c_str());
    }
    // Only a misused option brings the usage text; it would not help with a damaged file or a
    // missing level set.
    switch (input_error.failure) {
      case tharnwick::MeshInputFailure::no_level_set: return kExitNoPhiValues;
      case tharnwick::MeshInputFailure::misused_option: std::fputs(kUsage, stderr); return kExitUsage;
      default: return kExitBadMeshFile;
    }
  }
  const double read_seconds = seconds_since(start);
  const tharnwick::LevelsetMeshData& mesh = input.mesh;
  // A plain line of its own, so that whatever else the tool prints on
  // standard error (a summary, progress) stays apart from it.
  if (!input.warning.empty()) {
    std::fprintf(stderr, "%s\n",
                 printable("tharnwick-reinit: warning: " + options.mesh_file + ": " +
                           input.warning).c_str());
  }

  const int node_count = static_cast<int>(mesh.node_coords.size() / 3);
  const int element_count = static_cast<int>(mesh.element_types.size());
  std::vector<double> fields;
  std::vector<tharnwick::PointArray> extra_arrays;
  // Done before the computation, so that a misspelt array name is reported without waiting for a
  // result.
  const int fields_found = fields_to_extend(options, input, &fields, &extra_arrays);
  if (fields_found >= 0) return fields_found;
  // The same size and layout as fields: one value for each field and node, field after field.
  // Without --extend both are empty.
  std::vector<double> extended(fields.size());
  // Three coordinates a node, or no memory when nobody asked for the points.
  std::vector<double> closest(options.closest_points ? 3 * mesh.node_phi.size() : 0);
  std::vector<double> distance(mesh.node_phi.size());
  start = std::chrono::steady_clock::now();
  int result;
  // Stays empty when the library gives no message (the reference function).
  char message[512] = "";
  // The reference function cannot be cancelled: Ctrl-C ends the tool there.
  static const char kInterruptedLine[] =
      "\ntharnwick-reinit: interrupted during the computation; nothing written\n";
  // The line begins with a line feed that leaves the progress line on the terminal; without a
  // display the + 1 skips it. The array is static, and the handler may use the pointer until
  // release_interrupt. The status matters only for exit_at_once, as cancel merely notes the key.
  tharnwick::catch_interrupt(options.reference ? tharnwick::InterruptAction::exit_at_once
                                               : tharnwick::InterruptAction::cancel,
                             kInterruptedLine + (display.enabled ? 0 : 1), kExitInterrupted);
  // Only the fast function calls back with a fraction; for the reference function the line shows
  // the time alone.
  tharnwick::begin_stage(&display, "compute", !options.reference);
  if (options.reference) {
    result = tharnwick_reinitialize_signed_distance(
        mesh.dimension, node_count, mesh.node_coords.data(), element_count,
        mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
        mesh.node_phi.data(), options.iso_value, options.max_distance, distance.data());
  } else {
    tharnwick_options call_options;
    // Must come first: it fills in the library's defaults, and what is not set below keeps them.
    tharnwick_options_init(&call_options);
    call_options.thread_count = options.threads;
    call_options.message = message;
    call_options.message_size = sizeof message;
    // Set even when the display is off, because this callback is also how Ctrl-C reaches the
    // library: it returns 1 once an interrupt is noted. It casts its user data to a
    // ProgressDisplay, so the two lines belong together.
    call_options.progress = tharnwick::report_progress_to_display;
    call_options.progress_user_data = &display;
    if (options.closest_points) call_options.closest_points = closest.data();
    call_options.keep_interface = options.keep_interface ? 1 : 0;
    call_options.keep_volume = options.keep_volume ? 1 : 0;
    if (!fields.empty()) {
      // Each field has one value a node, so the division leaves no remainder: 300 values on 100
      // nodes are 3 fields. Skipping it for empty fields also keeps a mesh without nodes from
      // dividing by zero.
      call_options.field_count = static_cast<int>(fields.size() / mesh.node_phi.size());
      call_options.fields = fields.data();
      call_options.extended_fields = extended.data();
    }
    result = tharnwick_reinitialize_signed_distance_ex(
        mesh.dimension, node_count, mesh.node_coords.data(), element_count,
        mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
        mesh.node_phi.data(), options.iso_value, options.max_distance, distance.data(),
        &call_options);
  }
  const double compute_seconds = seconds_since(start);
  // From here Ctrl-C acts as it did before the computation, so it can end the process during a
  // long write. The note of an earlier one outlasts this call, and the test below depends on that.
  tharnwick::release_interrupt();
  tharnwick::end_stage(&display);
  // Also a Ctrl-C just after the last callback: nothing is written then either.
  if (tharnwick::interrupt_requested()) {
    // Without the leading line feed, since end_stage has already ended the progress line. A
    // cancelled call comes this way too, ahead of the test of its result code.
    std::fputs(kInterruptedLine + 1, stderr);
    return kExitInterrupted;
  }
  if (result != THARNWICK_SUCCESS) {
    std::fprintf(stderr, "%s\n",
                 printable("tharnwick-reinit: " + options.mesh_file + ": " +
                           failure_line(result, message, options, mesh)).c_str());
    // Result code 3, for example, becomes exit status 13, clear of the tool's own statuses from 0
    // to 4.
    return kExitComputationBase + result;
  }

  // Only after a success, when extended holds results. It does nothing when no arrays were named.
  fill_extended_arrays(extended, mesh.node_phi.size(), &extra_arrays);
  if (options.closest_points) {
    // Put first, ahead of the extended arrays. The coordinates are moved, not copied, so closest
    // must not be used after this.
    extra_arrays.insert(extra_arrays.begin(),
                        tharnwick::PointArray{"closest_point", 3, std::move(closest)});
  }

  double write_seconds = 0.0;
  if (!options.output.empty()) {
    start = std::chrono::steady_clock::now();
    std::string reason;
    tharnwick::begin_stage(&display, "write", false);
    // The views of a .msh file go along only when they take the place of "phi"; otherwise the null
    // pointer says that there are none. reason is for the message in case of failure.
    const bool written = tharnwick::write_result_file(
        options.output, options.output_format, mesh, distance, input.source_grid, &reason,
        extra_arrays, input.node_arrays_replace_phi ? &input.node_arrays : nullptr);
    tharnwick::end_stage(&display);
    if (!written) {
      std::fprintf(stderr, "%s\n",
                   printable("tharnwick-reinit: failed to write " + options.output + ": " + reason)
                       .c_str());
      return kExitWriteFailed;
    }
    write_seconds = seconds_since(start);
  }

  const auto [lowest, highest] = std::minmax_element(distance.begin(), distance.end());
  // Printed last, so it appears only when the output, if any, was written. It goes to standard
  // error, which with "-o -" leaves standard output to the distances. Without -o the write time
  // stays 0 and the file name is left out.
  std::fprintf(stderr,
               "%s: %d-D, %d nodes, %d elements, %lld interface cells at iso value %g\n"
               "distance from %.6g to %.6g%s\n"
               "read %.3f s, compute %.3f s (%s), write %.3f s%s%s\n",
               options.mesh_file.c_str(), mesh.dimension, node_count, element_count,
               count_interface_cells(mesh, options.iso_value), options.iso_value, *lowest,
               *highest, options.max_distance > 0 ? " (clamped)" : "", read_seconds,
               compute_seconds, options.reference ? "reference" : "fast", write_seconds,
               options.output.empty() ? "" : ", to ",
               options.output.empty() ? "" : options.output.c_str());
  // Prints nothing when the mesh file held only elements of the highest dimension.
  print_skipped_elements(input.skipped_by_dimension);
  if (!input.level_set_note.empty()) std::fprintf(stderr, "%s\n", input.level_set_note.c_str());
  return kExitSuccess;
}
