// The whole-file helpers that need nothing of the system beyond file.h.
#include <algorithm>

#include "platform/file.h"
#include "platform/secure_wipe.h"

namespace brenk::platform {

tl::expected<std::string, ReadFailure> read_whole_file(const std::string& path,
                                                       size_t max_bytes) {
  OpenOptions o;
  o.no_wait = true;
  auto file = File::open(path, o);
  if (!file) return tl::unexpected(ReadFailure{file.error()});
  std::string out;
  uint8_t buf[16384];
  // One byte past the cap tells a full file from one that is too large.
  const size_t limit = max_bytes + 1;
  while (out.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - out.size());
    auto n = file->read_some(std::span<uint8_t>(buf, want));
    if (!n) return tl::unexpected(ReadFailure{n.error()});
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  // What was read may be secret (a key file) and is not handed out: wipe it.
  secure_wipe(out.data(), out.size());
  secure_wipe(buf, sizeof buf);
  return tl::unexpected(ReadFailure{std::nullopt});
}

}  // namespace brenk::platform
