// The output file on POSIX systems: links followed, permission bits and
// owner kept, the temporary file removed on SIGINT, SIGTERM and SIGHUP.
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file_internal.h"

namespace tharnwick {
namespace output_file_internal {

bool write_all(OutputFile* file, const char* data, std::size_t size) {
  while (size > 0 && file->error == 0) {
    // At most 1 GiB a call: some systems refuse larger single writes.
    const std::size_t chunk = std::min<std::size_t>(size, std::size_t{1} << 30);
    const ssize_t written = ::write(file->descriptor, data, chunk);
    if (written < 0) {
      if (errno != EINTR) file->error = errno;
      continue;
    }
    if (written == 0) {
      file->error = ENOSPC;  // a device that takes no more
      continue;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return file->error == 0;
}

}  // namespace output_file_internal

using namespace output_file_internal;

namespace {

namespace fs = std::filesystem;

constexpr int kMostLinksFollowed = 40;  // as the kernel's own limit

// The parent directory of a path, "." for a bare file name.
std::string directory_of(const std::string& path) {
  const std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Follows symbolic links from name to the file they end at, which need not
// exist (a dangling link then gets its target created, as cp does).
bool follow_links(const std::string& name, std::string* target, std::string* message) {
  fs::path path = name;
  for (int hops = 0;; ++hops) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && status.type() != fs::file_type::not_found) {
      *message = "cannot inspect " + path.string() + ": " + error.message();
      return false;
    }
    if (status.type() != fs::file_type::symlink) break;
    if (hops == kMostLinksFollowed) {
      *message = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
      return false;
    }
    const fs::path link = fs::read_symlink(path, error);
    if (error) {
      *message = "cannot read the link " + path.string() + ": " + error.message();
      return false;
    }
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  *target = path.string();
  return true;
}

// The temporary file to remove when a signal ends the process. Static
// storage: the handler may use nothing else.
char g_temporary[PATH_MAX + 1];
volatile std::sig_atomic_t g_temporary_exists = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_on_signal(int signal_number) {
  if (g_temporary_exists) ::unlink(g_temporary);
  // SA_RESETHAND has restored the default action and SA_NODEFER lets it act
  // now: the process ends with this signal's usual status.
  ::raise(signal_number);
}

void install_cleanup_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : kCleanupSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    // A signal ignored by the parent (nohup) stays ignored.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Holds the cleanup signals back while the temporary file comes into being
// or goes away, so that the handler never sees it half made.
struct SignalBlock {
  sigset_t previous;
  SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : kCleanupSignals) sigaddset(&blocked, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  }
  ~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

void remove_temporary(OutputFile* file) {
  if (file->temporary.empty()) return;
  SignalBlock block;
  ::unlink(file->temporary.c_str());
  g_temporary_exists = 0;
  file->temporary.clear();
}

// Gives the new file the old one's permission bits, owner and group; the
// set-user-ID and set-group-ID bits only where the owner or group could be
// kept. A new file gets what open(2) would give it: 0666 less the umask.
bool set_permissions(int descriptor, bool replacing, const struct stat& old, std::string* message) {
  mode_t mode;
  if (replacing) {
    mode = old.st_mode & 07777;
    bool owner_kept = old.st_uid == ::geteuid();
    bool group_kept = old.st_gid == ::getegid();
    if (!owner_kept || !group_kept) {
      if (::fchown(descriptor, old.st_uid, old.st_gid) == 0) {
        owner_kept = group_kept = true;
      } else if (::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0) {
        group_kept = true;
      }
    }
    if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!group_kept) mode &= ~static_cast<mode_t>(S_ISGID);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(descriptor, mode) != 0) {
    *message = "cannot set the permissions of the temporary file: " + reason(errno);
    return false;
  }
  return true;
}

// fsync of a device, a FIFO or a file system that keeps nothing may be
// refused; there is then nothing to sync.
bool sync_descriptor(int descriptor) {
  if (::fsync(descriptor) == 0) return true;
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP || errno == EOPNOTSUPP;
}

}  // namespace

bool open_output_file(const std::string& output, OutputFile* file, std::string* message) {
  *file = OutputFile{};
  file->name = output;
  file->buffer.reserve(kBufferSize);
  if (output == "-") {
    file->target = output;
    file->descriptor = STDOUT_FILENO;
    file->direct = true;
    return true;
  }
  // A device or FIFO, links followed by the kernel: written in place. The
  // kernel's own links count too (/dev/stdout to /proc/self/fd/1 to
  // "pipe:[...]", which names no file), so the name given is opened.
  struct stat reached {};
  if (::stat(output.c_str(), &reached) == 0 && !S_ISREG(reached.st_mode) &&
      !S_ISDIR(reached.st_mode)) {
    std::string followed, unused;
    struct stat end {};
    file->target = follow_links(output, &followed, &unused) &&
                           ::lstat(followed.c_str(), &end) == 0
                       ? followed
                       : output;
    // No O_CREAT: should it vanish, no regular file takes its name.
    file->descriptor = ::open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (file->descriptor < 0) {
      *message = about(*file, "cannot open it: " + reason(errno));
      return false;
    }
    struct stat opened {};
    if (::fstat(file->descriptor, &opened) != 0 || opened.st_dev != reached.st_dev ||
        opened.st_ino != reached.st_ino) {
      *message = about(*file, "it was replaced while being opened");
      discard_output_file(file);
      return false;
    }
    file->direct = true;
    return true;
  }
  if (!follow_links(output, &file->target, message)) return false;
  const std::string& target = file->target;

  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) {
    *message = about(*file, "cannot inspect it: " + reason(errno));
    return false;
  }
  if (exists && S_ISDIR(old.st_mode)) {
    *message = about(*file, reason(EISDIR));
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or FIFO: written in place. No O_CREAT: should it vanish, no
    // regular file takes its name.
    file->descriptor = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (file->descriptor < 0) {
      *message = about(*file, "cannot open it: " + reason(errno));
      return false;
    }
    struct stat opened {};
    if (::fstat(file->descriptor, &opened) != 0 || opened.st_dev != old.st_dev ||
        opened.st_ino != old.st_ino) {
      *message = about(*file, "it was replaced while being opened");
      discard_output_file(file);
      return false;
    }
    file->direct = true;
    return true;
  }

  const std::string name_template = target + ".partial-XXXXXX";
  if (name_template.size() >= sizeof g_temporary) {
    *message = about(*file, "cannot create a temporary file beside it: " + reason(ENAMETOOLONG));
    return false;
  }
  install_cleanup_handlers();
  int creation_error = 0;
  {
    SignalBlock block;
    std::memcpy(g_temporary, name_template.c_str(), name_template.size() + 1);
    file->descriptor = ::mkostemp(g_temporary, O_CLOEXEC);
    if (file->descriptor >= 0) {
      g_temporary_exists = 1;
      file->temporary = g_temporary;
    } else {
      creation_error = errno;
    }
  }
  if (file->descriptor < 0) {
    *message = about(*file, "cannot create a temporary file beside it: " + reason(creation_error));
    return false;
  }
  if (!set_permissions(file->descriptor, exists, old, message)) {
    discard_output_file(file);
    return false;
  }
  return true;
}

bool commit_output_file(OutputFile* file, std::string* message) {
  if (!flush_buffer(file)) {
    *message = output_error_message(*file);
    discard_output_file(file);
    return false;
  }
  if (file->direct) {
    bool ok = sync_descriptor(file->descriptor);
    int error = errno;
    if (file->descriptor != STDOUT_FILENO) {
      if (::close(file->descriptor) != 0 && ok) {
        ok = false;
        error = errno;
      }
      file->descriptor = -1;
    }
    if (!ok) *message = about(*file, reason(error));
    return ok;
  }

  // The data reach the disk before the name does.
  if (::fsync(file->descriptor) != 0) {
    *message = about(*file, "cannot sync it to disk: " + reason(errno));
    discard_output_file(file);
    return false;
  }
  const int descriptor = file->descriptor;
  file->descriptor = -1;
  if (::close(descriptor) != 0) {
    *message = about(*file, reason(errno));
    discard_output_file(file);
    return false;
  }
  int rename_error = 0;
  {
    SignalBlock block;
    if (::rename(file->temporary.c_str(), file->target.c_str()) == 0) {
      g_temporary_exists = 0;
      file->temporary.clear();
    } else {
      rename_error = errno;
    }
  }
  if (rename_error != 0) {
    *message = about(*file, "cannot rename the temporary file over it: " + reason(rename_error));
    discard_output_file(file);
    return false;
  }
  const std::string directory = directory_of(file->target);
  const int directory_descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = directory_descriptor >= 0 && sync_descriptor(directory_descriptor);
  const int sync_error = errno;
  if (directory_descriptor >= 0) ::close(directory_descriptor);
  if (!synced) {
    *message = about(*file, "replaced, but syncing its directory failed: " + reason(sync_error));
    return false;
  }
  return true;
}

void discard_output_file(OutputFile* file) {
  if (file->descriptor >= 0 && file->descriptor != STDOUT_FILENO) ::close(file->descriptor);
  file->descriptor = -1;
  remove_temporary(file);
}

}  // namespace tharnwick
