#pragma once
// File requests and replies as a client lays them out and reads them by
// hand, so the daemon's own encoder and decoder are checked against them: a
// PushFile request body, the FileChunk reply to a PullFile, JSON replies.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "wire/frame.h"

namespace brenk::testing {

// The most data one PushFile or FileChunk carries.
inline constexpr size_t kMaxChunk = 262144;

// The keys of a reply body, in the order they were sent.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// A reply's body, parsed with its key order kept, after checking its tag.
inline nlohmann::ordered_json body_of(const wire::Frame& f, uint8_t want_tag) {
  const std::string text(f.body.begin(), f.body.end());
  EXPECT_EQ(f.tag, want_tag) << text;
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

// A PushFile body: id, offset, path length (big-endian), path, data.
inline std::vector<uint8_t> push_body(uint32_t id, uint64_t offset, std::string_view path,
                                      std::string_view data) {
  std::vector<uint8_t> b;
  b.reserve(16 + path.size() + data.size());
  auto put_be = [&b](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put_be(id, 4);
  put_be(offset, 8);
  put_be(path.size(), 4);
  // As bytes, so each is one block copy even unoptimised.
  const auto as_u8 = [](std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  b.insert(b.end(), as_u8(path), as_u8(path) + path.size());
  b.insert(b.end(), as_u8(data), as_u8(data) + data.size());
  return b;
}

// A FileChunk body: id, end-of-file flag, data.
struct Chunk {
  uint32_t id = 0;
  bool eof = false;
  std::string data;
};

// The chunk a FileChunk frame carries; the test fails (and an empty chunk
// comes back) for any other frame or a flag other than 0 or 1.
inline Chunk chunk_of(const wire::Frame& f, uint8_t file_chunk_tag) {
  Chunk c;
  EXPECT_EQ(f.tag, file_chunk_tag) << std::string(f.body.begin(), f.body.end());
  if (f.tag != file_chunk_tag || f.body.size() < 5) return c;
  c.id =
      uint32_t{f.body[0]} << 24 | uint32_t{f.body[1]} << 16 | uint32_t{f.body[2]} << 8 | f.body[3];
  EXPECT_TRUE(f.body[4] == 0 || f.body[4] == 1);
  c.eof = f.body[4] == 1;
  c.data.assign(reinterpret_cast<const char*>(f.body.data()) + 5, f.body.size() - 5);
  return c;
}

}  // namespace brenk::testing
