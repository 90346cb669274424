#include "client/reply_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenk::client {
namespace {

using Clock = ReplyFilter::Clock;
using namespace std::chrono_literals;

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A filter that has seen `replay` written to the terminal at `t0`.
ReplyFilter after_replay(const std::string& replay, Clock::time_point t0) {
  ReplyFilter f;
  f.replaying(bytes(replay));
  f.replay_written(t0);
  return f;
}

TEST(ReplyFilter, DropsOnlyTheAnswersToReplayedQueries) {
  struct Case {
    const char* name;
    std::string replay;             // output replayed to the terminal
    std::vector<std::string> keys;  // reads from the terminal, in the window
    std::string want;               // what goes to the session
  };
  const Case cases[] = {
      {"cursor position answer", "$ \x1b[6n", {"\x1b[24;3R"}, ""},
      {"device attributes, with keys around it",
       "\x1b[c",
       {"ab\x1b[?62;22cde"},
       "abde"},
      {"fragments without an answer's shape pass",
       "\x1b[6n\x1b[c",
       {"\x1b[2R", "\x1b[84;0;0c"},
       "\x1b[2R\x1b[84;0;0c"},
      {"several answers in one read",
       "\x1b[6n\x1b[c\x1b]11;?\x07\x1bP$qm\x1b\\",
       {"\x1b[5;1R\x1b[?1;2c\x1b]11;rgb:0000/0000/0000\x1b\\\x1bP1$r0m\x1b\\"},
       ""},
      {"osc answer ended by BEL", "\x1b]10;?\x1b\\", {"\x1b]10;rgb:ffff/ffff/ffff\x07x"}, "x"},
      {"an answer split across reads",
       "\x1b[6n",
       {"\x1b[1", "2;4", "0Rok"},
       "ok"},
      {"one answer per query: the second is a key (Shift-F3)",
       "\x1b[6n",
       {"\x1b[3;1R", "\x1b[1;2R"},
       "\x1b[1;2R"},
      {"no query, so nothing is an answer", "plain text", {"\x1b[1;2R\x1b[?62c"}, "\x1b[1;2R\x1b[?62c"},
      {"arrows, function keys, mouse and paste pass",
       "\x1b[6n\x1b[c",
       {"\x1b[A\x1bOP\x1b[15~\x1b[<0;3;4M\x1b[200~hi\x1b[201~"},
       "\x1b[A\x1bOP\x1b[15~\x1b[<0;3;4M\x1b[200~hi\x1b[201~"},
      {"Alt keys and a lone Escape pass", "\x1b[6n", {"\x1bx\x1b\x1b[B"}, "\x1bx\x1b\x1b[B"},
      {"secondary attributes and mode reports",
       "\x1b[>c\x1b[?2004$p\x1b[18t\x1b[?u",
       {"\x1b[>41;380;0c\x1b[?2004;2$y\x1b[8;24;80t\x1b[?0u"},
       ""},
      {"an unfinished query expects nothing", "\x1b[", {"\x1b[9;9R"}, "\x1b[9;9R"},
      {"a set command is not a query", "\x1b]11;#000000\x07\x1b]0;title\x07", {"\x1b]11;x\x07"},
       "\x1b]11;x\x07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = Clock::now();
    ReplyFilter f = after_replay(c.replay, t0);
    std::string got;
    for (const auto& k : c.keys) got += f.filter(bytes(k), t0 + 10ms);
    got += f.flush(t0 + 10ms + ReplyFilter::kHoldLimit);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ReplyFilter, SplitQueriesAcrossReplayPiecesAreFound) {
  ReplyFilter f;
  f.replaying(bytes("\x1b["));
  f.replaying(bytes("6n"));
  const auto t0 = Clock::now();
  f.replay_written(t0);
  EXPECT_EQ(f.filter(bytes("\x1b[7;7R"), t0), "");
}

TEST(ReplyFilter, KeepsBackAnUnfinishedAnswerOnlyBriefly) {
  const auto t0 = Clock::now();
  ReplyFilter f = after_replay("\x1b[6n", t0);
  // A lone Escape while an answer is due waits a moment for the rest ...
  EXPECT_EQ(f.filter(bytes("\x1b"), t0), "");
  ASSERT_TRUE(f.deadline());
  EXPECT_EQ(*f.deadline(), t0 + ReplyFilter::kHoldLimit);
  EXPECT_EQ(f.flush(t0 + 50ms), "");
  // ... and then goes on as the key it was.
  EXPECT_EQ(f.flush(t0 + ReplyFilter::kHoldLimit), "\x1b");
  EXPECT_FALSE(f.deadline());
}

TEST(ReplyFilter, AnswersAfterTheWindowPassAsTyped) {
  ReplyFilter f;
  const auto t0 = Clock::now();
  f.replaying(bytes("\x1b[6n\x1b[6n"));
  // While the replay is still being written the window stays open.
  EXPECT_TRUE(f.active(t0 + 1h));
  EXPECT_EQ(f.filter(bytes("\x1b[1;1R"), t0), "");
  f.replay_written(t0);
  EXPECT_TRUE(f.active(t0 + ReplyFilter::kAnswerWindow - 1ms));
  EXPECT_FALSE(f.active(t0 + ReplyFilter::kAnswerWindow));
  // A live program's own query is answered after the window: that answer is its.
  EXPECT_EQ(f.filter(bytes("\x1b[2;2R"), t0 + ReplyFilter::kAnswerWindow), "\x1b[2;2R");
  // A later replay opens a new window with only its own queries.
  f.replaying(bytes("\x1b[c"));
  f.replay_written(t0 + 10s);
  EXPECT_EQ(f.filter(bytes("\x1b[3;3R\x1b[?6c"), t0 + 10s), "\x1b[3;3R");
}

TEST(ReplyFilter, UnfinishedSequenceIsReleasedWhenTheWindowCloses) {
  const auto t0 = Clock::now();
  ReplyFilter f = after_replay("\x1b]11;?\x07", t0);
  EXPECT_EQ(f.filter(bytes("\x1b]11;rgb"), t0), "");
  EXPECT_EQ(f.filter(bytes("x"), t0 + ReplyFilter::kAnswerWindow), "\x1b]11;rgbx");
}

}  // namespace
}  // namespace brenk::client
