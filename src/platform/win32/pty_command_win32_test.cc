/*
 * Checks how a session's environment block, program path and command line are built before
 * CreateProcessW sees them. The environment tests work on literal values, while the program search
 * runs against real files in a temporary directory. Command lines are split again by Windows
 * itself through CommandLineToArgvW, so quoting is judged by the words that come out and not by
 * its exact text. Cases in a table run in a loop, with SCOPED_TRACE putting the case into a
 * failure message.
 */
#include "platform/win32/pty_command_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "support/temp_dir.h"

namespace brenk::platform::win32 {
namespace {

namespace fs = std::filesystem;

TEST(SessionEnvironment, OverlayReplacesWithoutRegardToCaseAndSortsAsWindowsDoes) {
  const EnvVars base = {{L"Path", L"C:\\a"}, {L"=C:", L"C:\\x"}, {L"zeta", L"1"}, {L"TEMP", L"t"}};
  const EnvVars got = overlay(base, {{L"PATH", L"C:\\b"}, {L"TERM", L"xterm-256color"},
                                     {L"_under", L"u"}, {L"temp", L"T2"}});
  // The first spelling of a name stays; '=' sorts before letters, '_' after
  // them (the names compare as upper case).
  const EnvVars want = {{L"=C:", L"C:\\x"},   {L"Path", L"C:\\b"},
                        {L"TEMP", L"T2"},     {L"TERM", L"xterm-256color"},
                        {L"zeta", L"1"},      {L"_under", L"u"}};
  // Compares order and spelling too: "temp" changed the value to T2, yet the name must still read
  // "TEMP".
  EXPECT_EQ(got, want);
  EXPECT_EQ(lookup(got, L"path"), L"C:\\b");
  EXPECT_EQ(lookup(got, L"missing"), std::nullopt);
}

TEST(SessionEnvironment, BlockHoldsEachWritableVariableAndParsesBack) {
  const EnvVars vars = {{L"=C:", L"C:\\x"}, {L"A", L"1=2"}, {L"EMPTY", L""}};
  const std::wstring block = environment_block(vars);
  // The length is explicit because the text holds NULs: 8+1 for the first entry, 5+1 for the
  // second, 6+1 for "EMPTY=" and 1 final NUL make 23.
  EXPECT_EQ(block, std::wstring(L"=C:=C:\\x\0A=1=2\0EMPTY=\0\0", 23));
  // A name ends at the first "=" after its first character, so "=C:=C:\x" gives "=C:" and "A=1=2"
  // gives the value "1=2".
  EXPECT_EQ(parse_environment_block(block.c_str()), vars);
  // Names and values that a block cannot carry are left out.
  struct Case {
    const char* name;
    EnvVars vars;
  };
  const Case cases[] = {
      {"empty name", {{L"", L"x"}}},
      {"= inside the name", {{L"A=B", L"x"}}},
      {"NUL in the value", {{L"A", std::wstring(L"x\0y", 3)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no entry left the block is still two NULs, not one.
    EXPECT_EQ(environment_block(c.vars), std::wstring(L"\0\0", 2));
  }
}

TEST(SessionProgram, BareNamesAreFoundOnPathWithPathext) {
  testing::TempDir dir;
  // The ";" in the second directory's name would split it in PATH unless it is quoted there.
  const fs::path one = dir.path() / "one", two = dir.path() / "two;x";
  fs::create_directories(one);
  fs::create_directories(two);
  std::ofstream(two / "tool.EXE") << "";
  std::ofstream(one / "plain") << "";
  std::ofstream(two / "script.CMD") << "";
  // "one" comes first on PATH, so the search meets this directory before the real tool.EXE and has
  // to go on past it.
  fs::create_directories(one / "tool.exe");  // a directory is no program
  const std::wstring path = one.wstring() + L";\"" + two.wstring() + L"\"";
  struct Case {
    const char* name;
    std::string program;
    EnvVars env;
    // nullopt means the search must fail.
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"with an extension of PATHEXT", "tool", {{L"PATH", path}, {L"PATHEXT", L".COM;.EXE"}},
       two / "tool.EXE"},
      {"named exactly first", "plain", {{L"PATH", path}, {L"PATHEXT", L".EXE"}}, one / "plain"},
      {".EXE when PATHEXT is unset", "tool", {{L"PATH", path}}, two / "tool.EXE"},
      {"only PATHEXT's extensions", "script", {{L"PATH", path}}, std::nullopt},
      {"a batch file by PATHEXT", "script", {{L"PATH", path}, {L"PATHEXT", L".BAT;.CMD"}},
       two / "script.CMD"},
      {"no PATH", "tool", {}, std::nullopt},
      {"a path is used as given", from_wide((two / "tool.EXE").wstring()), {}, two / "tool.EXE"},
      {"a missing path", from_wide((two / "none.exe").wstring()), {{L"PATH", path}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = find_program(c.program, c.env);
    if (c.want) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(fs::path(*got), *c.want);
    } else {
      ASSERT_FALSE(got);
      // 2 is ERROR_FILE_NOT_FOUND, expected for bare names and full paths alike.
      EXPECT_NE(got.error().find("(os error 2)"), std::string::npos) << got.error();
    }
  }
}

// What the started program sees as its words.
std::vector<std::string> words_of(const std::wstring& line) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::string> out;
  // Copied out before the array is freed, since the words live in the same allocation.
  for (int i = 0; i < argc; ++i) out.push_back(from_wide(argv[i]));
  ::LocalFree(argv);
  return out;
}

TEST(SessionProgram, EveryArgumentArrivesAsOneWord) {
  // The hard cases: a backslash right before the closing quote, an empty word that would vanish
  // without quotes, and two backslashes before a quote, which become five (doubled to four, plus
  // one for the quote).
  const std::vector<std::string> args = {
      "-ilc", "make test && echo \"done\" ; rm -rf \\", "", "a\\\\\"b", "tab\there", "x\\"};
  auto line = command_line(L"C:\\Program Files\\Git\\bin\\bash.exe", args);
  ASSERT_TRUE(line) << line.error();
  std::vector<std::string> want = {"C:\\Program Files\\Git\\bin\\bash.exe"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(words_of(*line), want);
}

TEST(SessionProgram, BatchFilesRefuseArgumentsCmdWouldReadAgain) {
  // A space alone is no reason to refuse: quotes are enough for it.
  EXPECT_TRUE(command_line(L"C:\\x\\run.cmd", {"-il", "plain words"}));
  for (const char* arg : {"a & calc", "100%", "\"q\"", "x|y", "a^b", "(x)", "l1\nl2", "<in"}) {
    SCOPED_TRACE(arg);
    // The upper-case extension shows that batch files are recognised in either case; "-ilc" is
    // harmless, so the refusal comes from the second argument.
    auto line = command_line(L"C:\\x\\RUN.BAT", {"-ilc", arg});
    ASSERT_FALSE(line);
    EXPECT_NE(line.error().find("batch file"), std::string::npos) << line.error();
    // Any other program takes it.
    EXPECT_TRUE(command_line(L"C:\\x\\run.exe", {"-ilc", arg}));
  }
}

}  // namespace
}  // namespace brenk::platform::win32
