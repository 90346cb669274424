// The transfers' reads and writes of file contents.
#include <algorithm>
#include <cstdint>

#include "files/transfer.h"
#include "platform/file.h"

namespace brenk::files {
namespace {

namespace pf = platform;

// Positions the system cannot represent (2^63 and more) are refused the
// way a seek to them is.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX);

std::string invalid_text() { return pf::OsError::of(pf::OsCondition::Invalid).text(); }

// no_wait throughout: a FIFO or device at the path must not stall the
// connection; for regular files it changes nothing.
pf::OpenOptions reading() {
  pf::OpenOptions o;
  o.no_wait = true;
  return o;
}

pf::OpenOptions writing(bool create_or_empty) {
  pf::OpenOptions o;
  o.access = pf::OpenOptions::Access::Write;
  o.create = create_or_empty;
  o.truncate = create_or_empty;
  o.no_wait = true;
  return o;
}

}  // namespace

Result<Pulled> pull_file(const std::string& path, uint64_t offset, std::span<uint8_t> buf) {
  auto file = pf::File::open(path, reading());
  if (!file) return fail("cannot open file: {}", file.error().text());
  auto meta = file->stat();
  if (!meta) return fail("cannot stat file: {}", meta.error().text());
  const uint64_t length = meta->size;
  if (offset > kMaxPosition) return fail("cannot seek file: {}", invalid_text());

  size_t n = 0;
  while (n < buf.size() && offset + n <= kMaxPosition) {
    auto got = file->read_some_at(offset + n, buf.subspan(n));
    if (!got) {
      if (got.error().broken_pipe()) break;  // a closed pipe is the end of the data
      return fail("cannot read file: {}", got.error().text());
    }
    if (*got == 0) break;
    n += *got;
  }
  return Pulled{n, chunk_reaches_eof(offset, n, buf.size(), length)};
}

Status push_file(const std::string& path, uint64_t offset, std::span<const uint8_t> data) {
  auto file = pf::File::open(path, writing(offset == 0));
  if (!file) return fail("cannot open file: {}", file.error().text());
  if (offset > kMaxPosition) return fail("cannot seek file: {}", invalid_text());
  if (auto st = file->write_all_at(offset, data); !st) {
    return fail("cannot write file: {}", st.error().text());
  }
  if (auto st = file->close(); !st) return fail("cannot write file: {}", st.error().text());
  return ok();
}

Status write_file(const std::string& path, std::string_view contents) {
  auto file = pf::File::open(path, writing(true));
  if (!file) return fail("cannot write file: {}", file.error().text());
  const auto* p = reinterpret_cast<const uint8_t*>(contents.data());
  if (auto st = file->write_all_at(0, std::span<const uint8_t>(p, contents.size())); !st) {
    return fail("cannot write file: {}", st.error().text());
  }
  if (auto st = file->close(); !st) return fail("cannot write file: {}", st.error().text());
  return ok();
}

Result<Preview> preview_file(const std::string& path, uint64_t max_bytes) {
  auto meta = pf::stat_path(path, pf::Follow::Links);
  if (!meta) return fail("cannot stat file: {}", meta.error().text());
  const uint64_t size = meta->size;
  const uint64_t limit = preview_limit(max_bytes);
  if (size > limit) {
    Preview p;
    p.size = size;
    p.too_large = true;
    return p;
  }

  auto file = pf::File::open(path, reading());
  if (!file) return fail("cannot read file: {}", file.error().text());
  std::string bytes;
  // Room for the expected length and one more byte, so the usual read ends
  // with one short read and one that returns 0.
  bytes.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size + 1, 4096), limit)));
  size_t n = 0;
  while (n < limit) {
    if (n == bytes.size()) {
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(bytes.size() * 2, limit)));
    }
    auto* at = reinterpret_cast<uint8_t*>(bytes.data()) + n;
    auto got = file->read_some(std::span<uint8_t>(at, bytes.size() - n));
    if (!got) return fail("cannot read file: {}", got.error().text());
    if (*got == 0) break;
    n += *got;
  }
  bytes.resize(n);
  return classify_preview(size, bytes);
}

}  // namespace brenk::files
