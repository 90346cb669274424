/*
 * Finds programs, runs them with their output captured, and installs files. run_program ties a
 * child's stdout and stderr to two pipes, collects both until they end, and only then waits for
 * the exit status. install_file writes a temporary file beside the destination and renames it into
 * place once its content is synced. Descriptors are held by UniqueFd, so early returns close them.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/program.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace brenk::platform {
namespace {

namespace fs = std::filesystem;

// Applies to stdout and stderr separately.
constexpr size_t kOutputCap = 1 << 20;

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  // The regular-file test is needed because execute permission on a directory means it may be
  // searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Reads both pipes until both reach their end; an output past the cap is
// still drained, so the program never blocks on a full pipe.
void collect(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> into{&out, &err};
  std::array<char, 4096> buf{};
  int open = 2;
  while (open > 0) {
    // Polling both pipes avoids a deadlock: reading one to its end first would stall once the
    // program filled the other.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so a finished pipe drops out while the other is still
        // read. The descriptor itself stays open; the caller owns it.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string& s = *into[i];
      // Appends only what still fits: with 1048000 bytes held and 4096 read, 576 are kept. At the
      // cap the count is 0 and the data is dropped.
      s.append(buf.data(),
               std::min(static_cast<size_t>(n), kOutputCap - std::min(kOutputCap, s.size())));
    }
  }
}

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
  // A name with a slash is a path already, so it is not searched for.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries depend on the current directory and are skipped.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Blocks until both pipes have ended and the program has exited. argv[0] is used as a path, with
// no search of PATH.
Result<ProgramRun> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to run");
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
  // Owned before the second pipe is made, so a failure there closes these two.
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // The pointers refer to the strings in `argv`, which outlive the spawn. The list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error code itself, so errno is not consulted.
  if (rc != 0) return fail(os_error_text(rc));
  // While this process holds the write ends, the pipes never reach their end and collect would
  // wait forever.
  out_write.reset();
  err_write.reset();

  ProgramRun run;
  collect(out_read.get(), err_read.get(), run.out, run.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  // A program ended by a signal gets 128 plus its number, as in shells: SIGKILL, 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Result<fs::path> current_executable() {
  std::array<char, PATH_MAX> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) return fail("/proc/self/exe: {}", last_os_error());
  // readlink does not terminate its result, so the length comes from the return value.
  return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
}

Status install_file(const fs::path& dest, std::span<const uint8_t> bytes, unsigned mode) {
  fs::path temp = dest;
  // Kept in the destination's directory because rename cannot cross file systems; the pid keeps
  // two processes from sharing a name.
  temp += fmt::format(".new-{}", ::getpid());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail("write {}: {}", temp.string(), last_os_error());
  auto give_up = [&](std::string_view what) -> Status {
    // The text is taken before unlink, which may change errno.
    const std::string text = last_os_error();
    ::unlink(temp.c_str());
    return fail("{} {}: {}", what, temp.string(), text);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("write");
    done += static_cast<size_t>(n);
  }
  // Set only once the content is complete. Unlike the mode given to open, fchmod is not reduced by
  // the umask.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return give_up("chmod");
  // Synced before the rename, so that a crash does not leave the final name on content that never
  // reached the device.
  if (::fsync(fd.get()) != 0) return give_up("fsync");
  // close hands back its error code, so this path does not use give_up, which reads errno.
  if (const int err = fd.close(); err != 0) {
    ::unlink(temp.c_str());
    return fail("write {}: {}", temp.string(), os_error_text(err));
  }
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    const std::string text = last_os_error();
    ::unlink(temp.c_str());
    return fail("rename to {}: {}", dest.string(), text);
  }
  return ok();
}

}  // namespace brenk::platform
