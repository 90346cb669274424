/*
 * Checks the exact metadata text, the id check and the path from writing a session directory to
 * removing it. The JSON test works in memory only. The fixture's tests expect the state directory
 * to be .brenk below test_home() and look at real files there.
 */
#include "session/session_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace brenk::session {
namespace {

namespace fs = std::filesystem;

// Whole strings are compared, which pins key order, indentation, explicit nulls and the absence of
// a final newline.
TEST(SessionMeta, PrettyJsonWithOptionalIdsOnlyWhenPresent) {
  // The initializer is positional and follows the field order of SessionMeta, so a field added in
  // the middle there shifts the values here.
  SessionMeta bare{"{ABCDEF00-1111-2222-3333-444455556666}",
                   "shell",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   1700000000123,
                   std::nullopt,
                   std::nullopt};
  EXPECT_EQ(meta_json(bare),
            "{\n"
            "  \"uuid\": \"{ABCDEF00-1111-2222-3333-444455556666}\",\n"
            "  \"kind\": \"shell\",\n"
            "  \"cwd\": null,\n"
            "  \"execCmd\": null,\n"
            "  \"shellPid\": null,\n"
            "  \"spawnedAt\": 1700000000123\n"
            "}");
  // The line end in the command and the quote in the last id must both come out escaped.
  SessionMeta full{"u", "ai-term", "~/x", "make\n", 4242, 5, "b-1", "w\"2"};
  EXPECT_EQ(meta_json(full),
            "{\n"
            "  \"uuid\": \"u\",\n"
            "  \"kind\": \"ai-term\",\n"
            "  \"cwd\": \"~/x\",\n"
            "  \"execCmd\": \"make\\n\",\n"
            "  \"shellPid\": 4242,\n"
            "  \"spawnedAt\": 5,\n"
            "  \"brenkId\": \"b-1\",\n"
            "  \"wingId\": \"w\\\"2\"\n"
            "}");
  // The two ids are independent of each other: with brenk_id absent, wingId follows spawnedAt
  // directly.
  SessionMeta only_wing = bare;
  only_wing.wing_id = "w";
  EXPECT_NE(meta_json(only_wing).find("\"spawnedAt\": 1700000000123,\n  \"wingId\": \"w\"\n}"),
            std::string::npos);
}

}  // namespace

// Declared outside the unnamed namespace to keep external linkage; inside it, the name would mean
// a separate function local to this file.
std::filesystem::path test_home();

namespace {

class SessionDirTest : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return test_home(); }
};

TEST_F(SessionDirTest, RejectsIdsThatCouldLeaveTheSessionsDirectory) {
  // Covers the empty id, dots, slashes, a space and a two-byte UTF-8 letter, whose bytes fall
  // outside the ASCII ranges whether char is signed or not.
  for (const char* bad : {"", "..", "a/b", "../x", "a b", "x.y", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    auto d = session_dir(bad);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "invalid brenk id");
  }
  // Not a UUID: session_dir checks characters only and keeps the case as given.
  auto ok = session_dir("Ab-09");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, home() / ".brenk" / "sessions" / "Ab-09");
}

TEST_F(SessionDirTest, MetaGoesUnderTheCanonicalUuidAndIsRemovedWithItsDirectory) {
  SessionMeta meta{"URN:UUID:ABCDEF00-1111-2222-3333-444455556666",
                   "shell",
                   std::nullopt,
                   std::nullopt,
                   7,
                   1,
                   std::nullopt,
                   std::nullopt};
  meta.uuid = "{ABCDEF00-1111-2222-3333-444455556666}";
  ASSERT_TRUE(write_session_meta(meta));
  // Braces and capitals are gone from the directory name, yet the file compared below still holds
  // the uuid text as sent.
  fs::path dir = home() / ".brenk" / "sessions" / "abcdef00-1111-2222-3333-444455556666";
  std::stringstream got;
  got << std::ifstream(dir / "meta.json").rdbuf();  // closed at once: Windows deletes no open file
  EXPECT_EQ(got.str(), meta_json(meta));
#ifndef _WIN32
  // Windows has no mode bits: the file takes the state directory's access rules.
  EXPECT_EQ(fs::status(dir / "meta.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // A second file shows that removal takes the whole directory and not just meta.json. The
  // temporary stream closes at the end of the statement, before the removal.
  std::ofstream(dir / "extra") << "x";
  remove_session_dir("abcdef00-1111-2222-3333-444455556666");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(home() / ".brenk" / "sessions"));
  remove_session_dir("../..");  // ignored, removes nothing
  EXPECT_TRUE(fs::exists(home() / ".brenk"));
}

}  // namespace
}  // namespace brenk::session
