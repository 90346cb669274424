/*
 * Reads standard input and writes the standard streams, reporting failures as values. Output goes
 * straight to the descriptor once stdio's buffer is flushed, which keeps the two in order. Line
 * reads go through stdio but byte reads bypass it, so a byte read does not see what a line read
 * left buffered.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/console.h"
#include "platform/os_error.h"
#include "platform/secure_wipe.h"

namespace brenk::platform {
namespace {

int fd_of(StdStream s) {
  switch (s) {
    case StdStream::In:
      return STDIN_FILENO;
    case StdStream::Out:
      return STDOUT_FILENO;
    case StdStream::Err:
      break;
  }
  return STDERR_FILENO;
}

struct FreeLine {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

bool is_terminal(StdStream s) { return ::isatty(fd_of(s)) == 1; }

StdWrite write_standard(StdStream s, std::string_view text) {
  // Standard error may also carry log lines written through stdio.
  std::fflush(s == StdStream::Out ? stdout : stderr);
  const int fd = fd_of(s);
  size_t done = 0;
  // A write may take only part: if 4 of 10 bytes are accepted, the next call sends the other 6.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? StdWrite::NotOpen : StdWrite::Failed;
    }
    if (n == 0) return StdWrite::Failed;
    done += static_cast<size_t>(n);
  }
  return StdWrite::Written;
}

Result<std::optional<char>> read_stdin_byte() {
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return std::optional<char>();
    return std::optional<char>(c);
  }
}

Result<std::optional<std::string>> read_stdin_line() {
  char* raw = nullptr;
  size_t cap = 0;
  // getline returns -1 for end of input and for errors alike; clearing errno keeps an older code
  // out of the message, and EIO stands in if none is set.
  errno = 0;
  const ssize_t n = ::getline(&raw, &cap, stdin);
  std::unique_ptr<char, FreeLine> buf(raw);
  if (n < 0) {
    const int err = errno;
    if (buf) secure_wipe(buf.get(), cap);
    if (std::ferror(stdin)) {
      std::clearerr(stdin);
      return fail(os_error_text(err != 0 ? err : EIO));
    }
    return std::optional<std::string>();
  }
  // Built in place and returned as is: a moved short string would leave a
  // copy of its bytes behind.
  Result<std::optional<std::string>> line{std::optional<std::string>()};
  (*line).emplace(buf.get(), static_cast<size_t>(n));
  // Covers the whole allocation, not just the n bytes read, and must come before buf frees it.
  secure_wipe(buf.get(), cap);
  return line;
}

}  // namespace brenk::platform
