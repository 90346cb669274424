// brenkd.exe's file requests end to end: the real program in a profile of
// its own, spoken to over its named pipe, with Windows paths (a drive letter,
// backslashes, and forward slashes where a client writes them so).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "support/file_bytes.h"
#include "support/file_requests.h"
#include "support/win32/pipe_daemon.h"

namespace brenk::testing::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr uint8_t kError = 135;
constexpr uint8_t kListDir = 21, kCurrentDir = 23, kMovePath = 27, kRemovePath = 28, kStatPath = 29,
                  kPullFile = 30, kPushFile = 31, kMkdirPath = 32, kCopyPath = 33;
constexpr uint8_t kDirListing = 144, kCurrentDirPath = 146, kPathMoved = 150, kPathRemoved = 151,
                  kPathStat = 152, kFileChunk = 153, kPushAck = 154, kDirCreated = 155,
                  kPathCopied = 156;

std::string with_forward_slashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Bytes no two offsets of which are likely to agree, so a chunk written at
// the wrong place or twice shows.
std::string random_bytes(size_t n, uint64_t seed) {
  std::string data(n, '\0');
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&data[i], &v, std::min<size_t>(8, n - i));
  }
  return data;
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_.hello().is_object());
    work_ = daemon_.home() / "work";
    fs::create_directories(work_);
  }

  fs::path at(const std::string& rel) const { return work_ / fs::path(rel).make_preferred(); }
  // The path as a request carries it: UTF-8, the system's own spelling
  // ("C:\users\...\work\rel").
  std::string text(const std::string& rel = "") const {
    return platform::utf8_path(rel.empty() ? work_ : at(rel));
  }

  wire::Frame reply_to(uint8_t tag) {
    auto f = client_.recv(30s);
    if (!f) {
      ADD_FAILURE() << "no reply to tag " << int(tag)
                    << (client_.closed() ? ": the daemon closed the pipe" : "");
      return {};
    }
    return std::move(*f);
  }
  wire::Frame round_trip(uint8_t tag, const json& body) {
    EXPECT_TRUE(client_.send_json(tag, body));
    return reply_to(tag);
  }
  wire::Frame push(uint32_t id, const std::string& path, uint64_t offset, std::string_view data) {
    EXPECT_TRUE(client_.send_frame(kPushFile, push_body(id, offset, path, data)));
    return reply_to(kPushFile);
  }

  ordered_json call(uint8_t tag, const json& body, uint8_t want_tag) {
    return body_of(round_trip(tag, body), want_tag);
  }
  // `msg` is the whole message, or its start when it ends in ": ".
  static void expect_error(const wire::Frame& f, uint32_t id, const std::string& code,
                           const std::string& msg) {
    const ordered_json e = body_of(f, kError);
    if (!msg.ends_with(": ")) {
      EXPECT_EQ(e, (ordered_json{{"id", id}, {"code", code}, {"msg", msg}}));
      return;
    }
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"id", "code", "msg"}));
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["code"], code);
    const std::string got = e["msg"].is_string() ? e["msg"].get<std::string>() : "";
    EXPECT_TRUE(got.starts_with(msg) && got.size() > msg.size()) << e.dump();
  }

  Chunk pull(uint32_t id, const std::string& path, uint64_t offset, uint32_t len) {
    return chunk_of(
        round_trip(kPullFile, {{"id", id}, {"path", path}, {"offset", offset}, {"len", len}}),
        kFileChunk);
  }

  // The whole file in chunks of the largest size, as a client uploads it.
  void push_all(uint32_t& id, const std::string& path, const std::string& data) {
    size_t off = 0;
    do {
      const std::string_view piece = std::string_view(data).substr(off, kMaxChunk);
      const wire::Frame f = push(id, path, off, piece);
      ASSERT_EQ(std::string(f.body.begin(), f.body.end()), "{\"id\":" + std::to_string(id) + "}");
      ASSERT_EQ(f.tag, kPushAck);
      ++id;
      off += piece.size();
    } while (off < data.size());
  }

  // The whole file in chunks, as a client downloads it, until the daemon
  // says it reached the end.
  std::string pull_all(uint32_t& id, const std::string& path) {
    std::string back;
    for (size_t turn = 0; turn < 1000; ++turn) {
      const Chunk c = pull(id, path, back.size(), kMaxChunk);
      EXPECT_EQ(c.id, id);
      ++id;
      back += c.data;
      if (c.eof) return back;
      if (c.data.size() != kMaxChunk) {
        ADD_FAILURE() << "a short chunk (" << c.data.size() << " bytes) before the end";
        return back;
      }
    }
    ADD_FAILURE() << "no end after 1000 chunks";
    return back;
  }

  PipeDaemon daemon_;
  PipeClient client_ = daemon_.connect();
  fs::path work_;
};

TEST_F(WindowsFiles, ListDirGivesDirectoriesFirstWithPathsInTheRequestsSpelling) {
  // The scenarios work under the profile, on a drive: "C:\\...".
  const std::string w = text();
  ASSERT_GE(w.size(), 3u);
  ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(w[0])) && w[1] == ':' && w[2] == '\\') << w;
  fs::create_directory(at("Sub"));
  write_bytes(at("b.txt"), "bb");
  write_bytes(at("A.txt"), "aaaa");
  write_bytes(at("Sub/inner"), "inner");

  ordered_json r = call(kListDir, {{"id", 7}, {"path", text()}}, kDirListing);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id", "path", "parent", "entries"}));
  EXPECT_EQ(r["id"], 7);
  EXPECT_EQ(r["path"], text());
  EXPECT_EQ(r["parent"], platform::utf8_path(daemon_.home()));
  ASSERT_EQ(r["entries"].size(), 3u) << r.dump();
  const ordered_json& sub = r["entries"][0];
  EXPECT_EQ(keys_of(sub), (std::vector<std::string>{"name", "path", "isDir", "size"}));
  EXPECT_EQ(sub["name"], "Sub");
  EXPECT_EQ(sub["path"], text("Sub"));
  EXPECT_EQ(sub["isDir"], true);
  EXPECT_EQ(sub["size"], 0);
  std::set<std::pair<std::string, uint64_t>> files;
  for (size_t i = 1; i < 3; ++i) {
    const ordered_json& e = r["entries"][i];
    EXPECT_EQ(e["isDir"], false);
    EXPECT_EQ(e["path"], text(e["name"].get<std::string>()));
    files.emplace(e["name"], e["size"]);
  }
  EXPECT_EQ(files, (std::set<std::pair<std::string, uint64_t>>{{"A.txt", 4}, {"b.txt", 2}}));

  // Forward slashes and a trailing separator: the path comes back as it was
  // sent, the names are joined to it with the system's separator, and the
  // parent is found across either separator.
  const std::string slashed = with_forward_slashes(text("Sub")) + "/";
  r = call(kListDir, {{"id", 8}, {"path", slashed}}, kDirListing);
  EXPECT_EQ(r["path"], slashed);
  EXPECT_EQ(r["parent"], with_forward_slashes(text()));
  ASSERT_EQ(r["entries"].size(), 1u) << r.dump();
  EXPECT_EQ(r["entries"][0]["name"], "inner");
  EXPECT_EQ(r["entries"][0]["path"], slashed + "inner");
  EXPECT_EQ(r["entries"][0]["size"], 5);

  // Names beyond ASCII cross as UTF-8 both ways, whatever the code page.
  const std::string name = "h\xC3\xA9llo \xCE\xA9\xE2\x82\xAC.txt";  // "héllo Ω€.txt"
  write_bytes(work_ / "Sub" / fs::path(std::u8string(name.begin(), name.end())), "unicode");
  r = call(kListDir, {{"id", 10}, {"path", text("Sub")}}, kDirListing);
  ASSERT_EQ(r["entries"].size(), 2u) << r.dump();
  std::set<std::string> names;
  for (const auto& e : r["entries"]) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"inner", name}));
  r = call(kStatPath, {{"id", 11}, {"path", text("Sub") + "\\" + name}}, kPathStat);
  EXPECT_EQ(r["entry"]["name"], name);
  EXPECT_EQ(r["entry"]["size"], 7);

  // A drive's root has no parent.
  r = call(kListDir, {{"id", 9}, {"path", text().substr(0, 3)}}, kDirListing);
  EXPECT_TRUE(r["parent"].is_null()) << r.dump();
  EXPECT_FALSE(r["entries"].empty());
}

// The directory a client starts browsing from is the daemon's profile.
TEST_F(WindowsFiles, CurrentDirIsTheProfile) {
  const ordered_json r = call(kCurrentDir, {{"id", 77}}, kCurrentDirPath);
  EXPECT_EQ(r, (ordered_json{{"id", 77}, {"path", platform::utf8_path(daemon_.home())}}));
}

// Uploads in chunks and downloads again give back exactly the bytes sent,
// for sizes at and around the chunk size, a few MiB with an odd tail, and
// nothing at all; the first chunk replaces whatever the file held.
TEST_F(WindowsFiles, PushThenPullIsByteIdentical) {
  struct Case {
    const char* name;
    size_t size;
    bool slashed;      // the request spells the path with forward slashes
    bool old_content;  // a longer file is there before
  };
  const Case cases[] = {
      {"empty", 0, false, false},
      {"empty over an old file", 0, false, true},
      {"seven bytes over an old file", 7, false, true},
      {"exactly one chunk", kMaxChunk, true, false},
      {"one chunk and a byte", kMaxChunk + 1, false, false},
      {"3 MiB and 7 bytes", 3 * 1024 * 1024 + 7, false, true},
      {"3 MiB and 7 bytes, forward slashes", 3 * 1024 * 1024 + 7, true, false},
  };
  uint32_t id = 100;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "up" + std::to_string(n++) + ".bin";
    const std::string path = c.slashed ? with_forward_slashes(text(rel)) : text(rel);
    if (c.old_content) write_bytes(at(rel), std::string(4 * 1024 * 1024, 'o'));
    const std::string data = random_bytes(c.size, 20240607 + n);

    push_all(id, path, data);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(fs::file_size(at(rel)), c.size);
    EXPECT_TRUE(read_bytes(at(rel)) == data) << "the file on disk differs from what was pushed";

    const std::string back = pull_all(id, path);
    EXPECT_EQ(back.size(), c.size);
    EXPECT_TRUE(back == data) << "pulled bytes differ";
  }
  // A pull from the middle, across the odd tail.
  const std::string data = read_bytes(at("up5.bin"));
  const Chunk tail = pull(1, text("up5.bin"), data.size() - 10, 100);
  EXPECT_TRUE(tail.eof);
  EXPECT_EQ(tail.data, data.substr(data.size() - 10));
}

TEST_F(WindowsFiles, MkdirCopyMoveStatAndRemove) {
  // Mkdir makes every missing parent, with either separator, and twice is fine.
  const std::string deep = with_forward_slashes(text("m/n/o"));
  ordered_json r = call(kMkdirPath, {{"id", 1}, {"path", deep}}, kDirCreated);
  EXPECT_EQ(r, (ordered_json{{"id", 1}}));
  EXPECT_TRUE(fs::is_directory(at("m/n/o")));
  call(kMkdirPath, {{"id", 2}, {"path", text("m\\n\\o")}}, kDirCreated);

  // Stat of a file and of a directory.
  write_bytes(at("one.txt"), "one");
  r = call(kStatPath, {{"id", 3}, {"path", text("one.txt")}}, kPathStat);
  EXPECT_EQ(
      r, (ordered_json{
             {"id", 3},
             {"entry",
              {{"name", "one.txt"}, {"path", text("one.txt")}, {"isDir", false}, {"size", 3}}}}));
  r = call(kStatPath, {{"id", 4}, {"path", deep}}, kPathStat);
  EXPECT_EQ(r["entry"]["name"], "o");
  EXPECT_EQ(r["entry"]["path"], deep);
  EXPECT_EQ(r["entry"]["isDir"], true);
  EXPECT_EQ(r["entry"]["size"], 0);

  // Copy of a file makes the parents of its destination.
  r = call(kCopyPath, {{"id", 5}, {"src", text("one.txt")}, {"dst", text("x\\y\\z.txt")}},
           kPathCopied);
  EXPECT_EQ(r, (ordered_json{{"id", 5}}));
  EXPECT_EQ(read_bytes(at("x/y/z.txt")), "one");
  EXPECT_EQ(read_bytes(at("one.txt")), "one");

  // Copy of a tree merges into one that is there: files replaced, others kept.
  fs::create_directories(at("src/sub"));
  write_bytes(at("src/a"), "new a");
  write_bytes(at("src/sub/b"), "new b");
  fs::create_directories(at("dst/sub"));
  write_bytes(at("dst/a"), "old a, longer than the new one");
  write_bytes(at("dst/sub/only_here"), "stays");
  call(kCopyPath, {{"id", 6}, {"src", with_forward_slashes(text("src"))}, {"dst", text("dst")}},
       kPathCopied);
  EXPECT_EQ(read_bytes(at("dst/a")), "new a");
  EXPECT_EQ(read_bytes(at("dst/sub/b")), "new b");
  EXPECT_EQ(read_bytes(at("dst/sub/only_here")), "stays");
  EXPECT_EQ(read_bytes(at("src/a")), "new a");

  // Move replaces a file, and moves a whole directory.
  write_bytes(at("from"), "new");
  write_bytes(at("to"), "old");
  r = call(kMovePath, {{"id", 7}, {"src", text("from")}, {"dst", text("to")}}, kPathMoved);
  EXPECT_EQ(r, (ordered_json{{"id", 7}}));
  EXPECT_FALSE(fs::exists(at("from")));
  EXPECT_EQ(read_bytes(at("to")), "new");
  call(kMovePath, {{"id", 8}, {"src", text("src")}, {"dst", with_forward_slashes(text("moved"))}},
       kPathMoved);
  EXPECT_FALSE(fs::exists(at("src")));
  EXPECT_EQ(read_bytes(at("moved/sub/b")), "new b");

  // Remove of a file, of a read-only file, and of a whole tree.
  r = call(kRemovePath, {{"id", 9}, {"path", text("to")}}, kPathRemoved);
  EXPECT_EQ(r, (ordered_json{{"id", 9}}));
  EXPECT_FALSE(fs::exists(at("to")));
  write_bytes(at("moved/ro"), "read-only");
  ASSERT_TRUE(::SetFileAttributesW(at("moved/ro").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  call(kRemovePath, {{"id", 10}, {"path", with_forward_slashes(text("moved")) + "/"}},
       kPathRemoved);
  EXPECT_FALSE(fs::exists(at("moved")));
  call(kRemovePath, {{"id", 11}, {"path", text("m")}}, kPathRemoved);
  EXPECT_FALSE(fs::exists(at("m")));
  // What was not named stays.
  EXPECT_EQ(read_bytes(at("one.txt")), "one");
  EXPECT_EQ(read_bytes(at("dst/sub/only_here")), "stays");
}

// A change of case alone is a rename on a file system that ignores case:
// the entry takes the new spelling and keeps its bytes.
TEST_F(WindowsFiles, AMoveThatChangesOnlyTheCaseRenames) {
  write_bytes(at("lower.txt"), "case");
  const ordered_json r = call(
      kMovePath, {{"id", 1}, {"src", text("lower.txt")}, {"dst", text("LOWER.TXT")}}, kPathMoved);
  EXPECT_EQ(r, (ordered_json{{"id", 1}}));
  EXPECT_EQ(read_bytes(at("LOWER.TXT")), "case");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename().string());
  if (under_wine() && names == std::vector<std::string>{"lower.txt"}) {
    GTEST_SKIP() << "Wine's MoveFileExW answers yes to a change of case alone and keeps the old "
                    "name";
  }
  EXPECT_EQ(names, std::vector<std::string>{"LOWER.TXT"});
}

// Requests that cannot be carried out are answered with one error each,
// worded by the system where the system refused, and nothing on disk
// changes; the connection goes on.
TEST_F(WindowsFiles, RefusedRequestsAreClearErrorsAndLoseNothing) {
  fs::create_directories(at("important/junk"));
  write_bytes(at("important/keep"), "keep");
  write_bytes(at("notes.txt"), "original");
  write_bytes(at("fresh"), "fresh");
  fs::create_directories(at("empty"));
  const std::string nul(1, '\0');
  const std::string junk_nul = text("important") + nul + "\\junk";
  const std::string notes_nul = text("notes.txt") + nul + ".bak";
  const std::string missing = text("missing");
  const std::string missing_text = platform::os_error_text(ERROR_FILE_NOT_FOUND);
  const std::string nul_text = "path contains a NUL character";

  struct Case {
    const char* name;
    uint8_t tag;
    json body;  // for PushFile: id, path and offset of a raw request
    std::string code;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"ListDir with a NUL",
       kListDir,
       {{"id", 1}, {"path", junk_nul}},
       "io",
       "cannot list directory: " + nul_text},
      {"StatPath with a NUL",
       kStatPath,
       {{"id", 2}, {"path", junk_nul}},
       "fs",
       "cannot stat path: " + nul_text},
      {"MkdirPath with a NUL",
       kMkdirPath,
       {{"id", 3}, {"path", junk_nul}},
       "fs",
       "cannot create dir: " + nul_text},
      {"RemovePath with a NUL",
       kRemovePath,
       {{"id", 4}, {"path", junk_nul}},
       "fs",
       "cannot stat path: " + nul_text},
      {"RemovePath of a file with a NUL",
       kRemovePath,
       {{"id", 5}, {"path", notes_nul}},
       "fs",
       "cannot stat path: " + nul_text},
      {"CopyPath onto a path with a NUL",
       kCopyPath,
       {{"id", 6}, {"src", text("fresh")}, {"dst", notes_nul}},
       "fs",
       "cannot copy: " + nul_text},
      {"MovePath onto a path with a NUL",
       kMovePath,
       {{"id", 7}, {"src", text("fresh")}, {"dst", notes_nul}},
       "fs",
       "cannot rename: " + nul_text},
      {"PullFile with a NUL",
       kPullFile,
       {{"id", 8}, {"path", notes_nul}, {"offset", 0}, {"len", 100}},
       "fs",
       "cannot open file: " + nul_text},
      {"PushFile with a NUL",
       kPushFile,
       {{"id", 9}, {"path", notes_nul}, {"offset", 0}},
       "fs",
       "cannot open file: " + nul_text},
      {"StatPath of nothing",
       kStatPath,
       {{"id", 10}, {"path", missing}},
       "fs",
       "cannot stat path: " + missing_text},
      {"RemovePath of nothing",
       kRemovePath,
       {{"id", 11}, {"path", missing}},
       "fs",
       "cannot stat path: " + missing_text},
      {"CopyPath of nothing",
       kCopyPath,
       {{"id", 12}, {"src", missing}, {"dst", text("copied")}},
       "fs",
       "cannot copy: " + missing_text},
      {"MovePath of nothing",
       kMovePath,
       {{"id", 13}, {"src", missing}, {"dst", text("moved")}},
       "fs",
       "cannot rename: " + missing_text},
      {"PullFile of nothing",
       kPullFile,
       {{"id", 14}, {"path", missing}, {"offset", 0}, {"len", 10}},
       "fs",
       "cannot open file: " + missing_text},
      {"PushFile into the middle of nothing",
       kPushFile,
       {{"id", 15}, {"path", missing}, {"offset", 5}},
       "fs",
       "cannot open file: " + missing_text},
      {"PullFile of a directory",
       kPullFile,
       {{"id", 17}, {"path", text("important")}, {"offset", 0}, {"len", 10}},
       "fs",
       "cannot open file: " + platform::os_error_text(ERROR_ACCESS_DENIED)},
      {"PushFile onto a directory",
       kPushFile,
       {{"id", 18}, {"path", text("important")}, {"offset", 0}},
       "fs",
       "cannot open file: " + platform::os_error_text(ERROR_ACCESS_DENIED)},
      // Which code the system gives here differs between Windows versions
      // (and Wine): its text follows the prefix.
      {"ListDir of a file",
       kListDir,
       {{"id", 19}, {"path", text("notes.txt")}},
       "io",
       "cannot list directory: "},
      {"MovePath of a directory onto a full one",
       kMovePath,
       {{"id", 20}, {"src", text("empty")}, {"dst", text("important")}},
       "fs",
       "cannot rename: " + platform::os_error_text(ERROR_ACCESS_DENIED)},
      {"MkdirPath where a file is",
       kMkdirPath,
       {{"id", 16}, {"path", text("notes.txt")}},
       "fs",
       "cannot create dir: " + platform::os_error_text(ERROR_ALREADY_EXISTS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = c.body["id"];
    const wire::Frame reply = c.tag == kPushFile
                                  ? push(id, c.body["path"].get<std::string>(),
                                         c.body["offset"].get<uint64_t>(), "clobbered")
                                  : round_trip(c.tag, c.body);
    expect_error(reply, id, c.code, c.msg);

    EXPECT_EQ(read_bytes(at("important/keep")), "keep");
    EXPECT_TRUE(fs::is_directory(at("important/junk")));
    EXPECT_EQ(read_bytes(at("notes.txt")), "original");
    EXPECT_EQ(read_bytes(at("fresh")), "fresh");
    EXPECT_FALSE(fs::exists(at("missing")));
    EXPECT_FALSE(fs::exists(at("copied")));
    EXPECT_FALSE(fs::exists(at("moved")));
  }
  // The connection goes on.
  EXPECT_TRUE(fs::is_directory(at("empty")));
  const ordered_json r = call(kStatPath, {{"id", 21}, {"path", text("notes.txt")}}, kPathStat);
  EXPECT_EQ(r["entry"]["size"], 8);
}

}  // namespace
}  // namespace brenk::testing::win32
