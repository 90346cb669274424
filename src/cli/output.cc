#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace brenk::cli {
namespace {

void write_fd(int fd, std::string_view text) {
  // Standard error may also carry log lines written through stdio; flush
  // those first so that lines keep their order.
  std::fflush(fd == 1 ? stdout : stderr);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return;  // no stream attached: discard
      std::_Exit(1);
    }
    if (n == 0) std::_Exit(1);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void write_err(std::string_view text) { write_fd(2, text); }
void write_out(std::string_view text) { write_fd(1, text); }

}  // namespace brenk::cli
