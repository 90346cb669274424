/*
 * Hands the read to the platform layer and recasts its failure as this layer's ReadFailure.
 */
#include "state/read_file.h"

#include "platform/file.h"

namespace brenk::state {

Expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path,
                                                       size_t max_bytes) {
  auto bytes = platform::read_whole_file(platform::utf8_path(path), max_bytes);
  if (bytes) return std::move(*bytes);
  const platform::ReadFailure& f = bytes.error();
  // The cap is tested first and gets its text here; f.error is read only for the other failures.
  if (f.too_large()) {
    return tl::unexpected(
        ReadFailure{false, true, "larger than " + std::to_string(max_bytes) + " bytes"});
  }
  return tl::unexpected(ReadFailure{f.not_found(), false, f.error->text()});
}

}  // namespace brenk::state
