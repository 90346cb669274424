// Session ids, detach keys, shell words and remote paths: the small
// translations between what a person types and what goes on the wire.
#include <gtest/gtest.h>

#include <set>

#include "client/detach_key.h"
#include "client/remote_path.h"
#include "client/session_pick.h"
#include "client/shell_words.h"

namespace brenk::client {
namespace {

wire::SessionInfo session(std::string uuid, int64_t spawned, bool alive = true,
                          std::optional<std::string> exec_cmd = std::nullopt) {
  wire::SessionInfo s;
  s.uuid = std::move(uuid);
  s.kind = "shell";
  s.execCmd = std::move(exec_cmd);
  s.spawnedAt = spawned;
  s.alive = alive;
  return s;
}

TEST(SessionPick, FindsSessionsByPrefixWholeIdOrRecency) {
  const std::vector<wire::SessionInfo> list = {
      session("3f2a9c1e-1111-4000-8000-000000000001", 100),
      session("3f2a9c1f-2222-4000-8000-000000000002", 300, true, "make test\n"),
      session("a0000000-3333-4000-8000-000000000003", 200),
      session("b0000000-4444-4000-8000-000000000004", 400, /*alive=*/false),
  };
  struct Case {
    std::optional<std::string> id;
    std::string want;  // uuid, or the error text
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, "3f2a9c1f-2222-4000-8000-000000000002", true},  // newest alive
      {"a", "a0000000-3333-4000-8000-000000000003", true},
      {"3F2A9C1E", "3f2a9c1e-1111-4000-8000-000000000001", true},
      {"3f2a9c1e1", "3f2a9c1e-1111-4000-8000-000000000001", true},  // across the hyphen
      {"3f2a9c1e-11", "3f2a9c1e-1111-4000-8000-000000000001", true},
      {"{A0000000-3333-4000-8000-000000000003}", "a0000000-3333-4000-8000-000000000003", true},
      {"b0", "b0000000-4444-4000-8000-000000000004", true},  // named sessions may be dead
      {"3f2a9c1",
       "\"3f2a9c1\" matches 2 sessions; give more of the id:\n"
       "  3f2a9c1e  shell\n"
       "  3f2a9c1f  make test",
       false},
      {"c", "no session matches \"c\"", false},
      {"00000000-0000-4000-8000-000000000000",
       "no session matches "
       "\"00000000-0000-4000-8000-000000000000\"",
       false},
      {"zz", "not a session id: \"zz\"", false},
      {"", "not a session id: \"\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    std::optional<std::string_view> id;
    if (c.id) id = *c.id;
    auto got = pick_session(list, id);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? got->uuid : got.error());
    EXPECT_EQ(got ? got->uuid : got.error(), c.want);
  }
  EXPECT_EQ(pick_session({session("b0000000-4444-4000-8000-000000000004", 1, false)}, std::nullopt)
                .error(),
            "there are no sessions (`brenk new` starts one)");
}

TEST(SessionPick, ShortIdsGrowOnlyAsFarAsNeeded) {
  const std::vector<wire::SessionInfo> list = {
      session("3f2a9c1e-1111-4000-8000-000000000001", 1),
      session("3f2a9c1e-1122-4000-8000-000000000002", 2),
      session("a0000000-3333-4000-8000-000000000003", 3),
  };
  EXPECT_EQ(short_ids(list),
            (std::vector<std::string>{"3f2a9c1e-111", "3f2a9c1e-112", "a0000000"}));
  // Each short id picks its own session back.
  auto ids = short_ids(list);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(pick_session(list, ids[i])->uuid, list[i].uuid);
  }
}

TEST(SessionPick, NewIdsAreRandomVersion4) {
  std::set<std::string> prefixes;
  for (int i = 0; i < 64; ++i) {
    const std::string text = new_session_uuid().to_string();
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    prefixes.insert(text.substr(0, 8));
  }
  // Random ids made together do not share their first digits.
  EXPECT_EQ(prefixes.size(), 64u);
}

TEST(DetachKey, ParsesControlKeysAndNone) {
  const std::pair<const char*, std::optional<uint8_t>> good[] = {
      {"^\\", 0x1c},    {"^a", 0x01}, {"^A", 0x01}, {"C-a", 0x01},          {"ctrl-]", 0x1d},
      {"Ctrl+B", 0x02}, {"^@", 0x00}, {"^?", 0x7f}, {"none", std::nullopt}, {"NONE", std::nullopt},
  };
  for (const auto& [text, byte] : good) {
    auto key = parse_detach_key(text);
    ASSERT_TRUE(key) << text << ": " << key.error();
    EXPECT_EQ(key->byte, byte) << text;
  }
  for (const char* bad : {"", "a", "^", "^ab", "^1", "alt-x", "C-"}) {
    auto key = parse_detach_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error(),
              "not a detach key: \"" + std::string(bad) + "\" (use ^X for Ctrl-X, or none)");
  }
  EXPECT_EQ(describe(DetachKey{}), "Ctrl-\\");
  EXPECT_EQ(describe(*parse_detach_key("^a")), "Ctrl-A");
  EXPECT_EQ(describe(DetachKey{std::nullopt}), "none");
}

TEST(ShellWords, OneWordIsShellTextSeveralAreQuoted) {
  EXPECT_EQ(shell_command({"make test && echo ok"}), "make test && echo ok");
  EXPECT_EQ(shell_command({"ls", "-la", "my dir", "it's", "a=b", ""}),
            "ls -la 'my dir' 'it'\\''s' a=b ''");
  EXPECT_EQ(shell_command({"echo", "$HOME", "`id`", "a;b"}), "echo '$HOME' '`id`' 'a;b'");
}

// Quoted as the C runtime's parser reads a command line back into words,
// and so that cmd.exe takes its own syntax inside a word as text.
TEST(ShellWords, WordsForCmdExeAreQuotedWhereItOrTheRuntimeWouldReadThemSpecially) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
      {"", "\"\""},
      {"my dir", "\"my dir\""},
      {"tab\there", "\"tab\there\""},
      {"a & b", "\"a & b\""},
      {"a|b", "\"a|b\""},
      {"<in>", "\"<in>\""},
      {"^", "\"^\""},
      {"(x)", "\"(x)\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      // Backslashes before a quote, or before the closing one, are doubled.
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"x\\y z", "\"x\\y z\""},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(cmd_quote(word), want) << word;
  EXPECT_EQ(cmd_command({"dir /b && echo ok"}), "dir /b && echo ok");
  EXPECT_EQ(cmd_command({"cmd.exe", "/c", "echo", "a & b", ""}), "cmd.exe /c echo \"a & b\" \"\"");
}

// What `brenk new -- COMMAND` asks the daemon for. On Linux the shell runs
// the text with -c (the line end says so); on Windows the command is typed
// at cmd.exe's prompt with Enter, followed on the same line by an exit with
// its status, unless --shell names another program.
TEST(ShellWords, ACommandSessionIsAskedForAsTheSystemsShellRunsIt) {
#ifdef _WIN32
  CommandSpawn plain = command_spawn({"echo", "a b"}, std::nullopt);
  EXPECT_EQ(plain.shell, "cmd.exe");
  EXPECT_EQ(plain.exec_cmd, "echo \"a b\" & call exit /b %^errorlevel%\r");
  CommandSpawn named = command_spawn({"echo", "a b"}, "pwsh.exe");
  EXPECT_EQ(named.shell, "pwsh.exe");
  EXPECT_EQ(named.exec_cmd, "echo \"a b\"\r");
#else
  CommandSpawn plain = command_spawn({"ls", "my dir"}, std::nullopt);
  EXPECT_EQ(plain.shell, std::nullopt);
  EXPECT_EQ(plain.exec_cmd, "ls 'my dir'\n");
  CommandSpawn named = command_spawn({"make test && echo ok"}, "/bin/bash");
  EXPECT_EQ(named.shell, "/bin/bash");
  EXPECT_EQ(named.exec_cmd, "make test && echo ok\n");
#endif
}

TEST(RemotePath, RelativePathsStartAtTheDaemonsHome) {
  const std::pair<const char*, const char*> cases[] = {
      {"/etc/hosts", "/etc/hosts"},
      {"notes.txt", "/home/u/notes.txt"},
      {"~", "/home/u"},
      {"~/a/b", "/home/u/a/b"},
      {"", "/home/u"},
      {"~bob/x", "/home/u/~bob/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(resolve_remote(in, "/home/u"), want) << in;
  EXPECT_EQ(resolve_remote("x", "/"), "/x");

  const std::pair<const char*, const char*> names[] = {
      {"/a/b.txt", "b.txt"}, {"b.txt", "b.txt"}, {"/a/dir/", "dir"}, {"/", ""}, {"..", ""},
      {"/a/.", ""},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(base_name(in), want) << in;
  EXPECT_EQ(join_path("/a/", "/b"), "/a/b");
  EXPECT_EQ(part_name("/a/b"), "/a/b.brenk-part");
}

}  // namespace
}  // namespace brenk::client
