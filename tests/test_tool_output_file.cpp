// tharnwick-reinit's output file: every kind of target kept whole (regular
// files, links, devices, FIFOs, directories and files it may not write), and
// no temporary file left by a signal during the write.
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
#include <vector>

// Both tests launch the real tool as a child process and judge it by its exit status, its captured
// output and what is left on disk. start_tool forks and executes it with both output streams sent
// to files, and finish_tool waits for that process and reads the files back, so the two are called
// as a pair, one run at a time within a test. The first test walks a table of targets that share
// one scratch directory. The second holds the tool inside a write, sends it a signal and looks at
// the directory before and after.
extern char** environ;

namespace {

using namespace tool_test;

// ---- Output targets ---------------------------------------------------------

const uid_t kNobody = 65534;

struct Launch {
  std::vector<std::string> arguments;
  // An entry here wins over an inherited variable of the same name, see start_tool.
  std::vector<std::string> environment;  // NAME=VALUE, added to the test's own
  bool as_nobody = false;                // user and group 65534 (the test runs as root)
};

// Starts the tool without a shell, its output and errors going to files of
// the running test.
pid_t start_tool(const Launch& launch) {
  std::vector<std::string> arguments = {kTool};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  // An inherited variable is dropped when the launch sets the same name, since with two entries of
  // one name the tool could read the inherited one. Names are compared up to the '=': an added
  // "ASAN_OPTIONS=x" removes an inherited "ASAN_OPTIONS=y" but not "ASAN_OPTIONS_2=y".
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& added : launch.environment) {
      replaced = replaced || text.substr(0, text.find('=')) == added.substr(0, added.find('='));
    }
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  // These hold bare pointers into the strings above, so they are filled only once both string
  // vectors are complete; a later insertion could move the strings and leave the pointers
  // dangling. execve needs the null at the end of each array.
  std::vector<char*> argv, envp;
  for (std::string& text : arguments) argv.push_back(text.data());
  for (std::string& text : environment) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // Opened before the fork, under the test's own user, so that a child running as user 65534 can
  // still write to them. O_TRUNC drops the text of an earlier run in the same test.
  const int out = ::open(temp_path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(temp_path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The tool starts with the signals' default actions, whatever the test
    // was started with (a shell ignores SIGINT in background jobs, nohup SIGHUP).
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
    // A blocked signal stays blocked across execve, so the mask is emptied too; otherwise a signal
    // sent to the tool might just stay pending.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The user is changed last, because after setuid the process no longer has the privilege to
    // change its groups. Status 126 marks a failure here and 127 a failed execve; no row of the
    // tests expects either.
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

// Blocks until the process ends, and only then reads the two files, so their text is complete. A
// normal exit gives its status and signal 0; death by a signal gives status -1 and the signal's
// number.
ToolRun finish_tool(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(temp_path("stdout")),
              read_file(temp_path("stderr"))};
  run.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return run;
}


// Uses lstat, so a symbolic link is reported as a link and not as the file it points to. On
// failure the mode is 0, which fails the S_ISREG, S_ISDIR, S_ISFIFO and S_ISCHR checks alike.
struct stat status_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Gives the link's stored text, unresolved, or an empty string if the path is missing or is no
// link; the error code keeps it from throwing.
std::string link_text(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}


// Reads a FIFO to its end on a thread of its own, from the moment a writer opens it.
struct FifoReader {
  // path has to stay declared before fifo_itself, whose initialiser opens it: members are
  // initialised in the order of declaration. The thread appends to received, so it may be read
  // only after the join in finish.
  std::string path, received;
  int fifo_itself;  // the FIFO's inode, even should a regular file take its name
  std::thread thread;
  explicit FifoReader(std::string fifo)
      : path(std::move(fifo)), fifo_itself(::open(path.c_str(), O_PATH)) {
    thread = std::thread([this] {
      // This open blocks until some process opens the FIFO for writing, and read returns 0 once
      // the last writer has closed it.
      const int descriptor = ::open(path.c_str(), O_RDONLY);
      char chunk[4096];
      ssize_t count;
      while (descriptor >= 0 && (count = ::read(descriptor, chunk, sizeof chunk)) > 0) {
        received.append(chunk, static_cast<std::size_t>(count));
      }
      if (descriptor >= 0) ::close(descriptor);
    });
  }
  // Should the tool never have opened the FIFO, a writer of our own ends the wait.
  std::string finish() {
    // An O_PATH descriptor can be neither read nor written, but opening it again through /proc
    // reaches the same inode, whatever the path names by now.
    const std::string reopened = "/proc/self/fd/" + std::to_string(fifo_itself);
    // With O_NONBLOCK the open fails at once if the thread has already read to the end and closed
    // its side; a plain open would wait for a new reader.
    const int unblock = ::open(reopened.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    thread.join();
    ::close(fifo_itself);
    return received;
  }
};

TEST(ReinitTool, OutputTargetsKeepEveryFileWhole) {
  // Root can create device nodes but is not stopped by directory permissions, so this decides both
  // which rows can be set up and which run the tool as user 65534.
  const bool root = ::geteuid() == 0;
  const std::string dir = make_scratch_directory();
  const std::string input = dir + "input.mesh";
  const std::string mesh_text = read_file(kExamples + "/circle_triangles.mesh");
  write_file(input, mesh_text);
  ::chmod(input.c_str(), 0644);
  const std::string distances = distance_lines(input);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. A mask of 022
  // gives 0666 & ~022 = 0644.
  const mode_t new_file_mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();

  struct Row {
    const char* what;
    std::function<bool()> setup;  // false: the row does not apply here
    std::string output;
    int status;
    std::string message;
    std::function<void()> check;  // what the target holds afterwards
    bool fifo = false, as_nobody = false;
  };
  // The type is checked without following links, so a symbolic link to a file with the right text
  // does not pass.
  const auto regular_holding = [&](const std::string& path, const std::string& text) {
    EXPECT_TRUE(S_ISREG(status_of(path).st_mode)) << path;
    EXPECT_EQ(read_file(path), text) << path;
  };
  // Setups run one by one in the loop below, each just before its launch, and the names they
  // create differ because they share the directory. In these rows status 0 is a finished write, 1
  // a failed write and 2 a refused target.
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
         // The link's text is relative, so it resolves inside the scratch directory. The check
         // wants both halves: the link still in place and the new text in the file it names.
         write_file(dir + "other.txt", "an older result\n");
         return ::symlink("other.txt", (dir + "to_other.txt").c_str()) == 0;
       },
       dir + "to_other.txt", 0, "interface cells",
       [&] {
         EXPECT_EQ(link_text(dir + "to_other.txt"), "other.txt");
         regular_holding(dir + "other.txt", distances);
       }},
      {"a dangling symbolic link",
       [&] { return ::symlink("made.txt", (dir + "dangling.txt").c_str()) == 0; },
       dir + "dangling.txt", 0, "interface cells",
       [&] {
         EXPECT_EQ(link_text(dir + "dangling.txt"), "made.txt");
         regular_holding(dir + "made.txt", distances);
         // The mask 07777 strips the file type bits, leaving the permissions to compare with those
         // of a plainly created file.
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
         const struct stat st = status_of(dir + "null.txt");
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         // Comparing the device number as well shows that the node is still the same device, not
         // just some character device.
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
         // The directory starts out writable so that the file can be put in it, and is closed to
         // writing only afterwards.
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
         // 0640 differs from the 0644 a new file gets under a mask of 022, so a result that merely
         // took the default mode would be noticed.
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         if (root) {
           EXPECT_EQ(st.st_uid, kNobody);
           EXPECT_EQ(st.st_gid, kNobody);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without root the device rows return false and are skipped; as root no setup has an excuse to
    // fail.
    if (!row.setup()) {
      EXPECT_FALSE(root) << "cannot set up the row as root";
      continue;
    }
    // The reader has to be waiting before the tool starts, because opening a FIFO for writing
    // blocks until there is a reader, and finish_tool would then never return.
    std::unique_ptr<FifoReader> reader;
    if (row.fifo) reader = std::make_unique<FifoReader>(row.output);
    const ToolRun run = finish_tool(start_tool({{input, "-o", row.output}, {}, row.as_nobody}));
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    if (row.status != 0) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    if (reader) EXPECT_EQ(reader->finish(), distances);
    row.check();
    // Checked after each row, which is why the row whose target is the input itself has an empty
    // check.
    EXPECT_EQ(read_file(input), mesh_text);
    EXPECT_TRUE(S_ISREG(status_of(input).st_mode));
    // The streamed text is evaluated only when the expectation fails, so indexing the first
    // leftover never touches an empty list.
    EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
  }
  remove_scratch_directory(dir);
}

#ifdef THARNWICK_STALL_WRITE_SHIM
TEST(ReinitTool, SignalDuringTheWriteRemovesTheTemporaryFile) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // The marker lies in the scratch directory, which is removed at the end of each pass, so one
    // signal's marker cannot end the wait for the next.
    const std::string dir = make_scratch_directory();
    const std::string output = dir + "result.vtu", marker = dir + "stalled";
    write_file(output, "an older result");
    // start_tool replaces an inherited ASAN_OPTIONS, so its value is carried over here:
    // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0", and an unset one gets no
    // leading colon.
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
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      // A match here reaps the process, so finish_tool could no longer wait for it; the assertion
      // on ended leaves the test before that call.
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(ended) << "the tool ended before its write: " << read_file(temp_path("stderr"));
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the tool never reached its write";
    // One temporary file that already holds bytes proves that the signal arrives partway through
    // the output and that there is something to remove.
    const std::vector<std::string> during = leftovers(dir);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(during[0]), 0u);

    ::kill(pid, signal_number);
    // Should the signal not end it, the test fails instead of waiting forever.
    const auto has_ended = [pid] {
      // WNOWAIT leaves the ended process unreaped, so finish_tool can still collect its status.
      // With WNOHANG, waitid also returns 0 while the process is running, and only si_pid, zero
      // until then, tells the cases apart.
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_ended() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait in finish_tool is sure to end.
    if (!has_ended()) {
      ADD_FAILURE() << "the signal did not end the tool";
      ::kill(pid, SIGKILL);
    }
    const ToolRun run = finish_tool(pid);
    // The tool has to die of the signal itself; cleaning up and then exiting with a status would
    // leave run.signal at 0 and fail here.
    EXPECT_EQ(run.signal, signal_number) << run.err;
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_EQ(read_file(output), "an older result");
    remove_scratch_directory(dir);
  }
}
#endif

}  // namespace
