/*
 * Checks frame reading, frame writing and the tag table against scripted input and recorded output
 * instead of a real connection. Reader tests build their bytes by hand, so they do not depend on
 * the writer; one writer test feeds its output back to the reader. Errors are compared by exact
 * text, so rewording a message in the frame code breaks these tests.
 */
#include "wire/frame.h"

#include <gtest/gtest.h>

#include "wire/test_streams.h"

namespace brenk::wire {
namespace {

using testing::RecordingWriter;
using testing::ScriptedReader;

// Gives the length word alone, without the tag that frame_header adds, so a test can announce a
// length that does not match what follows.
std::vector<uint8_t> header(uint32_t len) {
  return {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
          static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A length of 1 covers the tag alone, so the body loop in read_frame is not entered.
TEST(ReadFrame, EmptyBodyIsDelivered) {
  ScriptedReader in(concat(header(1), {9}));
  auto f = read_frame(in);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->tag, 9);
  EXPECT_TRUE(f->body.empty());
}

TEST(ReadFrame, ReadsConsecutiveFramesAcrossPartialReads) {
  // The lengths 4 and 2 count the tag plus three and one body bytes.
  auto bytes = concat(concat(header(4), {21, 'a', 'b', 'c'}), concat(header(2), {134, 'z'}));
  ScriptedReader in(bytes, /*chunk=*/1);
  auto a = read_frame(in);
  auto b = read_frame(in);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->tag, 21);
  EXPECT_EQ(a->body, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(b->tag, 134);
  EXPECT_EQ(b->body, (std::vector<uint8_t>{'z'}));
  // Ending exactly between two frames gives the same error as ending inside one.
  auto c = read_frame(in);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "early eof");
}

TEST(ReadFrame, LargestFrameIsAccepted) {
  std::vector<uint8_t> bytes = concat(header(16777216), {153});
  bytes.resize(bytes.size() + 16777215, 0xAB);
  ScriptedReader in(std::move(bytes), /*chunk=*/1 << 20);
  // The body is filled in 256 steps here: 255 of 65536 bytes and a last one of 65535.
  auto f = read_frame(in);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->body.size(), 16777215u);
  EXPECT_EQ(f->body.back(), 0xAB);
}

// A count of 4 means the length was enough to refuse the frame, 5 that the tag was read too. Most
// of the bad tags are the single-value gaps in the table, such as 0x0f between 14 and 16. In the
// last case 4 body bytes are announced and one arrives, so 6 are consumed.
TEST(ReadFrame, RejectsBadHeadersBeforeReadingTheBody) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string want;
    size_t consumed;  // bytes read before the error
  } cases[] = {
      {"zero length", concat(header(0), {1, 2, 3}), "zero-length frame", 4},
      {"one over max", concat(header(16777217), {2, 0, 0}), "frame exceeds MAX_FRAME", 4},
      {"all ones", concat(header(0xFFFFFFFF), {2}), "frame exceeds MAX_FRAME", 4},
      {"tag 0x00", concat(header(3), {0x00, '{', '}'}), "unknown frame tag 0x00", 5},
      {"tag 0x0f", concat(header(3), {0x0f, '{', '}'}), "unknown frame tag 0x0f", 5},
      {"tag 0x13", concat(header(3), {0x13, '{', '}'}), "unknown frame tag 0x13", 5},
      {"tag 0x1a", concat(header(3), {0x1a, '{', '}'}), "unknown frame tag 0x1a", 5},
      {"tag 0x8e", concat(header(3), {0x8e, '{', '}'}), "unknown frame tag 0x8e", 5},
      {"tag 0x95", concat(header(3), {0x95, '{', '}'}), "unknown frame tag 0x95", 5},
      {"tag 0xff", concat(header(3), {0xff, '{', '}'}), "unknown frame tag 0xff", 5},
      {"eof after 2 length bytes", {0, 0}, "early eof", 2},
      {"eof before the tag", header(5), "early eof", 4},
      {"eof inside the body", concat(header(5), {2, '{'}), "early eof", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader in(c.bytes, /*chunk=*/1);
    auto f = read_frame(in);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), c.want);
    EXPECT_EQ(in.consumed(), c.consumed);
  }
}

// Three of the four length bytes are there, so the error strikes inside the header and must not
// turn into "early eof".
TEST(ReadFrame, PassesOnTheStreamError) {
  ScriptedReader in({0, 0, 0});
  in.error = "Connection reset by peer (os error 104)";
  auto f = read_frame(in);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "Connection reset by peer (os error 104)");
}

// With nothing to fill, the stream is not read, so its end is no error.
TEST(ReadExact, ZeroBytesReadsNothing) {
  ScriptedReader in({});
  EXPECT_TRUE(read_exact(in, {}));
}

TEST(IsValidTag, MatchesTheTagTable) {
  // Exactly 1-14, 16-18, 20-25, 27-33, 128-141, 143-148, 150-156.
  std::vector<int> invalid = {0, 15, 19, 26, 142, 149};
  // With the six single values above, these two ranges make 199 invalid tags, which leaves 57
  // valid ones.
  for (int t = 34; t <= 127; ++t) invalid.push_back(t);
  for (int t = 157; t <= 255; ++t) invalid.push_back(t);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int t = 0; t < 256; ++t) {
    const bool want = std::find(invalid.begin(), invalid.end(), t) == invalid.end();
    EXPECT_EQ(is_valid_tag(static_cast<uint8_t>(t)), want) << "tag " << t;
  }
}

TEST(WriteFrame, WritesHeaderAndBodyInOneGatheredWrite) {
  RecordingWriter out;
  Frame f{134, {'{', '}'}};
  ASSERT_TRUE(write_frame(out, f));
  EXPECT_EQ(out.calls(), 1u);
  // Header and body are passed as two parts, so the body is not copied behind the header first.
  EXPECT_EQ(out.part_counts(), std::vector<size_t>{2});
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0, 0, 0, 3, 134, '{', '}'}));

  ScriptedReader in(out.bytes());
  auto back = read_frame(in);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tag, 134);
  EXPECT_EQ(back->body, f.body);
}

TEST(WriteFrame, LargestBodyIsWrittenAndOneMoreIsRefused) {
  RecordingWriter out;
  Frame f{153, Bytes(16777215, 1)};
  ASSERT_TRUE(write_frame(out, f));
  const auto bytes = out.bytes();
  ASSERT_EQ(bytes.size(), 5u + 16777215u);
  // The length is 16777215 + 1 = 0x01000000, the largest that read_frame accepts.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
            (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 153}));

  RecordingWriter refused;
  // One more byte would need a length of 16777217, which is over kMaxFrame.
  f.body.push_back(1);
  auto r = write_frame(refused, f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "frame exceeds MAX_FRAME");
  // The refusal comes before any write, so no partial frame is sent.
  EXPECT_EQ(refused.calls(), 0u);
}

TEST(WriteFrame, PassesOnTheStreamError) {
  RecordingWriter out;
  out.fail_after = 0;
  // An empty body passes the size check, so the error can only be the stream's own.
  auto r = write_frame(out, Frame{134, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace brenk::wire
