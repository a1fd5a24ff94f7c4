// tharnwick-reinit's progress lines and Ctrl-C: the stages' lines on a
// terminal (a pseudo-terminal here), none with --quiet or through a pipe;
// Ctrl-C during the computation, pressed by a shim at the moment the compute
// line is drawn, stops the tool with status 16 and leaves the output as it
// was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = THARNWICK_REINIT_TOOL;
const std::string kMesh = std::string(THARNWICK_EXAMPLES_DIR) + "/sphere_hexahedra.mesh";
constexpr int kExitInterrupted = 16;

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "tool_progress_" + std::to_string(::getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ToolRun {
  int status = -1;  // -1 when a signal ended the tool
  std::string err;  // standard error, as the terminal or the pipe got it
};

enum class StandardError { terminal, pipe };

// Runs the tool with arguments, standard error on a new pseudo-terminal or
// a pipe, standard output to a file, and the extra environment variables.
ToolRun run_tool(StandardError to, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
  int reading = -1, writing = -1;
  if (to == StandardError::terminal) {
    if (::openpty(&reading, &writing, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return {};
    }
  } else {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    reading = ends[0];
    writing = ends[1];
  }
  std::vector<std::string> argv_text = {kTool};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const std::string out = temp_path("stdout");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_descriptor = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_descriptor, 1);
    ::dup2(writing, 2);
    ::close(reading);
    ::signal(SIGINT, SIG_DFL);
    for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(writing);
  ToolRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(reading, buffer, sizeof buffer);
    if (got > 0) {
      run.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's other side is closed
    }
  }
  ::close(reading);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// The environment that has the shim press Ctrl-C once the tool writes
// pattern; the shim comes before a sanitizer's runtime in the load order.
std::vector<std::string> interrupt_at(const std::string& pattern) {
  std::string sanitizer_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  sanitizer_options += (sanitizer_options.empty() ? "" : ":") +
                       std::string("verify_asan_link_order=0");
  return {"LD_PRELOAD=" THARNWICK_INTERRUPT_SHIM, "THARNWICK_INTERRUPT_PATTERN=" + pattern,
          "ASAN_OPTIONS=" + sanitizer_options};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(ToolProgress, OneLinePerStageOnATerminal) {
  const std::string output = temp_path("distances.txt");
  const ToolRun run = run_tool(StandardError::terminal, {kMesh, "--threads", "2", "-o", output});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each stage's line is drawn from the line's start and redrawn in place;
  // it ends with its last state and a line feed (the terminal's CR LF).
  EXPECT_NE(run.err.find("\rread "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\rcompute    0%"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\rwrite "), std::string::npos) << run.err;
  const std::size_t last_compute = run.err.rfind("\rcompute");
  ASSERT_NE(last_compute, std::string::npos);
  EXPECT_EQ(run.err.compare(last_compute, 14, "\rcompute  100%"), 0) << run.err;
  const std::size_t line_end = run.err.find("\r\n", last_compute);
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_NE(run.err.substr(last_compute, line_end - last_compute).find(" s"), std::string::npos);
  // In stage order, then the summary, which is there as without a terminal.
  EXPECT_LT(run.err.find("\rread "), run.err.find("\rcompute"));
  EXPECT_LT(run.err.rfind("\rcompute"), run.err.find("\rwrite "));
  EXPECT_LT(run.err.rfind("\rwrite "), run.err.find("sphere_hexahedra.mesh: 3-D"));
  EXPECT_EQ(count(run.err, "\r\nread "), 1u);  // the summary's times
}

TEST(ToolProgress, NoneWithQuietOrThroughAPipe) {
  const std::string output = temp_path("distances.txt");
  const struct {
    const char* how;
    StandardError to;
    bool quiet;
  } rows[] = {{"--quiet on a terminal", StandardError::terminal, true},
              {"a pipe", StandardError::pipe, false},
              {"--quiet and a pipe", StandardError::pipe, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    std::vector<std::string> arguments = {kMesh, "-o", output};
    if (row.quiet) arguments.push_back("--quiet");
    const ToolRun run = run_tool(row.to, arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\r', 0), row.to == StandardError::terminal
                                         ? run.err.find("\r\n")  // the terminal's line ends only
                                         : std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("compute  "), std::string::npos) << run.err;  // the summary has one space
    EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("sphere_hexahedra.mesh: 3-D"), std::string::npos) << run.err;
  }
}

// Ctrl-C during the computation, fast (cancelled by the callback) and
// reference (the tool ends at once), leaves the older output untouched and
// no temporary file.
TEST(ToolProgress, CtrlCDuringTheComputationWritesNothing) {
  struct Row {
    const char* how;
    std::vector<std::string> arguments;
  };
  std::vector<Row> rows = {{"fast", {}}, {"fast, 1 thread", {"--threads", "1"}}};
#if THARNWICK_WITH_VTK
  rows.push_back({"reference", {"--reference"}});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    const std::string directory = temp_path("scratch");
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::string output = directory + "/distances.txt";
    std::ofstream(output) << "an older result\n";
    std::vector<std::string> arguments = {kMesh, "-o", output};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const ToolRun run = run_tool(StandardError::terminal, arguments, interrupt_at("compute"));
    EXPECT_EQ(run.status, kExitInterrupted) << run.err;
    EXPECT_NE(run.err.find("tharnwick-reinit: interrupted during the computation; nothing "
                           "written\r\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("\rwrite "), std::string::npos) << run.err;
    EXPECT_EQ(read_file(output), "an older result\n");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u) << "a temporary file was left";
    std::filesystem::remove_all(directory);
  }
}

TEST(ToolProgress, CtrlCBeforeTheComputationEndsTheToolAsUsual) {
  // While reading, Ctrl-C has its default action: nothing has been written.
  const std::string output = temp_path("distances.txt");
  std::filesystem::remove(output);
  const ToolRun run =
      run_tool(StandardError::terminal, {kMesh, "-o", output}, interrupt_at("read"));
  EXPECT_EQ(run.status, -1) << run.err;
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
