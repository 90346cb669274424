// Remote file operations end to end: a real daemon, a temporary tree, and the
// requests spoken over its socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/client.h"
#include "support/daemon.h"
#include "support/file_bytes.h"
#include "support/file_requests.h"
#include "support/ownership.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr uint8_t kError = 135;
// A request's reply tag is the request tag plus 123: kListDir is 21 and kDirListing 144, kCopyPath
// is 33 and kPathCopied 156. The gaps at 24 and 26 reappear at 147 and 149. A refused request is
// answered with kError in place of its own reply tag.
constexpr uint8_t kWriteTempFile = 20, kListDir = 21, kPreviewFile = 22, kCurrentDir = 23,
                  kWriteFile = 25, kMovePath = 27, kRemovePath = 28, kStatPath = 29, kPullFile = 30,
                  kPushFile = 31, kMkdirPath = 32, kCopyPath = 33;
constexpr uint8_t kTempFileWritten = 143, kDirListing = 144, kFilePreview = 145,
                  kCurrentDirPath = 146, kFileWritten = 148, kPathMoved = 150, kPathRemoved = 151,
                  kPathStat = 152, kFileChunk = 153, kPushAck = 154, kDirCreated = 155,
                  kPathCopied = 156;

// Gives a view, not a copy, so the string must outlive the span. The length comes from size(),
// which means bytes after an embedded NUL are kept.
std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Each test gets a fresh fixture, and with it its own daemon, connection and work directory. A
// JSON request goes through call or round_trip, a binary or malformed body through round_trip_raw,
// and the reply frame then goes to body_of, chunk_of or expect_error. The tests build and inspect
// the tree directly with std::filesystem, so what the daemon reports is compared with the disk and
// not with another daemon reply.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The greeting goes first, before a test sends its first request on this connection.
    client_.hello();
    work_ = daemon_.root() / "work";
    fs::create_directories(work_);
  }

  // The argument must be relative: joining an absolute path with operator/ drops the left side, so
  // at("/x") would be "/x" and lie outside the work directory.
  fs::path at(const std::string& rel) const { return work_ / rel; }
  // The same path as requests carry it: UTF-8 text.
  std::string text(const std::string& rel) const { return platform::utf8_path(at(rel)); }

  // Sends a JSON request and returns the single reply frame.
  wire::Frame round_trip(uint8_t tag, const json& body) {
    // EXPECT_TRUE and ADD_FAILURE stand here because the ASSERT macros return without a value and
    // do not compile in a function that returns a Frame. On silence the caller receives an empty
    // frame and goes on with the failure recorded.
    EXPECT_TRUE(client_.send_json(tag, body));
    // The next frame is taken as the answer to the request just sent; its id is not looked at
    // here. That holds as long as requests go out one at a time, since an extra frame would be
    // mistaken for the reply to the following request.
    auto f = client_.recv(30s);
    if (!f) {
      ADD_FAILURE() << "no reply to tag " << int(tag) << " " << body.dump();
      return {};
    }
    return std::move(*f);
  }
  // Sends the body byte for byte, which PushFile's binary layout needs and which lets tests send
  // text that is not JSON at all.
  wire::Frame round_trip_raw(uint8_t tag, std::span<const uint8_t> body) {
    EXPECT_TRUE(client_.send_frame(tag, body));
    auto f = client_.recv(30s);
    if (!f) {
      ADD_FAILURE() << "no reply to tag " << int(tag);
      return {};
    }
    return std::move(*f);
  }

  // For requests that should succeed: the frame goes to body_of together with the tag the reply
  // ought to carry. A test that expects a refusal uses round_trip, so that it can look at the
  // frame itself.
  ordered_json call(uint8_t tag, const json& body, uint8_t want_tag) {
    return body_of(round_trip(tag, body), want_tag);
  }

  // Checks a refusal field by field and the message by its beginning. An empty msg_prefix would
  // match any message, so callers pass text that identifies the failing step.
  static void expect_error(const wire::Frame& f, uint32_t id, const std::string& code,
                           const std::string& msg_prefix) {
    ordered_json e = body_of(f, kError);
    // ordered_json keeps the keys as they arrived, so this pins their order as well as their
    // names, and an additional key fails too.
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"id", "code", "msg"}));
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["code"], code);
    EXPECT_TRUE(e["msg"].get<std::string>().starts_with(msg_prefix))
        << e["msg"] << " should start with " << msg_prefix;
  }

  // The chunk's eof flag and data are left to the caller; a len above kMaxChunk yields a shorter
  // chunk, not an error.
  Chunk pull(uint32_t id, const fs::path& p, uint64_t offset, uint32_t len) {
    return chunk_of(
        round_trip(kPullFile, {{"id", id}, {"path", p}, {"offset", offset}, {"len", len}}),
        kFileChunk);
  }

  // Returns the raw frame because pushes are also used to provoke refusals. The caller has to
  // check for kPushAck itself, otherwise a refused push goes unnoticed.
  wire::Frame push(uint32_t id, const fs::path& p, uint64_t offset, const std::string& data) {
    return round_trip_raw(kPushFile, push_body(id, offset, platform::utf8_path(p), data));
  }

  // Keeps the listing's own order, so comparing the result with a list checks the sorting as well
  // as the names.
  std::vector<std::string> names_in(const ordered_json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"]) out.push_back(e["name"]);
    return out;
  }

  // Declaration order matters: client_ is initialised by calling connect on daemon_, so the daemon
  // must be constructed first. Destruction runs in reverse and closes the client before the daemon
  // goes.
  Daemon daemon_;
  Client client_ = daemon_.connect();
  fs::path work_;
};

// ---------------------------------------------------------------- listings

TEST_F(FilesTest, ListDirOrdersDirectoriesFirstThenNameIgnoringCase) {
  // The entries are created in an order that matches neither the expected one nor a plain byte
  // order, so an unsorted listing is unlikely to pass.
  fs::create_directory(at("z"));
  fs::create_directory(at("Y"));
  write_bytes(at("b.txt"), "bb");
  write_bytes(at("A.txt"), "aaaa");
  fs::create_directory(at("empty"));

  ordered_json r = call(kListDir, {{"id", 7}, {"path", work_}}, kDirListing);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id", "path", "parent", "entries"}));
  EXPECT_EQ(r["id"], 7);
  EXPECT_EQ(r["path"], work_.string());
  EXPECT_EQ(r["parent"], daemon_.root().string());
  // Comparing bytes would put "Y" before "empty", since capitals precede small letters in ASCII.
  // Ignoring case gives empty, Y, z, and the files follow although "A.txt" would sort before all
  // three directories.
  EXPECT_EQ(names_in(r), (std::vector<std::string>{"empty", "Y", "z", "A.txt", "b.txt"}));
  const ordered_json& a = r["entries"][3];
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"name", "path", "isDir", "size"}));
  EXPECT_EQ(a["path"], at("A.txt").string());
  EXPECT_EQ(a["isDir"], false);
  EXPECT_EQ(a["size"], 4);
  EXPECT_EQ(r["entries"][1]["isDir"], true);
  // A directory reports size 0, not the size the file system keeps for the directory itself.
  EXPECT_EQ(r["entries"][1]["size"], 0);

  // An empty directory, asked for with a trailing separator.
  r = call(kListDir, {{"id", 8}, {"path", at("empty").string() + "/"}}, kDirListing);
  EXPECT_EQ(r["path"], at("empty").string() + "/");
  // The path is echoed with its trailing separator, but the parent is worked out without it.
  // std::filesystem's parent_path of "work/empty/" would be "work/empty", which is the directory
  // itself and would leave a client that goes up where it was.
  EXPECT_EQ(r["parent"], work_.string());
  EXPECT_TRUE(r["entries"].is_array());
  EXPECT_TRUE(r["entries"].empty());

  r = call(kListDir, {{"id", 9}, {"path", "/"}}, kDirListing);
  // The root has nothing above it, and the reply says so with null while still carrying the key.
  EXPECT_TRUE(r["parent"].is_null());
}

// Links are described by what they lead to: a link to a directory counts as a directory of size 0,
// a link to a five-byte file has size 5, and a dangling link appears as a non-directory of size 0
// and does not fail the listing. StatPath has to agree with ListDir on all three.
TEST_F(FilesTest, LinksInListingsAndStat) {
  fs::create_directory(at("target_dir"));
  write_bytes(at("target_dir/inner"), "x");
  write_bytes(at("target_file"), "12345");
  fs::create_directory(at("list"));
  fs::create_directory_symlink(at("target_dir"), at("list/dir_link"));
  fs::create_symlink(at("target_file"), at("list/file_link"));
  fs::create_symlink(at("gone"), at("list/dangling"));

  ordered_json r = call(kListDir, {{"id", 1}, {"path", at("list")}}, kDirListing);
  ASSERT_EQ(r["entries"].size(), 3u);
  // The link to a directory sorts with the directories and keeps its own path.
  EXPECT_EQ(
      r["entries"][0],
      (ordered_json{
          {"name", "dir_link"}, {"path", at("list/dir_link")}, {"isDir", true}, {"size", 0}}));
  // Among the non-directories the name decides, so the dangling link comes before "file_link".
  EXPECT_EQ(
      r["entries"][1],
      (ordered_json{
          {"name", "dangling"}, {"path", at("list/dangling")}, {"isDir", false}, {"size", 0}}));
  EXPECT_EQ(
      r["entries"][2],
      (ordered_json{
          {"name", "file_link"}, {"path", at("list/file_link")}, {"isDir", false}, {"size", 5}}));

  // The expected entry leaves out the path, because the reply repeats the path exactly as the
  // request spelt it and the loop fills it in from there.
  struct Case {
    std::string path;
    ordered_json want;
  };
  // The last two cases have no ordinary final component to use as a name. For "/" and for a path
  // ending in ".." the whole requested path serves as the name.
  const Case cases[] = {
      {text("list/dir_link"), {{"name", "dir_link"}, {"isDir", true}, {"size", 0}}},
      {text("list/dangling"), {{"name", "dangling"}, {"isDir", false}, {"size", 0}}},
      {text("list/file_link"), {{"name", "file_link"}, {"isDir", false}, {"size", 5}}},
      {"/", {{"name", "/"}, {"isDir", true}, {"size", 0}}},
      {platform::utf8_path(at("list") / ".."),
       {{"name", platform::utf8_path(at("list") / "..")}, {"isDir", true}, {"size", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ordered_json s = call(kStatPath, {{"id", 3}, {"path", c.path}}, kPathStat);
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"id", "entry"}));
    EXPECT_EQ(s["id"], 3);
    // Built in the order name, path, isDir, size, because two ordered_json objects are equal when
    // their keys also come in the same order.
    ordered_json want{{"name", c.want["name"]},
                      {"path", c.path},
                      {"isDir", c.want["isDir"]},
                      {"size", c.want["size"]}};
    EXPECT_EQ(s["entry"], want);
  }
}

TEST_F(FilesTest, ListingTooLargeForOneFrameIsAnErrorAndTheConnectionGoesOn) {
  // Long directory names make each entry's path about 3.8 KB, so some 4500
  // entries exceed the 16 MiB frame limit.
  fs::path deep = work_;
  while (deep.string().size() < 3600) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  // File names are 190 + 5 = 195 characters, below the usual limit of 255 for one name. The loop
  // above ends with at most 3800 characters, so a full path reaches at most 3800 + 1 + 195 = 3996
  // and stays under Linux's limit of 4096. Longer stems would make the files impossible to create.
  const std::string stem(190, 'f');
  for (int i = 0; i < 4500; ++i) {
    const fs::path name = deep / (stem + std::to_string(10000 + i));
    // The temporary stream creates an empty file and closes it at the end of the statement, so
    // thousands of descriptors do not pile up. Starting the number at 10000 keeps the names
    // equally long, from 10000 to 14499.
    ASSERT_TRUE(std::ofstream(name)) << name;
  }

  wire::Frame f = round_trip(kListDir, {{"id", 12}, {"path", deep}});
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()),
            R"({"id":12,"code":"io","msg":"cannot list directory: listing exceeds MAX_FRAME"})");
  // A second request on the same connection shows that the oversized listing was replaced by an
  // error before part of it reached the socket; leftover bytes would spoil this reply.
  ordered_json s = call(kStatPath, {{"id", 13}, {"path", deep}}, kPathStat);
  EXPECT_EQ(s["entry"]["isDir"], true);
}

// ---------------------------------------------------------------- changes

TEST_F(FilesTest, RemoveTreeWithLinkOutsideLeavesTheTarget) {
  // The tree mixes what a recursive removal can trip over: nested directories, a file without
  // write permission, a link to a directory outside and a link to a file outside. Following either
  // link would damage "outside".
  fs::create_directories(at("outside"));
  write_bytes(at("outside/keep.txt"), "keep");
  fs::create_directories(at("tree/sub/deeper"));
  write_bytes(at("tree/sub/deeper/f"), "f");
  write_bytes(at("tree/top"), "t");
  fs::permissions(at("tree/top"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory_symlink(at("outside"), at("tree/sub/link_out"));
  fs::create_symlink(at("outside/keep.txt"), at("tree/file_link"));

  ordered_json r = call(kRemovePath, {{"id", 5}, {"path", at("tree")}}, kPathRemoved);
  EXPECT_EQ(r, (ordered_json{{"id", 5}}));
  // symlink_status looks at the entry itself. A plain exists follows links, so a link left behind
  // with its target gone would pass for removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
  EXPECT_EQ(read_bytes(at("outside/keep.txt")), "keep");

  // A link to a directory, removed on its own, goes; its target stays.
  fs::create_directory_symlink(at("outside"), at("top_link"));
  call(kRemovePath, {{"id", 6}, {"path", at("top_link")}}, kPathRemoved);
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("top_link"))));
  EXPECT_EQ(read_bytes(at("outside/keep.txt")), "keep");

  // A single read-only file.
  write_bytes(at("ro"), "r");
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  call(kRemovePath, {{"id", 7}, {"path", at("ro")}}, kPathRemoved);
  EXPECT_FALSE(fs::exists(at("ro")));
}

// A path that names a link, spelt with a trailing separator or "." (as shell
// completion writes it), or reached through further links, still names the
// link: the link may go, what it points to never loses a byte.
TEST_F(FilesTest, RemovingALinkWhateverItsSpellingNeverTouchesItsTarget) {
  fs::create_directories(at("project/sub"));
  write_bytes(at("project/main.c"), "int main;");
  write_bytes(at("project/sub/notes"), "notes");
  fs::create_directories(at("outer"));
  fs::create_directory_symlink(at("outer"), at("outer_link"));
  // Run after each removal, so that damage shows up under the spelling that caused it. It looks at
  // a file directly in the target and at one a level deeper.
  auto target_intact = [&] {
    EXPECT_EQ(read_bytes(at("project/main.c")), "int main;");
    EXPECT_EQ(read_bytes(at("project/sub/notes")), "notes");
  };

  // The exact report: project/ with files, shortcut -> project, and
  // ".../shortcut/" handed to RemovePath.
  fs::create_directory_symlink(at("project"), at("shortcut"));
  ordered_json r =
      call(kRemovePath, {{"id", 1}, {"path", at("shortcut").string() + "/"}}, kPathRemoved);
  EXPECT_EQ(r, (ordered_json{{"id", 1}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("shortcut"))));
  target_intact();

  struct Case {
    const char* link;  // made as a link to project/ (relative to work/)
    std::string path;  // what RemovePath is asked to remove
  };
  // The paths are joined as plain strings so that the doubled separators and "." components reach
  // the daemon exactly as written here.
  const std::string w = work_.string();
  const std::vector<Case> cases = {
      {"shortcut", w + "/shortcut/"},
      {"shortcut", w + "/shortcut//"},
      {"shortcut", w + "/shortcut/."},
      {"shortcut", w + "/shortcut/./"},
      {"shortcut", w + "/shortcut/././/."},
      {"shortcut", w + "/./shortcut/"},
      {"outer/deep_link", w + "/outer/deep_link/"},
      {"outer/deep_link", w + "/outer_link/deep_link/."},
      {"outer/deep_link", w + "/outer_link/./deep_link//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The link is made anew for each spelling because the round before removed it. If a round left
    // it in place, this call would throw and end the test.
    fs::create_directory_symlink(at("project"), at(c.link));
    call(kRemovePath, {{"id", 2}, {"path", c.path}}, kPathRemoved);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at(c.link))));
    target_intact();
  }

  // A chain of links: only the first one named goes.
  fs::create_directory_symlink(at("project"), at("second"));
  // Here first leads to second and second to project. Resolving the path fully before removal
  // would take project, and resolving it one step would take second, hence the separate checks on
  // both.
  fs::create_directory_symlink(at("second"), at("first"));
  call(kRemovePath, {{"id", 3}, {"path", w + "/first/"}}, kPathRemoved);
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("first"))));
  EXPECT_TRUE(fs::is_symlink(at("second")));
  target_intact();

  // A path that ends in ".." names no entry of its own, and through a link
  // it is not the directory it seems to be: refused before anything is
  // touched.
  fs::create_directory_symlink(at("project/sub"), at("to_sub"));
  // The kernel resolves to_sub first and then goes up, so "to_sub/.." is project and not work, as
  // the text suggests. Removing it would delete the whole project directory. The third spelling
  // involves no link and is refused in the same way.
  for (const std::string& p : {w + "/to_sub/..", w + "/to_sub/../", w + "/project/sub/.."}) {
    SCOPED_TRACE(p);
    expect_error(round_trip(kRemovePath, {{"id", 4}, {"path", p}}), 4, "fs",
                 "cannot delete: Invalid argument (os error 22)");
    target_intact();
    EXPECT_TRUE(fs::is_symlink(at("to_sub")));
  }

  // A real directory spelt with a trailing separator or "." still goes; a
  // plain file spelt as a directory is not one.
  fs::create_directories(at("plain/inner"));
  write_bytes(at("plain/inner/f"), "f");
  call(kRemovePath, {{"id", 5}, {"path", w + "/plain/./"}}, kPathRemoved);
  EXPECT_FALSE(fs::exists(at("plain")));
  // The trailing separator demands a directory, so the lookup itself fails with ENOTDIR (20) and
  // the file is not reached by the removal.
  expect_error(round_trip(kRemovePath, {{"id", 6}, {"path", w + "/project/main.c/"}}), 6, "fs",
               "cannot stat path: Not a directory (os error 20)");
  target_intact();
}

// The other requests that change things, given a link spelt as a directory:
// none of them may write into, move or empty the link's target by accident.
TEST_F(FilesTest, OtherChangesThroughALinkSpeltAsADirectoryLeaveTheTarget) {
  fs::create_directories(at("project"));
  write_bytes(at("project/main.c"), "int main;");
  fs::create_directory_symlink(at("project"), at("shortcut"));
  fs::create_directories(at("other"));
  const std::string w = work_.string();
  struct Case {
    const char* name;
    uint8_t tag;
    json body;
    uint8_t want_tag;
  };
  // The cases run in turn on one shared tree that is not rebuilt, so each must leave it as it was.
  // Moves and writes through the link's directory spelling are refused. MkdirPath succeeds since a
  // directory already answers to that path, and StatPath merely reads.
  const std::vector<Case> cases = {
      {"MovePath of link/",
       kMovePath,
       {{"id", 1}, {"src", w + "/shortcut/"}, {"dst", w + "/m"}},
       kError},
      {"MovePath of link/.",
       kMovePath,
       {{"id", 2}, {"src", w + "/shortcut/."}, {"dst", w + "/m"}},
       kError},
      {"MovePath onto link/",
       kMovePath,
       {{"id", 3}, {"src", w + "/other"}, {"dst", w + "/shortcut/"}},
       kError},
      {"MovePath onto link/.",
       kMovePath,
       {{"id", 4}, {"src", w + "/other"}, {"dst", w + "/shortcut/."}},
       kError},
      {"WriteFile to link/",
       kWriteFile,
       {{"id", 5}, {"path", w + "/shortcut/"}, {"contents", "x"}},
       kError},
      {"MkdirPath of link/", kMkdirPath, {{"id", 6}, {"path", w + "/shortcut/"}}, kDirCreated},
      {"StatPath of link/", kStatPath, {{"id", 7}, {"path", w + "/shortcut/."}}, kPathStat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Frame f = round_trip(c.tag, c.body);
    EXPECT_EQ(f.tag, c.want_tag) << std::string(f.body.begin(), f.body.end());
    EXPECT_TRUE(fs::is_symlink(at("shortcut")));
    EXPECT_EQ(read_bytes(at("project/main.c")), "int main;");
    // Counting the entries catches what the content check cannot: "other" moved into project/, or
    // a new file written there, would leave main.c intact but make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(at("project")), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(at("other")));
    EXPECT_FALSE(fs::exists(at("m")));
  }
}

// The system's path calls end a path at the first NUL, so "important\0/junk"
// would name important/ itself. Every path-taking request refuses such a
// path before anything is looked at, and nothing is removed, written or read.
TEST_F(FilesTest, APathHoldingANulIsRefusedAndTouchesNothing) {
  // Each truncated path would name something that exists: important/, notes.txt or secret. A
  // request that lost the part after the NUL would therefore succeed and do visible harm, not fail
  // by chance with "no such file".
  fs::create_directories(at("important/junk"));
  write_bytes(at("important/keep"), "keep");
  write_bytes(at("notes.txt"), "original");
  write_bytes(at("secret"), "secret bytes");
  write_bytes(at("fresh"), "fresh");
  // Built by count because the literal "\0" converts to an empty string, and the paths below would
  // then hold no NUL at all.
  const std::string nul(1, '\0');
  const std::string important_junk = at("important").string() + nul + "/junk";
  const std::string notes_bak = at("notes.txt").string() + nul + ".bak";
  const std::string secret_png = at("secret").string() + nul + ".png";

  struct Case {
    const char* name;
    uint8_t tag;
    json body;  // or, for PushFile, the path of a raw request
    // The code and prefix depend on the request: ListDir, WriteFile and PreviewFile answer "io",
    // the other requests in this table "fs". RemovePath is refused at its stat step, so its prefix
    // speaks of stat and not of deletion.
    std::string code;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"ListDir", kListDir, {{"id", 1}, {"path", important_junk}}, "io", "cannot list directory"},
      {"StatPath", kStatPath, {{"id", 2}, {"path", important_junk}}, "fs", "cannot stat path"},
      {"MkdirPath", kMkdirPath, {{"id", 3}, {"path", important_junk}}, "fs", "cannot create dir"},
      {"RemovePath", kRemovePath, {{"id", 4}, {"path", important_junk}}, "fs", "cannot stat path"},
      {"RemovePath of a file",
       kRemovePath,
       {{"id", 5}, {"path", notes_bak}},
       "fs",
       "cannot stat path"},
      {"CopyPath from",
       kCopyPath,
       {{"id", 6}, {"src", secret_png}, {"dst", at("copied")}},
       "fs",
       "cannot copy"},
      {"CopyPath onto",
       kCopyPath,
       {{"id", 7}, {"src", at("fresh")}, {"dst", notes_bak}},
       "fs",
       "cannot copy"},
      {"MovePath from",
       kMovePath,
       {{"id", 8}, {"src", notes_bak}, {"dst", at("moved")}},
       "fs",
       "cannot rename"},
      {"MovePath onto",
       kMovePath,
       {{"id", 9}, {"src", at("fresh")}, {"dst", notes_bak}},
       "fs",
       "cannot rename"},
      {"WriteFile",
       kWriteFile,
       {{"id", 10}, {"path", notes_bak}, {"contents", "clobbered"}},
       "io",
       "cannot write file"},
      {"PreviewFile",
       kPreviewFile,
       {{"id", 11}, {"path", secret_png}, {"maxBytes", 0}},
       "io",
       "cannot stat file"},
      {"PullFile",
       kPullFile,
       {{"id", 12}, {"path", secret_png}, {"offset", 0}, {"len", 100}},
       "fs",
       "cannot open file"},
      {"PushFile", kPushFile, {{"id", 13}, {"path", notes_bak}}, "fs", "cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = c.body["id"];
    // PushFile has no JSON body, so its case stores just the path and push builds the binary
    // request. The id is read back from the same table entry in both branches, which keeps the
    // sent and the expected id equal.
    wire::Frame reply = c.tag == kPushFile
                            ? push(id, c.body["path"].get<std::string>(), 0, "clobbered")
                            : round_trip(c.tag, c.body);
    expect_error(reply, id, c.code, c.prefix + ": path contains a NUL character");

    // The whole tree is checked after each request and not once at the end, so that a change is
    // reported under the request that made it.
    EXPECT_EQ(read_bytes(at("important/keep")), "keep");
    EXPECT_TRUE(fs::is_directory(at("important/junk")));
    EXPECT_EQ(read_bytes(at("notes.txt")), "original");
    EXPECT_EQ(read_bytes(at("secret")), "secret bytes");
    EXPECT_EQ(read_bytes(at("fresh")), "fresh");
    EXPECT_FALSE(fs::exists(at("copied")));
    EXPECT_FALSE(fs::exists(at("moved")));
  }
  // The connection goes on.
  call(kStatPath, {{"id", 14}, {"path", at("notes.txt")}}, kPathStat);
}

// Covers a single file copied into directories that do not exist yet, then a tree copied onto one
// that does. The second copy overwrites files of the same name, adds new ones and leaves alone
// what exists in the destination and not in the source.
TEST_F(FilesTest, CopyCreatesParentsAndMergesTrees) {
  write_bytes(at("one.txt"), "one");
  ordered_json r =
      call(kCopyPath, {{"id", 1}, {"src", at("one.txt")}, {"dst", at("x/y/z.txt")}}, kPathCopied);
  EXPECT_EQ(r, (ordered_json{{"id", 1}}));
  EXPECT_EQ(read_bytes(at("x/y/z.txt")), "one");

  fs::create_directories(at("src/sub"));
  write_bytes(at("src/a"), "new a");
  write_bytes(at("src/sub/b"), "new b");
  // Mode 0750 is unlike what a newly written file normally gets, so finding it on dst/a shows that
  // the mode was copied, even onto a file that already existed.
  fs::permissions(at("src/a"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_symlink(at("one.txt"), at("src/link"));
  fs::create_directories(at("dst/sub"));
  // The old content is longer than "new a" on purpose: overwriting without truncating would leave
  // its tail after the five new bytes.
  write_bytes(at("dst/a"), "old a, longer than the new one");
  write_bytes(at("dst/sub/only_here"), "stays");

  call(kCopyPath, {{"id", 2}, {"src", at("src")}, {"dst", at("dst")}}, kPathCopied);
  EXPECT_EQ(read_bytes(at("dst/a")), "new a");
  EXPECT_EQ(fs::status(at("dst/a")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(read_bytes(at("dst/sub/b")), "new b");
  EXPECT_EQ(read_bytes(at("dst/sub/only_here")), "stays");
  // A link is copied as what it points to.
  EXPECT_FALSE(fs::is_symlink(at("dst/link")));
  EXPECT_EQ(read_bytes(at("dst/link")), "one");
  EXPECT_EQ(read_bytes(at("src/a")), "new a");
}

TEST_F(FilesTest, CopyIntoItsOwnTreeIsRefused) {
  fs::create_directories(at("d/inner"));
  write_bytes(at("d/inner/f"), "f");
  // Without the refusal the walk over d would meet d/inner/copy, its own output, and keep copying
  // it into itself. The check that follows shows that the refusal came before the destination was
  // created.
  expect_error(round_trip(kCopyPath, {{"id", 4}, {"src", at("d")}, {"dst", at("d/inner/copy")}}), 4,
               "fs", "cannot copy: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(at("d/inner/copy")));
  // A link to a directory inside a copied tree ends the copy.
  fs::create_directory_symlink(at("d"), at("d/inner/back"));
  // Followed as a directory, "back" would lead into d again without end. Links to files are copied
  // by content, but a link to a directory stops the request with EISDIR (21). What had already
  // been copied to e is left unasserted.
  expect_error(round_trip(kCopyPath, {{"id", 5}, {"src", at("d")}, {"dst", at("e")}}), 5, "fs",
               "cannot copy: Is a directory (os error 21)");
}

// Moving onto an existing file replaces it, as rename does on POSIX. Creating a directory makes
// the missing parents and also succeeds when it is there already, so a client may repeat the
// request.
TEST_F(FilesTest, MoveReplacesAFileAndMkdirIsIdempotent) {
  write_bytes(at("from"), "new");
  write_bytes(at("to"), "old");
  ordered_json r = call(kMovePath, {{"id", 3}, {"src", at("from")}, {"dst", at("to")}}, kPathMoved);
  EXPECT_EQ(r, (ordered_json{{"id", 3}}));
  EXPECT_FALSE(fs::exists(at("from")));
  EXPECT_EQ(read_bytes(at("to")), "new");

  r = call(kMkdirPath, {{"id", 4}, {"path", at("m/n/o")}}, kDirCreated);
  EXPECT_EQ(r, (ordered_json{{"id", 4}}));
  EXPECT_TRUE(fs::is_directory(at("m/n/o")));
  call(kMkdirPath, {{"id", 5}, {"path", at("m/n/o")}}, kDirCreated);
}

TEST_F(FilesTest, CurrentDirIsTheDaemonsHomeEvenForABadBody) {
  ordered_json r = call(kCurrentDir, {{"id", 77}}, kCurrentDirPath);
  EXPECT_EQ(r, (ordered_json{{"id", 77}, {"path", daemon_.home()}}));
  const std::string not_json = "{not json";
  // CurrentDir needs nothing from its body except the id to echo. An unreadable body therefore
  // gets the normal reply with id 0, where the other JSON requests answer with a "protocol" error.
  r = body_of(round_trip_raw(kCurrentDir, as_bytes(not_json)), kCurrentDirPath);
  EXPECT_EQ(r, (ordered_json{{"id", 0}, {"path", daemon_.home()}}));
}

// ---------------------------------------------------------------- errors

TEST_F(FilesTest, EveryFailureIsOneErrorWithCodeAndPrefix) {
  write_bytes(at("file"), "0123456789");
  fs::create_directories(at("full/x"));
  fs::create_directories(at("dir"));
  const std::string missing = text("missing");
  // The id is listed apart from the body because the two can differ. An error carries a 32-bit id:
  // 5000000000 is above 4294967295 and comes back as 0, not cut down to its low 32 bits,
  // 705032704.
  struct Case {
    const char* name;
    uint8_t tag;
    json body;
    uint32_t id;
    std::string code;
    std::string msg;  // exact, or a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"ListDir of a file",
       kListDir,
       {{"id", 1}, {"path", at("file")}},
       1,
       "io",
       "cannot list directory: Not a directory (os error 20)"},
      {"ListDir of nothing",
       kListDir,
       {{"id", 2}, {"path", missing}},
       2,
       "io",
       "cannot list directory: No such file or directory (os error 2)"},
      {"ListDir of the empty path",
       kListDir,
       {{"id", 3}, {"path", ""}},
       3,
       "io",
       "cannot list directory: No such file or directory (os error 2)"},
      {"StatPath",
       kStatPath,
       {{"id", 4}, {"path", missing}},
       4,
       "fs",
       "cannot stat path: No such file or directory (os error 2)"},
      {"MkdirPath on a file",
       kMkdirPath,
       {{"id", 5}, {"path", at("file")}},
       5,
       "fs",
       "cannot create dir: File exists (os error 17)"},
      {"RemovePath of nothing",
       kRemovePath,
       {{"id", 6}, {"path", missing}},
       6,
       "fs",
       "cannot stat path: No such file or directory (os error 2)"},
      {"RemovePath refused",
       kRemovePath,
       {{"id", 7}, {"path", "/proc/version"}},
       7,
       "fs",
       "cannot delete: "},
      {"CopyPath of nothing",
       kCopyPath,
       {{"id", 8}, {"src", missing}, {"dst", at("c")}},
       8,
       "fs",
       "cannot copy: No such file or directory (os error 2)"},
      {"MovePath of nothing",
       kMovePath,
       {{"id", 9}, {"src", missing}, {"dst", at("c")}},
       9,
       "fs",
       "cannot rename: No such file or directory (os error 2)"},
      {"MovePath onto a full directory",
       kMovePath,
       {{"id", 10}, {"src", at("dir")}, {"dst", at("full")}},
       10,
       "fs",
       "cannot rename: Directory not empty (os error 39)"},
      {"PullFile of nothing",
       kPullFile,
       {{"id", 11}, {"path", missing}, {"offset", 0}, {"len", 10}},
       11,
       "fs",
       "cannot open file: No such file or directory (os error 2)"},
      {"PullFile at 2^63",
       kPullFile,
       {{"id", 12}, {"path", at("file")}, {"offset", uint64_t{1} << 63}, {"len", 10}},
       12,
       "fs",
       "cannot seek file: Invalid argument (os error 22)"},
      {"PullFile of a directory",
       kPullFile,
       {{"id", 13}, {"path", at("dir")}, {"offset", 0}, {"len", 10}},
       13,
       "fs",
       "cannot read file: Is a directory (os error 21)"},
      {"WriteFile without a parent",
       kWriteFile,
       {{"id", 14}, {"path", at("no/such")}, {"contents", "x"}},
       14,
       "io",
       "cannot write file: No such file or directory (os error 2)"},
      {"WriteFile with a 64-bit id",
       kWriteFile,
       {{"id", 5000000000ULL}, {"path", at("no/such")}, {"contents", "x"}},
       0,
       "io",
       "cannot write file: No such file or directory (os error 2)"},
      {"PreviewFile of nothing",
       kPreviewFile,
       {{"id", 15}, {"path", missing}, {"maxBytes", 0}},
       15,
       "io",
       "cannot stat file: No such file or directory (os error 2)"},
      {"PreviewFile of a directory",
       kPreviewFile,
       {{"id", 16}, {"path", at("dir")}, {"maxBytes", 0}},
       16,
       "io",
       "cannot read file: Is a directory (os error 21)"},
      {"WriteTempFile with a space",
       kWriteTempFile,
       {{"id", 17}, {"dataB64", "YW Jj"}, {"ext", "txt"}},
       17,
       "decode",
       "base64 decode failed: Invalid symbol 32, offset 2."},
      {"WriteTempFile with a bad length",
       kWriteTempFile,
       {{"id", 18}, {"dataB64", "YWJjZ"}, {"ext", "txt"}},
       18,
       "decode",
       "base64 decode failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Frame f = round_trip(c.tag, c.body);
    // Two messages are pinned by prefix alone, leaving the reason open: the removal from /proc and
    // the base64 text of bad length. The others must match whole, down to the offset in "YW Jj",
    // where the space is character 32 at position 2 counted from zero.
    if (c.msg.ends_with(": ")) {
      expect_error(f, c.id, c.code, c.msg);
    } else {
      ordered_json e = body_of(f, kError);
      EXPECT_EQ(e, (ordered_json{{"id", c.id}, {"code", c.code}, {"msg", c.msg}}));
    }
  }
  // The refused requests must not have changed their operands: the file still has its ten bytes,
  // and the directory that could not replace a full one is still in its place.
  EXPECT_EQ(read_bytes(at("file")), "0123456789");
  EXPECT_TRUE(fs::is_directory(at("dir")));
}

// A body is accepted or rejected as a whole. Even where "id":1 is readable, a fault in another
// field makes the answer carry id 0, so a client cannot match such an error to its request by id.
TEST_F(FilesTest, UndecodableBodiesAreAnsweredWithIdZero) {
  struct Case {
    uint8_t tag;
    std::string name;
    std::string body;
  };
  // Each body breaks the expected shape in one way: a missing field, a wrong type, a null, a
  // negative or fractional number, or text that is not JSON. The len 4294967296 is 2^32, one more
  // than 32 bits can hold.
  const Case cases[] = {
      {kListDir, "ListDir", R"({"id":1})"},
      {kStatPath, "StatPath", R"({"id":1,"path":7})"},
      {kMkdirPath, "MkdirPath", "not json"},
      {kRemovePath, "RemovePath", R"({"id":-1,"path":"x"})"},
      {kCopyPath, "CopyPath", R"({"id":1,"src":"a"})"},
      {kMovePath, "MovePath", R"({"id":1,"src":"a","dst":null})"},
      {kPullFile, "PullFile", R"({"id":1,"path":"a","offset":-1,"len":1})"},
      {kPullFile, "PullFile", R"({"id":1,"path":"a","offset":0,"len":4294967296})"},
      {kWriteFile, "WriteFile", R"({"id":1,"path":"a"})"},
      {kPreviewFile, "PreviewFile", R"({"id":1,"path":"a","maxBytes":1.5})"},
      {kWriteTempFile, "WriteTempFile", R"({"id":1,"dataB64":"YWJj"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    wire::Frame f = round_trip_raw(c.tag, as_bytes(c.body));
    EXPECT_EQ(std::string(f.body.begin(), f.body.end()),
              R"({"id":0,"code":"protocol","msg":"bad )" + c.name + R"("})");
  }
}

// ---------------------------------------------------------------- transfers

TEST_F(FilesTest, HundredMebibyteRoundTripIsByteIdentical) {
  constexpr size_t kSize = 100 * 1024 * 1024;
  std::string data(kSize, '\0');
  std::mt19937_64 rng(20240607);
  // kSize is a multiple of 8, so the loop fills the buffer to its last byte. The fixed seed gives
  // the same data on each run, and random content makes a swapped or repeated chunk show up in the
  // final comparison.
  for (size_t i = 0; i + 8 <= kSize; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  const fs::path target = at("big.bin");
  write_bytes(target, "an old file that the first chunk empties");

  uint32_t id = 100;
  // Offsets must start at 0 and rise: the chunk at 0 creates or empties the file, and later ones
  // write into what exists. substr shortens the last piece by itself when kSize is not a multiple
  // of kMaxChunk.
  for (size_t off = 0; off < kSize; off += kMaxChunk) {
    wire::Frame f = push(id, target, off, data.substr(off, kMaxChunk));
    // The body is compared before the tag so that a refused push prints the daemon's error text
    // and not just two differing numbers.
    ASSERT_EQ(std::string(f.body.begin(), f.body.end()), "{\"id\":" + std::to_string(id) + "}");
    ASSERT_EQ(f.tag, kPushAck);
    ++id;
  }
  ASSERT_EQ(fs::file_size(target), kSize);

  std::string back;
  back.reserve(kSize);
  // The bound ends the loop if eof never arrives. It must still cover the file: 1000 pulls reach
  // 100 MiB as long as kMaxChunk is at least 104858 bytes.
  for (int i = 0; i < 1000; ++i) {
    // The next offset is the number of bytes received so far, so a short or repeated chunk shifts
    // everything after it and cannot go unnoticed.
    Chunk c = pull(id, target, back.size(), kMaxChunk);
    ASSERT_EQ(c.id, id);
    ++id;
    back += c.data;
    // The eof test comes before the size check because the last chunk may be short. Any earlier
    // chunk has to be full.
    if (c.eof) break;
    ASSERT_EQ(c.data.size(), kMaxChunk);
  }
  EXPECT_EQ(back.size(), kSize);
  // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would try to print both 100 MiB
  // strings on failure.
  EXPECT_TRUE(back == data) << "pulled bytes differ";
}

// eof tells whether the chunk reaches the end of the file, whatever was asked for. A file of
// exactly kMaxChunk bytes gets it with its first full chunk, so no empty pull is needed. With len
// 0 the offset alone decides: 5 of 1000000 is false, 1000000 of 1000000 is true.
TEST_F(FilesTest, PullChunkRules) {
  std::string mb(1000000, 'm');
  write_bytes(at("mb"), mb);
  write_bytes(at("exact"), std::string(kMaxChunk, 'e'));
  struct Case {
    const char* name;
    std::string path;
    uint64_t offset;
    uint32_t len;
    size_t want_n;
    bool want_eof;
  };
  const Case cases[] = {
      {"len capped at MAX_CHUNK", text("mb"), 0, 1000000, kMaxChunk, false},
      {"exactly MAX_CHUNK", text("exact"), 0, kMaxChunk, kMaxChunk, true},
      {"offset at the length", text("exact"), kMaxChunk, 10, 0, true},
      {"len 0 inside", text("mb"), 5, 0, 0, false},
      {"len 0 at the end", text("mb"), 1000000, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk got = pull(42, c.path, c.offset, c.len);
    EXPECT_EQ(got.id, 42u);
    EXPECT_EQ(got.data.size(), c.want_n);
    EXPECT_EQ(got.eof, c.want_eof);
  }
}

TEST_F(FilesTest, PushRefusalsLeaveTheTargetUntouched) {
  const fs::path target = at("t");
  write_bytes(target, "untouched");

  // One byte over the limit, sent at offset 0, where an accepted push empties the file first. The
  // old content surviving shows that the size is checked before the target is opened for writing.
  wire::Frame f = push(9, target, 0, std::string(kMaxChunk + 1, 'x'));
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()),
            R"({"id":9,"code":"protocol","msg":"chunk exceeds MAX_CHUNK"})");
  EXPECT_EQ(read_bytes(target), "untouched");

  // One byte short of reaching index 15, which the next case edits as part of the path length, so
  // the fixed fields at the front are incomplete and not even the id is used in the reply.
  const std::vector<uint8_t> fifteen(15, 0);
  f = round_trip_raw(kPushFile, fifteen);
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()),
            R"({"id":0,"code":"protocol","msg":"bad PushFile"})");

  // The path length points past the end of the body.
  std::vector<uint8_t> past = push_body(10, 0, platform::utf8_path(target), {});
  // The body has no data after the path and so ends exactly where the path does. A larger length
  // therefore asks for bytes that are not there.
  past[15] += 1;
  f = round_trip_raw(kPushFile, past);
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()),
            R"({"id":0,"code":"protocol","msg":"bad PushFile"})");

  // A path that is not UTF-8.
  f = round_trip_raw(kPushFile, push_body(11, 0, "bad\xFF", "x"));
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()),
            R"({"id":0,"code":"protocol","msg":"bad PushFile"})");

  // File offsets are signed 64-bit numbers, so 2^63 is one past the largest and the seek fails
  // with EINVAL. This comes after the file was opened, and the target must survive that opening as
  // well.
  expect_error(push(12, target, uint64_t{1} << 63, "x"), 12, "fs",
               "cannot seek file: Invalid argument (os error 22)");
  // A push at an offset other than 0 continues an existing file and does not create one, so a
  // transfer whose file has vanished fails and leaves no file with a hole at its start.
  expect_error(push(13, at("absent"), 5, "x"), 13, "fs",
               "cannot open file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(at("absent")));
  EXPECT_EQ(read_bytes(target), "untouched");

  // An empty chunk at offset 0 creates an empty file.
  f = push(14, at("empty"), 0, "");
  EXPECT_EQ(f.tag, kPushAck);
  EXPECT_EQ(fs::file_size(at("empty")), 0u);
}

// A successful WriteFile returns an id above 32 bits unchanged, unlike its error reply, which
// falls back to 0. The accented letter checks that the contents are stored as the same UTF-8
// bytes.
TEST_F(FilesTest, WriteFileEchoesA64BitId) {
  ordered_json r =
      call(kWriteFile, {{"id", 5000000000ULL}, {"path", at("w.txt")}, {"contents", "héllo\n"}},
           kFileWritten);
  EXPECT_EQ(r, (ordered_json{{"id", 5000000000ULL}}));
  EXPECT_EQ(read_bytes(at("w.txt")), "héllo\n");
}

TEST_F(FilesTest, PreviewClassification) {
  {
    std::ofstream big(at("big"), std::ios::binary);
    // Seeking to 2999999 and writing one byte makes a file of 3000000 bytes without producing the
    // rest. The enclosing block closes the stream, so the size is on disk before the daemon looks.
    big.seekp(3000000 - 1);
    big.put('x');
  }
  write_bytes(at("text"), std::string(100, 't'));
  // The explicit length 5 keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "ab" and not test binary detection.
  write_bytes(at("nul"), std::string("ab\0cd", 5));
  write_bytes(at("latin1"), "na\xEFve caf\xE9");

  struct Case {
    std::string path;
    // Zero does not mean that nothing may be shown: it selects the daemon's own limit, which lies
    // somewhere between the 100 bytes shown and the 3000000 refused. With 50, the 100-byte file is
    // too large and its content comes back empty, not cut to 50 bytes.
    uint64_t max_bytes;
    ordered_json want;  // without the id
  };
  const Case cases[] = {
      {text("big"), 0, {{"content", ""}, {"size", 3000000}, {"tooLarge", true}, {"binary", false}}},
      {text("text"),
       0,
       {{"content", std::string(100, 't')}, {"size", 100}, {"tooLarge", false}, {"binary", false}}},
      {text("text"), 50, {{"content", ""}, {"size", 100}, {"tooLarge", true}, {"binary", false}}},
      {text("nul"), 0, {{"content", ""}, {"size", 5}, {"tooLarge", false}, {"binary", true}}},
      {text("latin1"),
       0,
       {{"content", "na\xEF\xBF\xBDve caf\xEF\xBF\xBD"},
        {"size", 10},
        {"tooLarge", false},
        {"binary", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ordered_json r =
        call(kPreviewFile, {{"id", 6}, {"path", c.path}, {"maxBytes", c.max_bytes}}, kFilePreview);
    // The id is inserted first and the table's fields follow in their written order, which the
    // comparison with the reply depends on. For "latin1", size stays the 10 bytes on disk although
    // each of the two bad bytes became a three-byte replacement character, making the content 14
    // bytes long.
    ordered_json want{{"id", 6}};
    for (const auto& [k, v] : c.want.items()) want[k] = v;
    EXPECT_EQ(r, want);
  }
}

// ---------------------------------------------------------------- pastes

TEST_F(FilesTest, PastesAreWrittenNamedAndPrunedToTwenty) {
  const fs::path tmp = daemon_.root() / "tmp";
  ordered_json r =
      call(kWriteTempFile, {{"id", 1}, {"dataB64", "YWJj"}, {"ext", ".JPEG"}}, kTempFileWritten);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id", "path"}));
  const fs::path first = r["path"].get<std::string>();
  EXPECT_EQ(first.parent_path(), tmp);
  // The name holds the daemon's pid and a counter that starts at 0. The extension loses its
  // leading dot and is turned to lower case, so ".JPEG" ends as ".jpeg".
  EXPECT_EQ(first.filename().string(), "brenk-paste-" + std::to_string(daemon_.pid()) + "-0.jpeg");
  EXPECT_EQ(read_bytes(first), "abc");
  // Mode 0600: a paste lands in a temporary directory that others may share, so just its owner may
  // read it.
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::vector<fs::path> made{first};
  // Nineteen more pastes bring the total to twenty, numbered 0 to 19, which is the full allowance
  // with nothing pruned yet. An empty extension becomes "png".
  for (int i = 1; i < 20; ++i) {
    r = call(kWriteTempFile, {{"id", 1 + i}, {"dataB64", "eA=="}, {"ext", ""}}, kTempFileWritten);
    made.push_back(r["path"].get<std::string>());
  }
  EXPECT_TRUE(made.back().string().ends_with("-19.png"));
  // Distinct modification times, the oldest in the middle of the sequence.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (size_t i = 0; i < made.size(); ++i) {
    // Index 7 gets the earliest time and the rest rise from 10 seconds later, all about a year
    // back. Age and number thus disagree about which paste is the oldest, and the next one is
    // clearly the newest.
    fs::last_write_time(made[i], long_ago + std::chrono::seconds(i == 7 ? 0 : 10 + i));
  }
  // The twenty-first paste sets off the pruning. It also shows that empty data is accepted and
  // that an extension of eleven letters is cut to eight.
  r = call(kWriteTempFile, {{"id", 99}, {"dataB64", ""}, {"ext", "abcdefghijk"}}, kTempFileWritten);
  EXPECT_TRUE(r["path"].get<std::string>().ends_with("-20.abcdefgh"));

  int count = 0;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().starts_with("brenk-paste-")) ++count;
  }
  EXPECT_EQ(count, 20);
  // Number 7 going while number 0 stays proves that pruning goes by modification time and not by
  // the counter in the name.
  EXPECT_FALSE(fs::exists(made[7]));
  EXPECT_TRUE(fs::exists(made[0]));
}

TEST_F(FilesTest, PlantedLinkAtTheNextPasteNameIsNotFollowed) {
  const fs::path tmp = daemon_.root() / "tmp";
  const fs::path victim = at("victim");
  write_bytes(victim, "precious");
  ordered_json r =
      call(kWriteTempFile, {{"id", 1}, {"dataB64", "YWJj"}, {"ext", "txt"}}, kTempFileWritten);
  // Fixes the counter at 0, so the name planted below is the one the daemon will try next. If the
  // numbering changed, the rest of the test would plant its link where nothing looks.
  ASSERT_TRUE(r["path"].get<std::string>().ends_with("-0.txt"));
  const fs::path next = tmp / ("brenk-paste-" + std::to_string(daemon_.pid()) + "-1.txt");
  fs::create_symlink(victim, next);

  r = call(kWriteTempFile, {{"id", 2}, {"dataB64", "cGFzdGVk"}, {"ext", "txt"}}, kTempFileWritten);
  EXPECT_EQ(r["path"], next.string());
  EXPECT_EQ(read_bytes(victim), "precious");
  // The daemon's own user owns this link, so it is replaced by a regular file under the same name.
  // Writing through it would have overwritten the victim and left the link in place.
  EXPECT_FALSE(fs::is_symlink(next));
  EXPECT_EQ(read_bytes(next), "pasted");

  // The same link owned by another user is left alone; the paste goes to
  // another name.
  if (!can_give_files_away()) return;
  const fs::path third = tmp / ("brenk-paste-" + std::to_string(daemon_.pid()) + "-2.txt");
  fs::create_symlink(victim, third);
  ASSERT_TRUE(give_to_another_user(third));
  r = call(kWriteTempFile, {{"id", 3}, {"dataB64", "cGFzdGVk"}, {"ext", "txt"}}, kTempFileWritten);
  EXPECT_NE(r["path"], third.string());
  EXPECT_EQ(read_bytes(r["path"].get<std::string>()), "pasted");
  EXPECT_TRUE(fs::is_symlink(third));
  EXPECT_EQ(read_bytes(victim), "precious");
}

// Another user of a shared temporary directory can create the predictable
// names before the daemon does. A paste then takes an unpredictable name of
// the same pattern instead of failing, and never writes through what it met.
TEST_F(FilesTest, PastesGoOnWhenTheirNamesAreTaken) {
  const fs::path tmp = daemon_.root() / "tmp";
  const fs::path victim = at("victim");
  write_bytes(victim, "precious");
  const std::string stem = "brenk-paste-" + std::to_string(daemon_.pid()) + "-";
  // The next names the daemon would choose: a directory (which it cannot
  // replace) and, where the test may give entries away, links owned by
  // another user.
  const bool can_chown = can_give_files_away();
  std::vector<fs::path> planted;
  for (int seq = 0; seq < 4; ++seq) {
    const fs::path p = tmp / (stem + std::to_string(seq) + ".png");
    // Numbers 1 and 3 become links and 0 and 2 directories; without the right to change owners all
    // four are directories. A link owned by the daemon's user would be of no use here, since the
    // daemon simply replaces it.
    if (can_chown && seq % 2 == 1) {
      fs::create_symlink(victim, p);
      ASSERT_TRUE(give_to_another_user(p));
    } else {
      fs::create_directory(p);
    }
    planted.push_back(p);
  }

  std::vector<fs::path> made;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ordered_json r = call(kWriteTempFile, {{"id", 10 + i}, {"dataB64", "cGFzdGVk"}, {"ext", "PNG"}},
                          kTempFileWritten);
    const fs::path p = r["path"].get<std::string>();
    EXPECT_EQ(p.parent_path(), tmp);
    // Paste i meets planted name i and falls back to the same stem and number, followed by a dash
    // and a further part. The counter thus moves on by one for each paste, whether or not its
    // plain name was free.
    EXPECT_TRUE(p.filename().string().starts_with(stem + std::to_string(i) + "-")) << p;
    EXPECT_EQ(p.extension(), ".png");
    EXPECT_FALSE(fs::is_symlink(p));
    EXPECT_EQ(read_bytes(p), "pasted");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& q : made) EXPECT_NE(p, q);
    made.push_back(p);
  }
  EXPECT_EQ(read_bytes(victim), "precious");
  // symlink_status is needed for the links among the planted entries: the question is whether the
  // entry itself is still there, not whether its target is.
  for (const fs::path& p : planted) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;

  // The names taken instead still count as pastes: made the oldest, they are
  // the first that pruning removes.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (size_t i = 0; i < made.size(); ++i) {
    fs::last_write_time(made[i], long_ago + std::chrono::seconds(i));
  }
  // Four fallback pastes and twenty new ones make 24 against a limit of 20, so the four oldest
  // have to go. The planted entries share the name pattern but must survive the pruning too.
  for (int i = 0; i < 20; ++i) {
    call(kWriteTempFile, {{"id", 20 + i}, {"dataB64", "eA=="}, {"ext", "png"}}, kTempFileWritten);
  }
  for (const fs::path& p : made) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : planted) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_EQ(read_bytes(victim), "precious");
}

// ---------------------------------------------------------------- resources

size_t open_fds(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST_F(FilesTest, NoHandlerLeavesADescriptorOpen) {
  fs::create_directories(at("tree/sub"));
  write_bytes(at("tree/sub/f"), std::string(1000, 'f'));
  // Taken after SetUp has connected, so the client's own connection is part of both counts.
  const size_t before = open_fds(daemon_.pid());
  ASSERT_GT(before, 0u);

  // Mixes requests that succeed with ones that fail at different points, since an early return
  // after an open is where a descriptor is easily lost. Pulling at 2^63, for example, fails at the
  // seek, when the file is already open. Three rounds make a leak per request add up.
  for (int round = 0; round < 3; ++round) {
    call(kListDir, {{"id", 1}, {"path", at("tree")}}, kDirListing);
    round_trip(kListDir, {{"id", 1}, {"path", at("tree/sub/f")}});
    call(kStatPath, {{"id", 1}, {"path", at("tree")}}, kPathStat);
    pull(1, at("tree/sub/f"), 0, 100);
    round_trip(kPullFile, {{"id", 1}, {"path", at("tree")}, {"offset", 0}, {"len", 10}});
    round_trip(kPullFile,
               {{"id", 1}, {"path", at("tree/sub/f")}, {"offset", uint64_t{1} << 63}, {"len", 1}});
    push(1, at("pushed"), 0, "abc");
    push(1, at("pushed"), uint64_t{1} << 63, "abc");
    push(1, at("tree"), 0, "abc");
    call(kWriteFile, {{"id", 1}, {"path", at("written")}, {"contents", "x"}}, kFileWritten);
    call(kPreviewFile, {{"id", 1}, {"path", at("tree/sub/f")}, {"maxBytes", 0}}, kFilePreview);
    round_trip(kPreviewFile, {{"id", 1}, {"path", at("tree")}, {"maxBytes", 0}});
    call(kWriteTempFile, {{"id", 1}, {"dataB64", "YWJj"}, {"ext", "t"}}, kTempFileWritten);
    call(kCopyPath, {{"id", 1}, {"src", at("tree")}, {"dst", at("copy")}}, kPathCopied);
    round_trip(kCopyPath, {{"id", 1}, {"src", at("tree")}, {"dst", at("tree/sub/x")}});
    call(kMkdirPath, {{"id", 1}, {"path", at("made/deep")}}, kDirCreated);
    call(kMovePath, {{"id", 1}, {"src", at("made")}, {"dst", at("moved")}}, kPathMoved);
    call(kRemovePath, {{"id", 1}, {"path", at("copy")}}, kPathRemoved);
    // Both results are removed so that the next round starts from the same tree. If "moved" stayed
    // with "deep" inside it, moving "made" onto it again would fail as a move onto a full
    // directory.
    call(kRemovePath, {{"id", 1}, {"path", at("moved")}}, kPathRemoved);
    round_trip(kRemovePath, {{"id", 1}, {"path", at("nothing")}});
  }
  // Other daemon threads may hold a descriptor for a moment; a leak stays.
  size_t after = open_fds(daemon_.pid());
  // Waits up to 20 times 50 ms, one second in all, for the count to return to its starting value.
  for (int i = 0; i < 20 && after != before; ++i) {
    std::this_thread::sleep_for(50ms);
    after = open_fds(daemon_.pid());
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace brenk::testing
