#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/process.h"

namespace brenk::platform {

void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void release_free_memory() { ::malloc_trim(0); }

void set_thread_name(const char* name) {
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "%s", name);
  ::pthread_setname_np(::pthread_self(), buf);
}

std::optional<std::string> login_shell() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_shell || !*found->pw_shell) return std::nullopt;
    return std::string(found->pw_shell);
  }
  return std::nullopt;
}

}  // namespace brenk::platform
