#include "wire/buffered_reader.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "wire/frame.h"
#include "wire/test_streams.h"

namespace brenk::wire {
namespace {

using testing::ScriptedReader;

std::vector<uint8_t> frame_bytes(uint8_t tag, size_t body_len, uint8_t seed) {
  Frame f;
  f.tag = tag;
  f.body.resize(body_len);
  std::iota(f.body.begin(), f.body.end(), seed);
  auto h = frame_header(f);
  std::vector<uint8_t> out(h.begin(), h.end());
  out.insert(out.end(), f.body.begin(), f.body.end());
  return out;
}

// Frames of every size class (empty, small, exactly the buffer, larger than
// it) back to back, served by the inner stream in pieces of many sizes, come
// out whole and in order; the inner stream is read to its end exactly.
TEST(BufferedReader, FramesOfAnySizeSurviveAnyChunking) {
  const std::vector<size_t> sizes = {0, 1, 30, 8191, 8192, 8193, 70000, 5};
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto b = frame_bytes(4, sizes[i], static_cast<uint8_t>(i));
    stream.insert(stream.end(), b.begin(), b.end());
  }
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}, size_t{8192}, size_t{100000}}) {
    SCOPED_TRACE(chunk);
    ScriptedReader inner(stream, chunk);
    BufferedReader reader(inner);
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto f = read_frame(reader);
      ASSERT_TRUE(f) << f.error();
      EXPECT_EQ(f->tag, 4);
      ASSERT_EQ(f->body.size(), sizes[i]);
      for (size_t k = 0; k < f->body.size(); ++k) {
        ASSERT_EQ(f->body[k], static_cast<uint8_t>(i + k)) << "frame " << i << " byte " << k;
      }
    }
    EXPECT_EQ(inner.consumed(), stream.size());
    auto end = read_frame(reader);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), "early eof");
  }
}

TEST(BufferedReader, PassesOnTheInnerError) {
  auto bytes = frame_bytes(4, 3, 0);
  bytes.resize(6);  // the body is cut short
  ScriptedReader inner(bytes, 100);
  inner.error = "Connection reset by peer (os error 104)";
  BufferedReader reader(inner);
  auto f = read_frame(reader);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "Connection reset by peer (os error 104)");
}

}  // namespace
}  // namespace brenk::wire
