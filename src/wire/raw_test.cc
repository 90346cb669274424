/*
 * Pins the byte layout of the raw frame bodies: each is built, compared byte by byte with its tag,
 * and decoded back to the same fields. Integers are big-endian, and the data has no length of its
 * own but runs to the end of the body. Bodies too short for their fixed fields must decode to
 * nothing. File chunks can also be filled in place: start, write into the space, then finish with
 * the count actually used.
 */
#include "wire/raw.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brenk::wire {
namespace {

std::vector<uint8_t> v(std::initializer_list<uint8_t> b) { return b; }

Uuid sample_uuid() {
  Uuid u;
  for (size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return u;
}

TEST(RawBodies, OutputAndInputLayout) {
  const Uuid u = sample_uuid();
  const auto data = v({'l', 's', '\r'});
  for (Tag tag : {Tag::Output, Tag::Replay}) {
    auto f = make_output_frame(tag, u, data);
    EXPECT_EQ(f->tag, static_cast<uint8_t>(tag));
    // 16 uuid bytes, then the 3 data bytes.
    ASSERT_EQ(f->body.size(), 19u);
    EXPECT_EQ(f->body.capacity(), 19u);  // allocated once, at its exact size
    EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), f->body.begin()));
  }
  auto in = make_input_frame(u, data);
  EXPECT_EQ(in->tag, static_cast<uint8_t>(Tag::Input));
  auto view = decode_input(in->body);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->uuid, u);
  EXPECT_EQ(std::vector<uint8_t>(view->data.begin(), view->data.end()), data);

  // The uuid alone is the shortest valid body: 15 bytes fail, 16 decode with no data.
  EXPECT_FALSE(decode_input(std::vector<uint8_t>(15, 0)));
  auto empty = decode_input(std::vector<uint8_t>(16, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
}

TEST(RawBodies, PushFileLayout) {
  auto f = make_push_file_frame(0x01020304, 0x05060708090A0B0Cu, "/t\xc3\xa9", v({9, 8}));
  EXPECT_EQ(f->tag, 31);
  // Id in 4 bytes, offset in 8, path length in 4, then path and data. The length counts bytes, not
  // characters: the last character takes two, so it is 4.
  EXPECT_EQ(f->body,
            v({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 4, '/', 't', 0xc3, 0xa9, 9, 8}));
  auto view = decode_push_file(f->body);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->id, 0x01020304u);
  EXPECT_EQ(view->offset, 0x05060708090A0B0Cu);
  EXPECT_EQ(view->path, "/t\xc3\xa9");
  EXPECT_EQ(std::vector<uint8_t>(view->data.begin(), view->data.end()), v({9, 8}));
}

TEST(RawBodies, BadPushFileBodies) {
  auto header = [](uint32_t path_len) {
    return v({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(path_len >> 24),
              static_cast<uint8_t>(path_len >> 16), static_cast<uint8_t>(path_len >> 8),
              static_cast<uint8_t>(path_len)});
  };
  auto with = [](std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
  };
  // The fixed part is 4 + 8 + 4 = 16 bytes. For L = 0xFFFFFFFF, a 32-bit sum 16 + L would wrap to
  // 15 and seem to fit the 17-byte body. In the truncated case L = 1 splits a two-byte character,
  // leaving its second byte to the data.
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool ok;
  } cases[] = {
      {"15 bytes", std::vector<uint8_t>(15, 0), false},
      {"empty path, no data", header(0), true},
      {"path shorter than L", with(header(3), {'a', 'b'}), false},
      {"L near 2^32", with(header(0xFFFFFFFF), {'a'}), false},
      {"path exactly L, no data", with(header(2), {'a', 'b'}), true},
      {"invalid UTF-8 path", with(header(1), {0xff}), false},
      {"truncated UTF-8 path", with(header(1), {0xc3, 0xa9}), false},
      {"invalid bytes only in data", with(header(1), {'a', 0xff, 0xfe}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_push_file(c.body).has_value(), c.ok);
  }
}

TEST(RawBodies, FileChunkLayout) {
  auto f = make_file_chunk(7, true, v({'x', 'y'}));
  EXPECT_EQ(f->tag, 153);
  EXPECT_EQ(f->body, v({0, 0, 0, 7, 1, 'x', 'y'}));
  auto view = decode_file_chunk(f->body);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->id, 7u);
  EXPECT_TRUE(view->eof);
  EXPECT_EQ(view->data.size(), 2u);
  EXPECT_EQ(make_file_chunk(8, false, {})->body, v({0, 0, 0, 8, 0}));
  // The id without the eof byte is one byte short of the 5-byte minimum.
  EXPECT_FALSE(decode_file_chunk(v({0, 0, 0, 7})));
}

TEST(RawBodies, FileChunkReadInPlace) {
  Frame f = start_file_chunk(0xAABBCCDD, 10);
  EXPECT_EQ(f.tag, 153);
  auto space = file_chunk_space(f);
  ASSERT_EQ(space.size(), 10u);
  std::memcpy(space.data(), "abc", 3);
  const uint8_t* before = f.body.data();
  // Only 3 of the 10 bytes were filled, so the body ends at 4 + 1 + 3 = 8 bytes and the unused 7
  // are cut.
  finish_file_chunk(f, 3, true);
  EXPECT_EQ(f.body.data(), before);  // shrunk in place, no second copy
  EXPECT_EQ(f.body, v({0xAA, 0xBB, 0xCC, 0xDD, 1, 'a', 'b', 'c'}));

  Frame none = start_file_chunk(1, 0);
  finish_file_chunk(none, 0, false);
  EXPECT_EQ(none.body, v({0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace brenk::wire
