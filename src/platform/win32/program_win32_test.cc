/*
 * Checks the Windows process helpers against what the system itself reports. Quoted arguments go
 * through CommandLineToArgvW and must come back equal, a variable set by set_env is read with
 * GetEnvironmentVariableW, and a thread asks Windows for its own name. The program tests run a
 * real cmd found on PATH and install a real file in a directory under the temporary path. No test
 * needs another to have run first.
 */
#include "platform/win32/program_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/program.h"
#include "platform/thread.h"
#include "platform/win32/wide.h"

namespace brenk::platform {
namespace {

namespace fs = std::filesystem;

// What the program started with `line` sees as its arguments.
std::vector<std::string> parse_back(const std::string& line) {
  // CommandLineToArgvW reads the first word by other rules than the rest: backslashes escape
  // nothing there. A fixed program name takes that place, so the arguments under test start at
  // index 1.
  const std::wstring wide = L"prog.exe " + to_wide(line);
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(wide.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(from_wide(argv[i]));
  ::LocalFree(argv);
  return out;
}

TEST(CommandLine, EveryArgumentComesBackAsItWasGiven) {
  struct Case {
    const char* name;
    std::string arg;
    std::string quoted;
  };
  // A backslash matters only when a double quote follows. In a\"b the one backslash is doubled and
  // the quote gets its own, so three stand before it. A trailing backslash in a quoted argument is
  // doubled too, or it would escape the closing quote.
  const Case cases[] = {
      {"plain", "abc", "abc"},
      {"empty", "", "\"\""},
      {"space", "a b", "\"a b\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslashes not before a quote stay", "C:\\dir\\file", "C:\\dir\\file"},
      {"backslash before a quote", "a\\\"b", "\"a\\\\\\\"b\""},
      {"trailing backslash with a space", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"two trailing backslashes", "x y\\\\", "\"x y\\\\\\\\\""},
      {"non-ASCII", "\xc3\xa9t\xc3\xa9 d", "\"\xc3\xa9t\xc3\xa9 d\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win32::quote_argument(c.arg), c.quoted);
    EXPECT_EQ(parse_back(win32::quote_argument(c.arg)), std::vector<std::string>{c.arg});
  }
  // The empty argument must survive as a pair of quotes, or the list would come back one shorter.
  const std::vector<std::string> all = {"a b", "", "\"", "\\", "c:\\x\\", "plain"};
  EXPECT_EQ(parse_back(win32::command_line(all)), all);
}

TEST(Programs, RunCollectsOutputAndExitStatus) {
  auto cmd = find_on_path("cmd");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(cmd->extension(), ".exe");
  // echo prints everything up to the & or the redirection. No space stands before the first &, so
  // stdout gets "out"; the one before 1>&2 is printed, hence "err " with a space below.
  auto run = run_program({cmd->string(), "/c", "echo out& echo err 1>&2& exit 3"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 3);
  EXPECT_EQ(run->out, "out\r\n");
  EXPECT_EQ(run->err, "err \r\n");
}

TEST(Programs, LookupSkipsRelativeDirectoriesAndNamesWithASeparator) {
  EXPECT_FALSE(find_on_path("sub\\cmd").has_value());
  EXPECT_FALSE(find_on_path("").has_value());
  EXPECT_FALSE(find_on_path("no-such-program-here").has_value());
  auto self = current_executable();
  ASSERT_TRUE(self) << self.error();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*self));
}

TEST(Programs, InstallReplacesAFileWhole) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // directory.
  const fs::path dir =
      fs::temp_directory_path() / ("brenk-install-" + std::to_string(current_pid()));
  fs::create_directories(dir);
  const fs::path dest = dir / "unit.txt";
  const std::string first = "first", second = "second version";
  ASSERT_TRUE(
      install_file(dest, {reinterpret_cast<const uint8_t*>(first.data()), first.size()}, 0644));
  // The second install meets an existing file, so the final rename has to replace it. The size
  // then goes from 5 to 14 bytes.
  ASSERT_TRUE(
      install_file(dest, {reinterpret_cast<const uint8_t*>(second.data()), second.size()}, 0644));
  EXPECT_EQ(fs::file_size(dest), second.size());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left behind
  fs::remove_all(dir);
}

TEST(ProcessEnv, SetAndUnsetCarryUtf8) {
  const std::string value = "caf\xc3\xa9 \xe2\x82\xac";
  set_env("BRENK_WPIPE_TEST", value);
  wchar_t buf[64] = {};
  // Read from the process environment, not the C runtime's copy that set_env writes through. The 9
  // UTF-8 bytes become 6 UTF-16 units, and n counts them without the NUL, so the view below is
  // exact.
  const DWORD n = ::GetEnvironmentVariableW(L"BRENK_WPIPE_TEST", buf, 64);
  EXPECT_EQ(from_wide(std::wstring_view(buf, n)), value);
  unset_env("BRENK_WPIPE_TEST");
  EXPECT_EQ(::GetEnvironmentVariableW(L"BRENK_WPIPE_TEST", buf, 64), 0u);
  // A result of 0 could also mean a variable that is set but empty; the error code tells the two
  // apart.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(ProcessFacts, PidAndHostNameAreThisProcesssAndMachines) {
  EXPECT_EQ(current_pid(), ::GetCurrentProcessId());
  auto host = host_name();
  ASSERT_TRUE(host.has_value());
  EXPECT_FALSE(host->empty());
  EXPECT_FALSE(raise_descriptor_limit().has_value());
}

TEST(Threads, NamesReachTheSystemInFull) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time: a direct import would stop the whole test program from loading where
  // kernel32 lacks the function.
  auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) GTEST_SKIP() << "this system has no thread descriptions";
  std::wstring seen;
  // The name has 16 characters, one more than Linux keeps for a thread, so a cut to that limit
  // would show. The thread writes `seen` and the test reads it only after join, so no lock is
  // needed.
  auto t = start_thread(
      "brenkd-heartbeat",
      [&] {
        PWSTR d = nullptr;
        if (SUCCEEDED(get(::GetCurrentThread(), &d)) && d != nullptr) {
          // The system allocates the description; it is copied before LocalFree releases it.
          seen = d;
          ::LocalFree(d);
        }
      },
      ThreadEnd::Joined);
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(seen, L"brenkd-heartbeat");
}

}  // namespace
}  // namespace brenk::platform
