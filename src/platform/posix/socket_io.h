#pragma once
// Reading and writing a connected socket descriptor, for the POSIX streams
// (the daemon's accepted connections, the client's link) and benchmarks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/result.h"

namespace brenk::platform {

// As Stream describes them: interrupted calls retried, all parts gathered
// into one sendmsg, MSG_NOSIGNAL so a gone peer is an error, not a signal.
Result<size_t> socket_read_some(int fd, std::span<uint8_t> buf);
Status socket_write_all(int fd, std::span<const std::span<const uint8_t>> parts);
// One non-blocking write of as many parts as one call takes: a full socket
// buffer writes nothing (0), not an error.
Result<size_t> socket_write_now(int fd, std::span<const std::span<const uint8_t>> parts);

}  // namespace brenk::platform
