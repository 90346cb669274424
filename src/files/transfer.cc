/*
 * Holds the system-independent half of file transfer: chunk and preview limits, content
 * classification, and the whole life of a paste file. A paste gets a cleaned extension and a
 * process-wide sequence number, is written under a predictable name or, if that is taken, a random
 * one, and then the directory is pruned. The sequence counter is the only state shared between
 * calls, and it is atomic.
 */
#include "files/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>

#include "files/enumerate.h"
#include "files/path_text.h"
#include "platform/file.h"
#include "platform/process.h"
#include "util/hex.h"
#include "util/random.h"
#include "util/utf8.h"

namespace brenk::files {

size_t chunk_len(uint32_t len) { return std::min<size_t>(len, kMaxChunk); }

bool chunk_reaches_eof(uint64_t offset, size_t n, size_t wanted, uint64_t length) {
  // With a length of 300000 and full-size chunks, the pull at 262144 gets 37856 bytes and ends
  // here. A file of exactly 262144 bytes is caught by the length test below, which saves the
  // client an empty pull.
  if (n < wanted) return true;
  uint64_t end = offset + n;
  if (end < offset) end = UINT64_MAX;  // saturate
  return end >= length;
}

uint64_t preview_limit(uint64_t max_bytes) {
  return max_bytes >= 1 && max_bytes <= kMaxPreview ? max_bytes : kMaxPreview;
}

Preview classify_preview(uint64_t size, std::string_view bytes) {
  Preview p;
  p.size = size;
  if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
    p.binary = true;
  } else {
    p.content = lossy_utf8(bytes);
  }
  return p;
}

std::string paste_extension(std::string_view ext) {
  std::string out;
  for (char c : ext) {
    // The limit counts kept characters, not input, so ".tar.gz" gives "targz". Dots and slashes
    // are dropped, so the extension cannot add a path component to the file name.
    if (out.size() == 8) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  if (out.empty()) out = kDefaultPasteExt;
  return out;
}

std::string paste_file_name(uint32_t pid, uint64_t seq, std::string_view ext) {
  return fmt::format("{}{}-{}.{}", kPastePrefix, pid, seq, ext);
}

uint64_t next_paste_seq() {
  static std::atomic<uint64_t> seq{0};
  // Relaxed order is enough: callers need distinct numbers, and no other data is handed over
  // through the counter.
  return seq.fetch_add(1, std::memory_order_relaxed);
}

std::vector<size_t> pastes_to_prune(const std::vector<PasteFile>& found) {
  if (found.size() <= kPastesKept) return {};
  std::vector<size_t> order(found.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices so that found stays untouched. With 23 pastes the list is then cut to its first
  // 3, the oldest; the stable sort keeps equal times in listing order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return found[a].mtime_ns < found[b].mtime_ns; });
  order.resize(found.size() - kPastesKept);
  return order;
}

void prune_pastes(const std::string& dir) {
  auto reader = platform::DirReader::open(dir);
  if (!reader) return;
  std::vector<PasteFile> found;
  for_each_readable([&] { return reader->next(); },
                    [&](platform::DirItem item) {
                      if (!item.name.starts_with(kPastePrefix) || !util::is_valid_utf8(item.name))
                        return;
                      std::string path = join_path(dir, item.name);
                      // Links are not followed, so owner and time are those of the entry itself,
                      // which is also what would be removed.
                      auto meta = platform::stat_path(path, platform::Follow::NoLinks);
                      // Another user's paste in a shared directory is theirs to keep.
                      if (!meta || !meta->mine) return;
                      found.push_back(PasteFile{std::move(path), meta->mtime_ns});
                    });
  // Tidying only: a paste that cannot be removed now is tried again next time.
  for (size_t i : pastes_to_prune(found)) (void)platform::remove_file(found[i].path);
}

std::string unpredictable_paste_file_name(uint32_t pid, uint64_t seq, std::string_view ext) {
  std::array<uint8_t, 8> noise;
  secure_random(noise.data(), noise.size());
  return fmt::format("{}{}-{}-{}.{}", kPastePrefix, pid, seq, util::hex_encode(noise), ext);
}

Result<std::string> write_temp_file(std::span<const uint8_t> data, std::string_view ext) {
  const std::string extension = paste_extension(ext);
  const uint64_t seq = next_paste_seq();
  const uint32_t pid = platform::current_pid();
  const std::string dir = temp_dir();
  std::string path = join_path(dir, paste_file_name(pid, seq, extension));
  // In a shared temporary directory another user can take the predictable
  // name first (an entry that is not ours to replace answers "File exists").
  // Then a name nobody can guess is tried; a few tries only, so a directory
  // that refuses every name still ends the request.
  for (int tries_left = kPasteNameRetries;; --tries_left) {
    auto written = platform::write_private_file(path, data);
    if (written) break;
    if (!written.error().exists() || tries_left == 0) {
      return fail("temp write failed: {}", written.error().text());
    }
    path = join_path(dir, unpredictable_paste_file_name(pid, seq, extension));
  }
  // Runs after the write, so the new paste counts towards the number kept.
  prune_pastes(dir);
  return lossy_utf8(path);
}

}  // namespace brenk::files
