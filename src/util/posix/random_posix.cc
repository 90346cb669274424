/*
 * Fills the buffer from the kernel through getrandom, or ends the process.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/random.h"

namespace brenk {

void secure_random(uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::getrandom(buf + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "brenkd: no secure random source (getrandom failed)\n");
      std::abort();
    }
    // A call may deliver fewer bytes than asked, so the loop requests the rest.
    got += static_cast<size_t>(n);
  }
}

}  // namespace brenk
