/*
 * Wraps process-wide services of POSIX and glibc: exit, heap tuning, environment, signals,
 * descriptor limit and the user's shell. The functions are independent of each other, but many
 * change state that the whole process shares. Lookups return copies and use an empty optional
 * where there is no answer.
 */
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <vector>

#include "platform/process.h"

namespace brenk::platform {

// _exit skips atexit handlers and static destructors, and would also drop buffered output, so all
// stdio streams are flushed first.
void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator serves
// every allocation and glibc's heap is never set up; malloc_trim would set it
// up on first use, and two threads doing that at once (two sessions ending
// together) read its half-made bins and crash. There is nothing of glibc's to
// trim then anyway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENK_GLIBC_HEAP_UNUSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENK_GLIBC_HEAP_UNUSED 1
#endif
#endif

void release_free_memory() {
#ifndef BRENK_GLIBC_HEAP_UNUSED
  ::malloc_trim(0);
#endif
}

uint32_t current_pid() { return static_cast<uint32_t>(::getpid()); }

std::optional<std::string> host_name() {
  // Zero-filled and one byte longer than the size passed on, so the name is terminated even if it
  // was cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives nullopt, a variable set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

// Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// A value of 0 leaves that setting as it is.
void tune_allocator(const AllocatorTuning& tuning) {
  // mallopt takes an int, so a threshold of 3 GiB is passed as INT_MAX instead of wrapping to a
  // negative number.
  auto clamp = [](std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, INT_MAX)); };
  if (tuning.arenas > 0) ::mallopt(M_ARENA_MAX, tuning.arenas);
  if (tuning.mmap_threshold > 0) ::mallopt(M_MMAP_THRESHOLD, clamp(tuning.mmap_threshold));
  if (tuning.trim_threshold > 0) ::mallopt(M_TRIM_THRESHOLD, clamp(tuning.trim_threshold));
}

// Raises the soft limit to the hard one and returns the soft limit from before, even if the raise
// is refused.
std::optional<uint64_t> raise_descriptor_limit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  const uint64_t original = lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : lim.rlim_cur;
  if (lim.rlim_cur != lim.rlim_max) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return original;
}

std::optional<std::string> login_shell() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for "no fixed size"; 4096 is then the start.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    // The buffer was too small for the entry. Doubling from 4096, the eighth and last attempt uses
    // 524288 bytes.
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_shell || !*found->pw_shell) return std::nullopt;
    // pw_shell points into `buf`, so the text is copied out before the buffer goes.
    return std::string(found->pw_shell);
  }
  return std::nullopt;
}

}  // namespace brenk::platform
