/*
 * Checks how a session's launch settings are worked out: the shell, its arguments, the working
 * directory and the size of the output ring. The functions under test get their candidates as
 * plain arguments, so no test changes the environment, and the Windows shell lookup is tested on
 * every platform. Lookup tests create real files and directories, because the choice depends on
 * what exists on disk. The larger tests loop over a table, with SCOPED_TRACE naming the failing
 * case.
 */
#include "session/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace brenk::session {
namespace {

namespace fs = std::filesystem;

TEST(ResolveShell, TakesTheFirstCandidateThatIsAnExistingFile) {
  testing::TempDir dir;
  std::string a = (dir.path() / "a-shell").string();
  std::string b = (dir.path() / "b-shell").string();
  // Both files are empty and get no execute permission here, so existing as a file is what counts,
  // not being runnable.
  std::ofstream(a) << "";
  std::ofstream(b) << "";
  std::string subdir = (dir.path() / "d").string();
  fs::create_directory(subdir);
  std::string missing = (dir.path() / "missing").string();

  struct Case {
    const char* name;
    ShellCandidates c;
    std::string want;
  };
  // The candidates stand in the order BRENK_SHELL, SHELL, login shell. In {missing, subdir, a} the
  // first does not exist and the second is a directory, so a wins; when all three fail, the result
  // is the fixed /bin/sh.
  const Case cases[] = {
      {"BRENK_SHELL first", {a, b, b}, a},
      {"SHELL when BRENK_SHELL unset", {std::nullopt, b, a}, b},
      {"empty BRENK_SHELL skipped", {"", b, a}, b},
      {"BRENK_SHELL naming a directory skipped", {subdir, b, a}, b},
      {"BRENK_SHELL naming a missing file skipped", {missing, b, a}, b},
      {"login shell after SHELL", {missing, subdir, a}, a},
      {"nothing usable", {missing, "", std::nullopt}, "/bin/sh"},
      {"nothing set", {}, "/bin/sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_shell(c.c), c.want);
  }
}

TEST(ResolveWindowsShell, PrefersBrenkShellThenPowerShellThenComspec) {
  testing::TempDir dir;
  auto file = [&](const fs::path& rel) {
    fs::create_directories((dir.path() / rel).parent_path());
    std::ofstream(dir.path() / rel) << "";
    return platform::utf8_path(dir.path() / rel);
  };
  // Unlike file(), this only forms a path and creates nothing, so at("empty") and at("nowhere")
  // name places that do not exist.
  auto at = [&](const fs::path& rel) { return platform::utf8_path(dir.path() / rel); };
  const std::string mine = file("mine.exe");
  const std::string on_path = file(fs::path("bin2") / "pwsh.exe");
  const std::string quoted_dir = file(fs::path("a;b") / "pwsh.exe");
  const std::string seven = file(fs::path("pf") / "PowerShell" / "7" / "pwsh.exe");
  const std::string legacy =
      file(fs::path("win") / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
  fs::create_directories(dir.path() / "bin1" / "pwsh.exe");  // a directory, not a program
  // The search has to get past bin1, where pwsh.exe is a directory, and the absent empty before
  // bin2 gives on_path.
  const std::string path = at("bin1") + ";" + at("empty") + ";" + at("bin2");

  struct Case {
    const char* name;
    WindowsShellCandidates c;
    std::string want;
  };
  // The candidates are BRENK_SHELL, PATH, ProgramFiles, SystemRoot and COMSPEC; {} leaves one out.
  // In the ProgramFiles case PATH holds just bin1, which has no usable file, so seven under pf is
  // taken although legacy exists under win too.
  const Case cases[] = {
      {"BRENK_SHELL first", {mine, path, at("pf"), at("win"), "C:\\cmd.exe"}, mine},
      {"BRENK_SHELL naming a directory skipped", {at("bin1"), path, {}, {}, {}}, on_path},
      {"BRENK_SHELL missing skipped", {at("nothing.exe"), path, {}, {}, {}}, on_path},
      {"first PATH directory holding the file", {{}, path, at("pf"), {}, {}}, on_path},
      {"a quoted PATH part may hold ;", {{}, "\"" + at("a;b") + "\";" + at("bin2"), {}, {}, {}},
       quoted_dir},
      {"PowerShell 7 under ProgramFiles", {{}, at("bin1"), at("pf"), at("win"), {}}, seven},
      {"Windows PowerShell under SystemRoot", {{}, {}, at("nowhere"), at("win"), "x"}, legacy},
      {"COMSPEC used without a test", {{}, {}, {}, at("nowhere"), "D:\\no\\cmd.exe"},
       "D:\\no\\cmd.exe"},
      {"empty COMSPEC skipped", {"", "", {}, {}, ""}, "cmd.exe"},
      {"nothing set", {}, "cmd.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_windows_shell(c.c), c.want);
  }
}

TEST(TakesPosixFlags, OnlyTheWindowsShellsGoWithout) {
  struct Case {
    const char* program;
    bool want;
  };
  // The last path component decides, in either letter case and with or without .exe: /x/y/CMD.EXE
  // counts as cmd, and a trailing slash or /. does not hide the name. The whole name must match,
  // so cmdx takes the flags. Outside Windows a backslash is an ordinary character, so C:\cmd.exe
  // is one long name that matches nothing.
  const Case cases[] = {
      {"/bin/bash", true},
      {"bash.exe", true},
      {"/usr/bin/zsh", true},
      {"cmd", false},
      {"cmd.exe", false},
      {"/x/y/CMD.EXE", false},
      {"pwsh", false},
      {"/opt/PWSH.EXE", false},
      {"powershell", false},
      {"PowerShell.exe", false},
      {"cmd.exe/.", false},
      {"cmd.exe/", false},
      {"", true},
      {"/", true},
      {"..", true},
      {"dir/..", true},
      {"cmdx", true},
#ifdef _WIN32
      // Windows paths: either slash separates, a drive prefix is no name.
      {"C:\\cmd.exe", false},
      {"C:\\Program Files\\PowerShell\\7\\PWSH.EXE", false},
      {"C:pwsh.exe", false},
      {"C:\\tools\\bash.exe", true},
#else
      {"C:\\cmd.exe", true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(takes_posix_flags(c.program), c.want);
  }
}

TEST(ResolveCwd, ExpandsTildeAndFallsBackToHome) {
  testing::TempDir dir;
  std::string home = (dir.path() / "home").string();
  std::string work = (dir.path() / "work").string();
  fs::create_directories(home + "/proj");
  fs::create_directories(work);
  std::string file = (dir.path() / "file").string();
  std::ofstream(file) << "x";

  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt requested;
    Opt home;
    Opt want;
  };
  // The fallback is the home argument as given, so without a home the result is nullopt. The test
  // created ~/proj, so it is found, while ~/nope falls back. The expected value for ~/proj is
  // joined as a path because the separator differs between platforms.
  const Case cases[] = {
      {"absent gives home", std::nullopt, home, home},
      {"absent without home", std::nullopt, std::nullopt, std::nullopt},
      {"blank gives home", " \t\n", home, home},
      {"existing directory", work, home, work},
      {"trimmed", "  " + work + "\n", home, work},
      {"unicode spaces trimmed", "\u00a0\u3000" + work + "\u2028", home, work},
      {"tilde", "~", home, home},
      {"tilde between spaces", " ~ ", home, home},
      {"tilde without home", "~", std::nullopt, std::nullopt},
      {"tilde slash", "~/proj", home, platform::utf8_path(platform::path_from_utf8(home) / "proj")},
      {"tilde slash without home", "~/proj", std::nullopt, std::nullopt},
      {"tilde slash missing", "~/nope", home, home},
      {"tilde and a name is literal", "~root", home, home},
      {"missing directory", dir.path().string() + "/nope", home, home},
      {"missing without home", dir.path().string() + "/nope", std::nullopt, std::nullopt},
      {"a file is not a directory", file, home, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_cwd(c.requested, c.home), c.want);
  }
}

TEST(DefaultRingBytes, TwoMebibytesForKindsContainingAi) {
  // 2097152 is 2 * 1024 * 1024 and 524288 is 512 * 1024. The match may fall inside a word, as ai
  // does in claim.
  EXPECT_EQ(default_ring_bytes("claim"), 2097152u);
  EXPECT_EQ(default_ring_bytes("ai-term"), 2097152u);
  EXPECT_EQ(default_ring_bytes("shell"), 524288u);
  EXPECT_EQ(default_ring_bytes("AI"), 524288u);  // lower case only
  EXPECT_EQ(default_ring_bytes(""), 524288u);
}

TEST(ShellArgs, CommandGoesAsArgumentOnlyWhenItEndsTheLine) {
  using Opt = std::optional<std::string>;
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    bool posix;
    Opt exec_cmd;
    V want_args;
    bool want_in_args;
  };
  // Trailing CR and LF are stripped in any mix and mark the command as complete: ls\n\r\n\r loses
  // four characters and leaves ls for -ilc. Without a line end, or when stripping leaves nothing
  // as with \r\n\n, the shell starts with plain -il and exec_in_args is false.
  const Case cases[] = {
      {"windows shell", false, "dir\r\n", {}, false},
      {"no command", true, std::nullopt, {"-il"}, false},
      {"empty command", true, "", {"-il"}, false},
      {"line feed", true, "make test\n", {"-ilc", "make test"}, true},
      {"cr lf", true, "make test\r\n", {"-ilc", "make test"}, true},
      {"several line ends", true, "ls\n\r\n\r", {"-ilc", "ls"}, true},
      {"inner line ends kept", true, "a\nb\n", {"-ilc", "a\nb"}, true},
      {"no line end: typed", true, "make test", {"-il"}, false},
      {"only line ends: typed", true, "\r\n\n", {"-il"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = shell_args(c.posix, c.exec_cmd);
    EXPECT_EQ(got.args, c.want_args);
    EXPECT_EQ(got.exec_in_args, c.want_in_args);
  }
}

TEST(TrimUnicodeSpace, KeepsInvalidAndNonSpaceBytes) {
  EXPECT_EQ(trim_unicode_space("\u0085x y\u00a0"), "x y");
  // A byte that is not valid UTF-8 stops the trimming on its side, so only the space after it
  // goes.
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
  EXPECT_EQ(trim_unicode_space(" \xe3\x80"), "\xe3\x80");  // truncated sequence stays
  EXPECT_EQ(trim_unicode_space("\u200b"), "\u200b");       // zero width space is not White_Space
}

}  // namespace
}  // namespace brenk::session
