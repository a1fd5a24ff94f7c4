// What the tests of tharnwick-reinit share: running the tool, the files of
// the running test, and the library's own distances to compare with.
#ifndef THARNWICK_TESTS_TOOL_TEST_SUPPORT_H
#define THARNWICK_TESTS_TOOL_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tool_test {

inline const std::string kTool = THARNWICK_REINIT_TOOL;
inline const std::string kExamples = THARNWICK_EXAMPLES_DIR;

struct ToolRun {
  int status;  // -1 when a signal ended the tool
  std::string out, err;
  int signal = 0;
};

// A file name of the running test's own: CTest runs the tests of this
// program in parallel processes, and builds of several configurations may
// run the same test at once, hence the process id.
inline std::string temp_path(const std::string& name) {
  return testing::TempDir() + "reinit_tool_" + std::to_string(::getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

// A copy of a .vtu or .vtk file the tool or its writers wrote, into the directory
// that the test "tool_outputs_open_in_vtk_and_meshio" reads whole once every
// tool test has run.
inline void keep_vtu_output(const std::string& path) {
#ifdef THARNWICK_TOOL_OUTPUTS_DIR
  static int kept = 0;
  const std::size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::error_code error;
  if ((extension != ".vtu" && extension != ".vtk") || !std::filesystem::is_regular_file(path, error)) return;
  const std::string copy = std::string(THARNWICK_TOOL_OUTPUTS_DIR) + "/" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(::getpid()) + "_" + std::to_string(++kept) + extension;
  std::filesystem::create_directories(THARNWICK_TOOL_OUTPUTS_DIR, error);
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
#else
  (void)path;
#endif
}

// The output of "-o FILE" among the arguments, or empty.
inline std::string output_argument(const std::string& arguments) {
  std::istringstream words(arguments);
  std::string word, output;
  while (words >> word) {
    if (word == "-o" && words >> output) return output;
  }
  return {};
}

inline ToolRun run_tool(const std::string& arguments) {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const std::string command = kTool + " " + arguments + " > " + out + " 2> " + err;
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (status == 0) keep_vtu_output(output_argument(arguments));
  return {status, read_file(out), read_file(err)};
}

inline tharnwick::LevelsetMeshData read_mesh(const std::string& path) {
  tharnwick::LevelsetMeshData mesh;
  std::string message;
  EXPECT_TRUE(tharnwick::read_levelset_mesh_file(path, &mesh, &message)) << message;
  return mesh;
}

inline std::vector<double> library_distances(const tharnwick::LevelsetMeshData& mesh, double iso,
                                             double max_distance, bool reference) {
  std::vector<double> out(mesh.node_phi.size());
  const int nodes = static_cast<int>(mesh.node_coords.size() / 3);
  const int elements = static_cast<int>(mesh.element_types.size());
  const int result =
      reference
          ? tharnwick_reinitialize_signed_distance(
                mesh.dimension, nodes, mesh.node_coords.data(), elements,
                mesh.element_types.data(), mesh.element_offsets.data(),
                mesh.element_connectivity.data(), mesh.node_phi.data(), iso, max_distance,
                out.data())
          : tharnwick_reinitialize_signed_distance_ex(
                mesh.dimension, nodes, mesh.node_coords.data(), elements,
                mesh.element_types.data(), mesh.element_offsets.data(),
                mesh.element_connectivity.data(), mesh.node_phi.data(), iso, max_distance,
                out.data(), nullptr);
  EXPECT_EQ(result, THARNWICK_SUCCESS);
  return out;
}

inline std::vector<double> parse_lines(const std::string& text) {
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

// A fresh directory that user nobody may enter, ending in '/'.
inline std::string make_scratch_directory() {
  std::string path = temp_path("scratch_XXXXXX");
  EXPECT_NE(::mkdtemp(path.data()), nullptr);
  ::chmod(path.c_str(), 0755);
  return path + "/";
}

inline void remove_scratch_directory(const std::string& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
  }
  std::filesystem::remove_all(directory, error);
}

// Temporary files left anywhere below the directory.
inline std::vector<std::string> leftovers(const std::string& directory) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.path().filename().string().find(".partial-") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The distances of the mesh as the tool writes them, one per line.
inline std::string distance_lines(const std::string& mesh_path) {
  std::string text;
  char line[64];
  for (double value : library_distances(read_mesh(mesh_path), 0.0, 0.0, false)) {
    std::snprintf(line, sizeof line, "%.17g\n", value);
    text += line;
  }
  return text;
}

}  // namespace tool_test

#endif  // THARNWICK_TESTS_TOOL_TEST_SUPPORT_H
