// tharnwick-reinit end to end: its outputs against the library's results,
// and every class of bad input with its message, exit status and untouched
// output.
#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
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

#include "result_writers.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the command-line tool as a child process and compares its exit status, messages and output
// files with distances computed in this process by the library; the last tests call the result
// writers directly. Plain runs go through run_tool and a shell, while runs that need another
// environment, another user or a signal go through start_tool and finish_tool, which build the
// child's environment from environ. Both ways send the child's two streams to the same pair of
// files, named after the running test, so a test must collect one run before it starts the next.
// Tests of output targets work in a scratch directory and check that no name containing
// ".partial-" stays behind.
extern char** environ;

namespace {

// run_tool puts this unquoted into a shell command and start_tool hands it to execve, which does
// not search PATH, so it has to be a path free of spaces and shell characters.
const std::string kTool = THARNWICK_REINIT_TOOL;
const std::string kExamples = THARNWICK_EXAMPLES_DIR;

// Only finish_tool fills signal. run_tool leaves it at 0, so a test that asks which signal ended
// the tool has to use start_tool and finish_tool.
struct ToolRun {
  int status;  // -1 when a signal ended the tool
  std::string out, err;
  int signal = 0;
};

// A file name of the running test's own: CTest runs the tests of this
// program in parallel processes.
std::string temp_path(const std::string& name) {
  // current_test_info() is null while no test runs, so this must not be called from a static
  // initializer. In the test HelpVersionAndSummaryOnly, "stdout" becomes
  // reinit_tool_HelpVersionAndSummaryOnly_stdout below the temporary directory.
  return testing::TempDir() + "reinit_tool_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

// A file that cannot be opened reads as an empty string, so an empty result does not tell a
// missing file from an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a tool started next can read it. Older content is truncated.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The test is whether the file opens for reading, so an existing file that this user may not read
// counts as absent.
bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

// The shell splits the arguments at spaces, so one string can carry several options. Its
// redirections truncate both stream files, and each call therefore replaces the texts of the call
// before.
ToolRun run_tool(const std::string& arguments) {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const std::string command = kTool + " " + arguments + " > " + out + " 2> " + err;
  const int raw = std::system(command.c_str());
  // The files are read only after std::system has returned, when the shell has finished. A return
  // of -1, when no child could be started, also fails WIFEXITED and gives status -1.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// The check is non-fatal because gtest's ASSERT macros need a function returning void. After a
// failed read the test goes on with whatever the mesh then holds.
tharnwick::LevelsetMeshData read_mesh(const std::string& path) {
  tharnwick::LevelsetMeshData mesh;
  std::string message;
  EXPECT_TRUE(tharnwick::read_levelset_mesh_file(path, &mesh, &message)) << message;
  return mesh;
}

// Computes the reference values from the same mesh data by one of two library entry points: the
// plain one for exact_serial, otherwise the _ex one with null for its last argument. The output is
// sized by node_phi, so the mesh must carry one phi per node.
std::vector<double> library_distances(const tharnwick::LevelsetMeshData& mesh, double iso,
                                      double max_distance, bool exact_serial) {
  std::vector<double> out(mesh.node_phi.size());
  // Coordinates come in threes even for a 2-D mesh, so 2187 values make 729 nodes.
  const int nodes = static_cast<int>(mesh.node_coords.size() / 3);
  const int elements = static_cast<int>(mesh.element_types.size());
  const int result =
      exact_serial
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

// A line that is not a number still adds an entry, as strtod returns 0 for it, so stray text shows
// up as a wrong count or value. The newline that ends the last line adds nothing.
std::vector<double> parse_lines(const std::string& text) {
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

TEST(ReinitTool, TextOutputEqualsTheLibraryBitForBit) {
  // Each row states its settings twice, as options for the tool and as numbers for the library,
  // and the two must agree. The thread count has no counterpart in the library call, so that row
  // also demands that two threads change no bit of the result.
  const struct {
    const char* file;
    const char* options;
    double iso, max_distance;
    bool exact_serial;
  } rows[] = {
      {"circle_triangles.mesh", "", 0.0, 0.0, false},
      {"circle_quads.mesh", "--iso 0.5 --max-distance 0.3 --threads 2", 0.5, 0.3, false},
      {"sphere_hexahedra.mesh", "--exact-serial", 0.0, 0.0, true},
      {"torus_wedges.mesh", "--max-distance 0.2", 0.0, 0.2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string mesh_path = kExamples + "/" + row.file;
    const std::string output = temp_path("distances.txt");
    const ToolRun run = run_tool(mesh_path + " " + row.options + " -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("interface cells"), std::string::npos) << run.err;
    const std::vector<double> expected = library_distances(
        read_mesh(mesh_path), row.iso, row.max_distance, row.exact_serial);
    const std::vector<double> written = parse_lines(read_file(output));
    // The sizes must match before the memcmp, which reads expected.size() doubles from both
    // buffers.
    ASSERT_EQ(written.size(), expected.size());
    // Comparing bytes is stricter than ==, which would accept -0.0 in place of 0.0.
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));
    std::remove(output.c_str());
  }
  // "-" writes to standard output.
  const std::string mesh_path = kExamples + "/circle_triangles.mesh";
  const ToolRun run = run_tool(mesh_path + " -o -");
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary goes to standard error, so standard output holds the distances alone. One extra
  // line there would parse as an extra value and make the vectors differ in size.
  EXPECT_EQ(parse_lines(run.out), library_distances(read_mesh(mesh_path), 0.0, 0.0, false));
}

TEST(ReinitTool, VtuHoldsTheMeshPhiAndDistance) {
  const std::string mesh_path = kExamples + "/sphere_tetrahedra.mesh";
  const std::string output = temp_path("sphere.vtu");
  // With a file already in place the run has to replace it. The old text is not XML, so the reader
  // could not get a grid from it.
  write_file(output, "an older result");
  const ToolRun run = run_tool(mesh_path + " -o " + output);
  ASSERT_EQ(run.status, 0) << run.err;

  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::vector<double> expected = library_distances(mesh, 0.0, 0.0, false);
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName(output.c_str());
  reader->Update();
  vtkUnstructuredGrid* grid = reader->GetOutput();
  ASSERT_EQ(grid->GetNumberOfPoints(), static_cast<vtkIdType>(expected.size()));
  ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(mesh.element_types.size()));
  EXPECT_EQ(grid->GetCellType(0), VTK_TETRA);
  double p[3];
  grid->GetPoint(5, p);
  // Coordinates are stored as x, y, z per node, so the x of point 5 is at index 3 * 5 = 15.
  EXPECT_EQ(p[0], mesh.node_coords[15]);
  vtkDataArray* phi = grid->GetPointData()->GetArray("phi");
  vtkDataArray* distance = grid->GetPointData()->GetArray("distance");
  ASSERT_TRUE(phi && distance);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(phi->GetTuple1(static_cast<vtkIdType>(i)), mesh.node_phi[i]);
    ASSERT_EQ(distance->GetTuple1(static_cast<vtkIdType>(i)), expected[i]);
  }
  std::remove(output.c_str());
}

TEST(ReinitTool, BadInputGetsItsMessageAndStatusAndLeavesTheOutput) {
  // This is a name prefix ending in an underscore, not a directory: dir + "kept.txt" is a file
  // directly in the temporary directory.
  const std::string dir = temp_path("");
  const std::string no_phi = dir + "no_phi.mesh", malformed = dir + "malformed.mesh",
                    tetrahedron_2d = dir + "tetrahedron_2d.mesh";
  // The node lines hold three numbers instead of four; the missing fourth is phi. The other two
  // files do give phi, so each file reaches its own error: a misspelt tag, or an element of type
  // code 3 on four nodes under DIM 2.
  write_file(no_phi, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0\n1 0 0\n0 1 0\nELEMENTS 1 1 0 1 2 END\n");
  write_file(malformed, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 1\n0 0 0 1\nELEMENTZ 1\n");
  write_file(tetrahedron_2d, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 4\n0 0 0 -1\n1 0 0 1\n"
                             "0 1 0 1\n0 0 1 1\nELEMENTS 1 3 0 1 2 3 END\n");
  const std::string good = kExamples + "/circle_triangles.mesh";
  // The status tells the kind of failure: 2 for the command line, 3 for a mesh that cannot be
  // opened or parsed, 4 for one without phi, and 11 to 13 for an invalid distance limit, an
  // element type that does not fit the dimension and an iso value that is never reached. The
  // message is only a fragment to search for.
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } rows[] = {
      {dir + "missing.mesh", 3, "failed to open mesh file: " + dir + "missing.mesh"},
      {malformed, 3, "expected tag 'ELEMENTS', got 'ELEMENTZ'"},
      {no_phi, 4, "mesh file has no phi values"},
      {good + " --iso 9", 13, "the level set never reaches the iso value 9"},
      {tetrahedron_2d, 12, "element types that a 2-D mesh does not accept"},
      {good + " --max-distance inf", 11, "invalid"},
      {good + " --bogus", 2, "unknown option --bogus"},
      {good + " --iso", 2, "--iso needs a value"},
      {good + " --iso abc", 2, "--iso takes a number, not 'abc'"},
      {good + " --threads -3", 2, "--threads takes a whole number"},
      {good + " " + good, 2, "more than one mesh file"},
      {"", 2, "no mesh file given"},
  };
  const std::string output = dir + "kept.txt";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    // Written afresh for each row, so damage done by one row cannot be mistaken for the next
    // row's.
    write_file(output, "an older result\n");
    // The output option stands before the row's arguments so that a row ending in "--iso" really
    // lacks a value. Were it placed after them, "-o" would follow "--iso" and could be taken as
    // its value.
    const ToolRun run = run_tool("-o " + output + " " + row.arguments);
    EXPECT_EQ(run.status, row.status);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    if (row.status == 2) EXPECT_NE(run.err.find("usage:"), std::string::npos);
    EXPECT_EQ(read_file(output), "an older result\n");

    // Nor is a missing output created.
    const std::string fresh = dir + "fresh.vtu";
    std::remove(fresh.c_str());
    // The same bad input runs a second time with no file in place. This name ends in .vtu where
    // the kept file ends in .txt, so both formats are covered.
    EXPECT_EQ(run_tool("-o " + fresh + " " + row.arguments).status, row.status);
    EXPECT_FALSE(file_exists(fresh));
  }
  // The mesh and options are good here, so the run gets as far as the output and fails there, with
  // status 1.
  const ToolRun unwritable = run_tool(good + " -o " + dir + "no/such/dir/out.txt");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("failed to write"), std::string::npos);
}

TEST(ReinitTool, HelpVersionAndSummaryOnly) {
  const ToolRun help = run_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tharnwick-reinit"), std::string::npos);
  const ToolRun version = run_tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("tharnwick-reinit 0."), std::string::npos);
  const ToolRun summary = run_tool(kExamples + "/sphere_hexahedra.mesh");
  EXPECT_EQ(summary.status, 0);
  // Without -o the run succeeds but prints no distances, only the summary on standard error.
  EXPECT_TRUE(summary.out.empty());
  // 512 is 8 cubed and 729 is 9 cubed, the counts of a block of 8 hexahedra along each side.
  EXPECT_NE(summary.err.find("3-D, 729 nodes, 512 elements"), std::string::npos) << summary.err;
}

// ---- Output targets ---------------------------------------------------------

const uid_t kNobody = 65534;

// The arguments leave out the program name and reach the tool unsplit, as no shell is involved.
// as_nobody needs root; for another user the change of identity fails and the child exits with
// 126.
struct Launch {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // NAME=VALUE, added to the test's own
  bool as_nobody = false;                // user and group 65534 (the test runs as root)
};

// Starts the tool without a shell, its output and errors going to files of
// the running test.
pid_t start_tool(const Launch& launch) {
  std::vector<std::string> arguments = {kTool};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& added : launch.environment) {
      // An inherited entry is dropped when the launch sets the same name. With ASAN_OPTIONS=a
      // inherited and ASAN_OPTIONS=b added, both cut to "ASAN_OPTIONS" at the '=', so only the
      // second is passed and the child never sees the name twice.
      replaced = replaced || text.substr(0, text.find('=')) == added.substr(0, added.find('='));
    }
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  // These hold pointers into the strings of the two vectors above, which must not change from here
  // until execve. Building them before the fork also leaves the child nothing to allocate. Both
  // arrays need the closing null pointer.
  std::vector<char*> argv, envp;
  for (std::string& text : arguments) argv.push_back(text.data());
  for (std::string& text : environment) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // Opened before the fork, while the process still has its own rights, so that a child turned
  // into user nobody can write to files it could not have opened itself.
  const int out = ::open(temp_path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(temp_path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The order matters: supplementary groups first, then the group, then the user, because after
    // setuid the process no longer has the right to change its groups. The exit codes keep the
    // failures apart, 126 for the identity and 127 for execve.
    if (launch.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return pid;
}

// Waits for the tool to end and then reads its stream files, so the texts are complete. Call it
// once for each start_tool: a process that has already been waited for has no status left to
// collect, and raw would keep its 0.
ToolRun finish_tool(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(temp_path("stdout")),
              read_file(temp_path("stderr"))};
  run.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return run;
}

// A fresh directory that user nobody may enter, ending in '/'.
std::string make_scratch_directory() {
  // mkdtemp overwrites the six X characters in place, so the string must be writable and is
  // returned with its final name.
  std::string path = temp_path("scratch_XXXXXX");
  // mkdtemp gives the directory mode 0700, which would shut user nobody out; the chmod that
  // follows opens it for entering and reading but not for writing.
  EXPECT_NE(::mkdtemp(path.data()), nullptr);
  ::chmod(path.c_str(), 0755);
  return path + "/";
}

void remove_scratch_directory(const std::string& directory) {
  std::error_code error;
  // Some tests leave directories of mode 0555, whose entries an ordinary user cannot delete. They
  // are made writable first, then the whole tree is removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
  }
  std::filesystem::remove_all(directory, error);
}

// Temporary files left anywhere below the directory.
std::vector<std::string> leftovers(const std::string& directory) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    // This is the same text that the signal test gives its shim as a pattern. It has to match the
    // tool's naming of temporary files, or the checks for an empty list would hold whatever was
    // left behind.
    if (entry.path().filename().string().find(".partial-") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  // lstat describes a symbolic link itself and not its target, so a link is never taken for a
  // regular file. A missing path gives mode 0, for which every S_IS test is false.
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

std::string link_text(const std::string& path) {
  std::error_code error;
  // Returns the text stored in the link, unresolved, or an empty string when the path is not a
  // link.
  return std::filesystem::read_symlink(path, error).string();
}

// The distances of the mesh as the tool writes them, one per line.
std::string distance_lines(const std::string& mesh_path) {
  std::string text;
  char line[64];
  for (double value : library_distances(read_mesh(mesh_path), 0.0, 0.0, false)) {
    // Seventeen significant digits bring every double back exactly. The longest such number has 24
    // characters, as in -1.2345678901234567e-308, so 64 bytes leave ample room.
    std::snprintf(line, sizeof line, "%.17g\n", value);
    text += line;
  }
  return text;
}

// Reads a FIFO to its end on a thread of its own, from the moment a writer opens it.
struct FifoReader {
  // Only the thread writes received, and finish reads it only after the join, so no lock is
  // needed. finish must be called exactly once before destruction, since destroying a thread that
  // is still joinable ends the program.
  std::string path, received;
  int fifo_itself;  // the FIFO's inode, even should a regular file take its name
  std::thread thread;
  explicit FifoReader(std::string fifo)
      : path(std::move(fifo)), fifo_itself(::open(path.c_str(), O_PATH)) {
    // Started in the constructor's body, when path and the descriptor are ready for the thread to
    // use. The object must stay where it is, as the thread holds its address.
    thread = std::thread([this] {
      // Opening a FIFO for reading blocks until some process opens it for writing, which is why
      // this cannot run on the test's own thread.
      const int descriptor = ::open(path.c_str(), O_RDONLY);
      char chunk[4096];
      ssize_t count;
      // read returns 0 once the last writer has closed the FIFO, and that ends the loop.
      while (descriptor >= 0 && (count = ::read(descriptor, chunk, sizeof chunk)) > 0) {
        received.append(chunk, static_cast<std::size_t>(count));
      }
      if (descriptor >= 0) ::close(descriptor);
    });
  }
  // Should the tool never have opened the FIFO, a writer of our own ends the wait.
  std::string finish() {
    // Opening through /proc reaches the inode held by the descriptor, whatever the path names by
    // now.
    const std::string reopened = "/proc/self/fd/" + std::to_string(fifo_itself);
    // If the thread still waits in its open, this wakes it, and the close gives it an end of file.
    // If it has already finished, a non-blocking open for writing fails for want of a reader, and
    // nothing more is needed.
    const int unblock = ::open(reopened.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    thread.join();
    ::close(fifo_itself);
    return received;
  }
};

TEST(ReinitTool, OutputTargetsKeepEveryFileWhole) {
  const bool root = ::geteuid() == 0;
  const std::string dir = make_scratch_directory();
  const std::string input = dir + "input.mesh";
  const std::string mesh_text = read_file(kExamples + "/circle_triangles.mesh");
  write_file(input, mesh_text);
  ::chmod(input.c_str(), 0644);
  const std::string distances = distance_lines(input);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
  // gives 0666 & ~022 = 0644, the mode a newly created output is expected to have.
  const mode_t new_file_mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();

  // One kind of output target: setup creates it, the tool writes to output, and check looks at
  // what is there afterwards. as_nobody takes the value of root in the rows with read-only
  // directories, because root ignores write permission, while an ordinary user is already held
  // back by it.
  struct Row {
    const char* what;
    std::function<bool()> setup;  // false: the row does not apply here
    std::string output;
    int status;
    std::string message;
    std::function<void()> check;  // what the target holds afterwards
    bool fifo = false, as_nobody = false;
  };
  const auto regular_holding = [&](const std::string& path, const std::string& text) {
    EXPECT_TRUE(S_ISREG(status_of(path).st_mode)) << path;
    EXPECT_EQ(read_file(path), text) << path;
  };
  // The rows share one directory and run in order, each under names of its own. A setup runs just
  // before its row, so it may rely on the input file, which is checked after every row.
  const Row rows[] = {
      {"the input itself", [] { return true; }, input, 2, "is the input file", [] {}},
      {"a hard link to the input", [&] { return ::link(input.c_str(), (dir + "hard.txt").c_str()) == 0; },
       dir + "hard.txt", 2, "is the input file",
       [&] { regular_holding(dir + "hard.txt", mesh_text); }},
      {"a symbolic link to the input",
       [&] { return ::symlink("input.mesh", (dir + "to_input.vtu").c_str()) == 0; },
       dir + "to_input.vtu", 2, "is the input file",
       [&] { EXPECT_EQ(link_text(dir + "to_input.vtu"), "input.mesh"); }},
      {"a symbolic link to another file",
       [&] {
         write_file(dir + "other.txt", "an older result\n");
         return ::symlink("other.txt", (dir + "to_other.txt").c_str()) == 0;
       },
       dir + "to_other.txt", 0, "interface cells",
       [&] {
         // The link has to survive with its text unchanged while its target gets the distances.
         // Its relative text is resolved from the link's directory, not from the working directory
         // of the tool.
         EXPECT_EQ(link_text(dir + "to_other.txt"), "other.txt");
         regular_holding(dir + "other.txt", distances);
       }},
      {"a dangling symbolic link",
       [&] { return ::symlink("made.txt", (dir + "dangling.txt").c_str()) == 0; },
       dir + "dangling.txt", 0, "interface cells",
       [&] {
         EXPECT_EQ(link_text(dir + "dangling.txt"), "made.txt");
         regular_holding(dir + "made.txt", distances);
         // A newly created target gets the permissions that the umask allows, not a tighter mode
         // such as temporary files often have.
         EXPECT_EQ(status_of(dir + "made.txt").st_mode & 07777, new_file_mode);
       }},
      {"a directory", [&] { return ::mkdir((dir + "folder.txt").c_str(), 0755) == 0; },
       dir + "folder.txt", 1, "failed to write " + dir + "folder.txt: Is a directory",
       [&] {
         EXPECT_TRUE(S_ISDIR(status_of(dir + "folder.txt").st_mode));
         EXPECT_TRUE(std::filesystem::is_empty(dir + "folder.txt"));
       }},
      {"a FIFO with a reader", [&] { return ::mkfifo((dir + "pipe.txt").c_str(), 0644) == 0; },
       dir + "pipe.txt", 0, "interface cells",
       [&] { EXPECT_TRUE(S_ISFIFO(status_of(dir + "pipe.txt").st_mode)); }, true},
      {"a character device that discards",
       [&] { return root && ::mknod((dir + "null.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       dir + "null.txt", 0, "interface cells",
       [&] {
         // On Linux, major 1 with minor 3 is the null device and minor 7 the full one. Making them
         // needs root, so other users skip both rows. The device node itself must remain and not
         // give way to a regular file.
         const struct stat st = status_of(dir + "null.txt");
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(1, 3));
       }},
      {"a character device that is always full",
       [&] { return root && ::mknod((dir + "full.vtu").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
       dir + "full.vtu", 1, "failed to write " + dir + "full.vtu: No space left on device",
       [&] { EXPECT_TRUE(S_ISCHR(status_of(dir + "full.vtu").st_mode)); }},
      {"a new file in a read-only directory",
       [&] { return ::mkdir((dir + "locked").c_str(), 0555) == 0; },
       dir + "locked/out.txt", 1, "cannot create a temporary file beside it: Permission denied",
       [&] { EXPECT_TRUE(std::filesystem::is_empty(dir + "locked")); }, false, root},
      {"an existing file in a read-only directory",
       [&] {
         // The directory is writable at first so that the old file can be put in it, and is locked
         // only afterwards.
         const bool made = ::mkdir((dir + "sealed").c_str(), 0755) == 0;
         write_file(dir + "sealed/kept.txt", "an older result\n");
         return made && ::chmod((dir + "sealed").c_str(), 0555) == 0;
       },
       dir + "sealed/kept.txt", 1, "Permission denied",
       [&] { regular_holding(dir + "sealed/kept.txt", "an older result\n"); }, false, root},
      {"a missing directory", [] { return true; }, dir + "missing/out.txt", 1,
       "failed to write " + dir + "missing/out.txt: cannot create a temporary file beside it: "
       "No such file or directory",
       [&] { EXPECT_FALSE(std::filesystem::exists(dir + "missing")); }},
      {"an existing file of mode 640",
       [&] {
         write_file(dir + "kept.txt", "an older result\n");
         // As root, also an owner and group that are not the tool's.
         return ::chmod((dir + "kept.txt").c_str(), 0640) == 0 &&
                (!root || ::chown((dir + "kept.txt").c_str(), kNobody, kNobody) == 0);
       },
       dir + "kept.txt", 0, "interface cells",
       [&] {
         regular_holding(dir + "kept.txt", distances);
         const struct stat st = status_of(dir + "kept.txt");
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         // A file newly made by the tool would belong to root, so finding 65534 here shows that
         // owner and group were preserved along with the mode.
         if (root) {
           EXPECT_EQ(st.st_uid, kNobody);
           EXPECT_EQ(st.st_gid, kNobody);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.setup()) {
      // A row may be skipped only for an ordinary user; as root every setup has to work.
      EXPECT_FALSE(root) << "cannot set up the row as root";
      continue;
    }
    std::unique_ptr<FifoReader> reader;
    // The reader must exist before the tool starts, as opening a FIFO for writing normally waits
    // for one.
    if (row.fifo) reader = std::make_unique<FifoReader>(row.output);
    const ToolRun run = finish_tool(start_tool({{input, "-o", row.output}, {}, row.as_nobody}));
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    if (row.status != 0) {
      // A failure here prints exactly one line. That includes the rows with status 2, which name
      // the input file and come without the usage text that other command line errors bring.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    if (reader) EXPECT_EQ(reader->finish(), distances);
    row.check();
    EXPECT_EQ(read_file(input), mesh_text);
    EXPECT_TRUE(S_ISREG(status_of(input).st_mode));
    // gtest evaluates the streamed message only when the check fails, so the index 0 is read only
    // from a list that is not empty.
    EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
  }
  remove_scratch_directory(dir);
}

TEST(ReinitTool, OutputFormatFollowsTheExtensionInAnyCase) {
  const std::string mesh_path = kExamples + "/sphere_tetrahedra.mesh";
  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::vector<double> expected = library_distances(mesh, 0.0, 0.0, false);
  const std::string dir = make_scratch_directory();
  // A failed ASSERT in here leaves only the lambda; the test goes on with the next name.
  const auto same_grid = [&](vtkUnstructuredGrid* grid) {
    ASSERT_EQ(grid->GetNumberOfPoints(), static_cast<vtkIdType>(expected.size()));
    ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(mesh.element_types.size()));
    EXPECT_EQ(grid->GetCellType(7), VTK_TETRA);
    vtkDataArray* distance = grid->GetPointData()->GetArray("distance");
    vtkDataArray* phi = grid->GetPointData()->GetArray("phi");
    ASSERT_TRUE(distance && phi);
    EXPECT_EQ(grid->GetPointData()->GetScalars(), distance);
    for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i) {
      ASSERT_EQ(distance->GetTuple1(i), expected[static_cast<std::size_t>(i)]);
      ASSERT_EQ(phi->GetTuple1(i), mesh.node_phi[static_cast<std::size_t>(i)]);
      // The z of node i is at 3 * i + 2, for instance at index 35 for node 11.
      ASSERT_EQ(grid->GetPoint(i)[2], mesh.node_coords[3 * static_cast<std::size_t>(i) + 2]);
    }
    vtkNew<vtkIdList> corners;
    grid->GetCellPoints(11, corners);
    ASSERT_EQ(corners->GetNumberOfIds(), 4);
    // All elements of this mesh have four nodes, so those of element 11 start at index 44 and the
    // last is at 47.
    EXPECT_EQ(corners->GetId(3), mesh.element_connectivity[11 * 4 + 3]);
  };
  for (const char* name : {"OUT.VTU", "out.vtu"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run_tool(mesh_path + " -o " + dir + name).status, 0);
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->SetFileName((dir + name).c_str());
    reader->Update();
    same_grid(reader->GetOutput());
  }
  for (const char* name : {"out.vtk", "Out.Vtk"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run_tool(mesh_path + " -o " + dir + name).status, 0);
    vtkNew<vtkUnstructuredGridReader> reader;
    reader->SetFileName((dir + name).c_str());
    reader->Update();
    same_grid(reader->GetOutput());
  }
  ASSERT_EQ(run_tool(mesh_path + " -o " + dir + "OUT.TXT").status, 0);
  EXPECT_EQ(read_file(dir + "OUT.TXT"), distance_lines(mesh_path));

  // Only the last extension counts, so out.vtu.bak is refused, and so is a name ending in a slash.
  for (const char* name : {"out.dat", "out", "out.vtu.bak", "out.vtu/"}) {
    SCOPED_TRACE(name);
    const ToolRun run = run_tool(mesh_path + " -o " + dir + name);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot tell the format of the output"), std::string::npos) << run.err;
    for (const char* accepted : {".vtu", ".vtk", ".txt", " - "}) {
      EXPECT_NE(run.err.find(accepted), std::string::npos) << accepted;
    }
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
    // The loop above has left a regular file out.vtu, yet "out.vtu/" does not exist: with the
    // slash the path asks for a directory.
    EXPECT_FALSE(std::filesystem::exists(dir + name));
  }
  remove_scratch_directory(dir);
}

#ifdef THARNWICK_STALL_WRITE_SHIM
TEST(ReinitTool, SignalDuringTheWriteRemovesTheTemporaryFile) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string dir = make_scratch_directory();
    const std::string output = dir + "result.vtu", marker = dir + "stalled";
    write_file(output, "an older result");
    // start_tool replaces an inherited ASAN_OPTIONS, so its old value is carried over here and the
    // new option is joined to it with a colon.
    std::string sanitizer_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The shim comes before the sanitizer's runtime in the load order.
    sanitizer_options += (sanitizer_options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    const pid_t pid = start_tool(
        {{kExamples + "/sphere_hexahedra.mesh", "-o", output},
         {"LD_PRELOAD=" THARNWICK_STALL_WRITE_SHIM, "THARNWICK_STALL_PATTERN=.partial-",
          "THARNWICK_STALL_MARKER=" + marker, "ASAN_OPTIONS=" + sanitizer_options}});
    // The shim says when the tool is held inside a write of its temporary file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int raw = 0;
    bool ended = false;
    // The wait ends when the marker appears, when the tool ends early or after 60 seconds. With
    // WNOHANG waitpid returns 0 while the tool runs; if it returns the pid, the status is used up,
    // and the check after the loop stops the test before finish_tool.
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(ended) << "the tool ended before its write: " << read_file(temp_path("stderr"));
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the tool never reached its write";
    const std::vector<std::string> during = leftovers(dir);
    // Exactly one temporary file that already holds data must exist now, otherwise its absence
    // after the signal would prove nothing.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(during[0]), 0u);

    ::kill(pid, signal_number);
    const ToolRun run = finish_tool(pid);
    // The tool has to die of the signal itself, not exit with a code of its own, so that whoever
    // started it sees the true cause.
    EXPECT_EQ(run.signal, signal_number) << run.err;
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_EQ(read_file(output), "an older result");
    remove_scratch_directory(dir);
  }
}
#endif

// ---- The writers on a grid read from a VTK file ----------------------------

// What an input .vtu could hold: float points, a cell of lower dimension,
// arrays of several types and widths, strings, cell and field data, and an
// older "distance".
vtkSmartPointer<vtkUnstructuredGrid> source_grid() {
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToFloat();
  const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& corner : corners) points->InsertNextPoint(corner);
  grid->SetPoints(points);
  const vtkIdType tetrahedron[4] = {0, 1, 2, 3}, triangle[3] = {0, 1, 2};
  grid->InsertNextCell(VTK_TETRA, 4, tetrahedron);
  grid->InsertNextCell(VTK_TRIANGLE, 3, triangle);
  vtkNew<vtkDoubleArray> level;
  // The characters &, < and > are special in XML, and the spaces separate words in the legacy
  // format, so the name survives only if both writers encode it.
  level->SetName("level & <set>");
  vtkNew<vtkFloatArray> velocity;
  velocity->SetName("velocity");
  velocity->SetNumberOfComponents(3);
  vtkNew<vtkStringArray> label;
  label->SetName("label");
  vtkNew<vtkIntArray> old_distance;
  old_distance->SetName("distance");
  vtkNew<vtkIdTypeArray> ids;
  ids->SetName("ids");
  for (int i = 0; i < 4; ++i) {
    // The values are -0.5, 0.5, 1.5 and 2.5, and expect_source_kept looks for 0.5 at node 1. Its
    // other numbers come from this loop too, such as 300 for the last velocity component of node
    // 3, so both functions change together.
    level->InsertNextValue(i - 0.5);
    velocity->InsertNextTuple3(i, 10 * i, 100 * i);
    label->InsertNextValue("node " + std::to_string(i));
    // An int array of -7 differs from the new distances in both type and value, so a leftover is
    // recognised.
    old_distance->InsertNextValue(-7);
    ids->InsertNextValue(1000 + i);
  }
  grid->GetPointData()->AddArray(level);
  grid->GetPointData()->AddArray(old_distance);
  grid->GetPointData()->AddArray(label);
  grid->GetPointData()->AddArray(ids);
  // Makes velocity the active vectors, a role it has to keep while the new distance becomes the
  // active scalars.
  grid->GetPointData()->SetVectors(velocity);
  vtkNew<vtkIntArray> region;
  region->SetName("region");
  region->InsertNextValue(3);
  region->InsertNextValue(9);
  grid->GetCellData()->AddArray(region);
  vtkNew<vtkDoubleArray> time;
  time->SetName("time");
  time->InsertNextValue(0.25);
  grid->GetFieldData()->AddArray(time);
  return grid;
}

// Checks a grid read back from a file against the numbers set in source_grid. with_field_data is
// false for the legacy file, whose field data is left unchecked.
void expect_source_kept(vtkUnstructuredGrid* grid, const std::vector<double>& distance,
                        bool with_field_data) {
  ASSERT_EQ(grid->GetNumberOfPoints(), 4);
  ASSERT_EQ(grid->GetNumberOfCells(), 2);
  EXPECT_EQ(grid->GetCellType(0), VTK_TETRA);
  EXPECT_EQ(grid->GetCellType(1), VTK_TRIANGLE);
  EXPECT_EQ(grid->GetCell(1)->GetPointId(2), 2);
  EXPECT_EQ(grid->GetPoints()->GetDataType(), VTK_FLOAT);
  EXPECT_EQ(grid->GetPoint(3)[2], 1.0);
  vtkPointData* arrays = grid->GetPointData();
  vtkDataArray* written = arrays->GetArray("distance");
  ASSERT_TRUE(written);
  // The old array held ints, so a double type shows that the array was replaced and not just
  // refilled.
  EXPECT_EQ(written->GetDataType(), VTK_DOUBLE);
  EXPECT_EQ(arrays->GetScalars(), written);
  ASSERT_TRUE(arrays->GetVectors());
  EXPECT_STREQ(arrays->GetVectors()->GetName(), "velocity");
  EXPECT_EQ(arrays->GetVectors()->GetComponent(3, 2), 300.0);
  ASSERT_TRUE(arrays->GetArray("level & <set>"));
  EXPECT_EQ(arrays->GetArray("level & <set>")->GetTuple1(1), 0.5);
  ASSERT_TRUE(arrays->GetArray("ids"));
  EXPECT_EQ(arrays->GetArray("ids")->GetTuple1(2), 1002.0);
  auto* label = vtkStringArray::SafeDownCast(arrays->GetAbstractArray("label"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->GetValue(3), "node 3");
  for (vtkIdType i = 0; i < 4; ++i) EXPECT_EQ(written->GetTuple1(i), distance[i]);
  ASSERT_TRUE(grid->GetCellData()->GetArray("region"));
  EXPECT_EQ(grid->GetCellData()->GetArray("region")->GetTuple1(1), 9.0);
  if (with_field_data) {
    ASSERT_TRUE(grid->GetFieldData()->GetArray("time"));
    EXPECT_EQ(grid->GetFieldData()->GetArray("time")->GetTuple1(0), 0.25);
  }
}

TEST(ReinitTool, WritersKeepEveryArrayOfASourceGridAndReplaceDistance) {
  const std::string dir = make_scratch_directory();
  vtkSmartPointer<vtkUnstructuredGrid> source = source_grid();
  // One third needs every bit of a double, and 2.5e-300 would become 0 in single precision, so a
  // loss of precision on the way shows in the exact comparison.
  const std::vector<double> distance = {-0.5, 0.1, 1.0 / 3.0, 2.5e-300};
  // An empty mesh: the four points and two cells expected in the file can come only from the
  // source grid.
  const tharnwick::LevelsetMeshData unused;
  std::string message;
  ASSERT_TRUE(tharnwick::write_result_file(dir + "source.vtu", tharnwick::OutputFormat::vtu,
                                           unused, distance, source, &message)) << message;
  vtkNew<vtkXMLUnstructuredGridReader> xml;
  xml->SetFileName((dir + "source.vtu").c_str());
  xml->Update();
  expect_source_kept(xml->GetOutput(), distance, true);

  ASSERT_TRUE(tharnwick::write_result_file(dir + "source.vtk", tharnwick::OutputFormat::vtk,
                                           unused, distance, source, &message)) << message;
  vtkNew<vtkUnstructuredGridReader> legacy;
  legacy->SetFileName((dir + "source.vtk").c_str());
  legacy->Update();
  expect_source_kept(legacy->GetOutput(), distance, false);

  // The source itself is left as it was.
  EXPECT_EQ(source->GetPointData()->GetArray("distance")->GetDataType(), VTK_INT);
  EXPECT_EQ(source->GetPointData()->GetArray("distance")->GetTuple1(0), -7.0);

  // One distance per point, or nothing is written.
  for (auto format : {tharnwick::OutputFormat::vtu, tharnwick::OutputFormat::vtk}) {
    // The format is passed explicitly, so the one .vtu name serves for both formats.
    EXPECT_FALSE(tharnwick::write_result_file(dir + "short.vtu", format, unused,
                                              {1.0, 2.0, 3.0}, source, &message));
    EXPECT_NE(message.find("has 4 points but 3 distances"), std::string::npos) << message;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "short.vtu"));
  EXPECT_TRUE(leftovers(dir).empty());
  remove_scratch_directory(dir);
}

TEST(ReinitTool, WritersRefuseAnElementTypeWithoutAVtkCell) {
  EXPECT_EQ(tharnwick::vtk_cell_type(6), VTK_PYRAMID);
  EXPECT_EQ(tharnwick::vtk_cell_type(5), VTK_HEXAHEDRON);
  // 0 and 7 lie just outside the codes that have a VTK cell, and -1 marks them as unknown.
  EXPECT_EQ(tharnwick::vtk_cell_type(0), -1);
  EXPECT_EQ(tharnwick::vtk_cell_type(7), -1);
  const std::string dir = make_scratch_directory();
  tharnwick::LevelsetMeshData mesh = read_mesh(kExamples + "/sphere_tetrahedra.mesh");
  // Only the type code of one element changes; its offsets and nodes stay valid, so the code alone
  // is what the writer can object to. The message has to name this index.
  mesh.element_types[17] = 9;
  const std::vector<double> distance(mesh.node_phi.size(), 1.0);
  for (const char* name : {"bad.vtu", "bad.vtk"}) {
    SCOPED_TRACE(name);
    write_file(dir + name, "an older result");
    tharnwick::OutputFormat format;
    ASSERT_TRUE(tharnwick::output_format_of(name, &format));
    std::string message;
    EXPECT_FALSE(tharnwick::write_result_file(dir + name, format, mesh, distance, nullptr, &message));
    EXPECT_EQ(message, "element 17 has the type code 9, which has no VTK cell type");
    // The refusal comes before the existing file is touched, as with the tool's own errors.
    EXPECT_EQ(read_file(dir + name), "an older result");
  }
  EXPECT_TRUE(leftovers(dir).empty());
  remove_scratch_directory(dir);
}

// ---- input formats -------------------------------------------------------------

}  // namespace
