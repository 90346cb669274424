// Pastes on Windows: the system's temporary path, pruned to the twenty
// newest by modification time.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/transfer.h"
#include "platform/file.h"
#include "platform/win32/wide.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;

// The span borrows the string's storage. A temporary made from a literal lives until the end of
// the full expression, which covers the call the span is passed to.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class PasteWindowsTest : public ::testing::Test {
 protected:
  size_t pastes() const {
    size_t n = 0;
    for (const auto& e : stdfs::directory_iterator(dir_.path())) {
      // Native paths are wide on Windows, hence the wide prefix.
      if (e.path().filename().native().starts_with(L"brenk-paste-")) ++n;
    }
    return n;
  }
  std::string root() const { return platform::utf8_path(dir_.path()); }

  // Must stay declared before tmp_, whose initializer calls root() and so reads dir_.
  testing::TempDir dir_;
  // GetTempPathW answers with TMP first.
  testing::ScopedEnv tmp_{"TMP", root()};
};

TEST_F(PasteWindowsTest, GoesToTheSystemsTemporaryPathUnderPidSeqAndExtension) {
  // The system's answer ends in a backslash, which root() lacks.
  EXPECT_EQ(temp_dir(), root() + "\\");
  auto p = write_temp_file(bytes("abc"), ".JPEG");
  ASSERT_TRUE(p) << p.error();
  const std::string prefix =
      root() + "\\brenk-paste-" + std::to_string(::GetCurrentProcessId()) + "-";
  // Only the start and the end are compared, since the sequence number between them is not fixed
  // here.
  EXPECT_TRUE(p->starts_with(prefix)) << *p;
  EXPECT_TRUE(p->ends_with(".jpeg")) << *p;
  EXPECT_EQ(testing::read_bytes(stdfs::path(platform::to_wide(*p))), "abc");
}

TEST_F(PasteWindowsTest, KeepsTheTwentyNewest) {
  std::vector<std::string> made;
  for (int i = 0; i < 20; ++i) {
    auto p = write_temp_file(bytes("x"), "txt");
    ASSERT_TRUE(p) << p.error();
    made.push_back(*p);
  }
  // Distinct times, the oldest the 6th paste, so that neither listing order
  // nor name order can pass for modification order.
  for (int i = 0; i < 20; ++i) {
    // Setting a file's times needs only the right to write attributes.
    HANDLE h = ::CreateFileW(platform::to_wide(made[i]).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULARGE_INTEGER t;
    // File times count units of 100 ns, so 10000000 is one second. Paste 0 gets the base plus 1 s
    // and paste 19 the base plus 20 s, while paste 5 gets the base itself and is the oldest.
    t.QuadPart = 130000000000000000ULL + (i == 5 ? 0 : 10000000ULL * (i + 1));
    FILETIME ft{t.LowPart, t.HighPart};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
    ::CloseHandle(h);
  }
  // One letter off the paste prefix, so pruning must leave it alone and pastes() does not count
  // it.
  testing::write_bytes(dir_.path() / "brenk-pasta-1-1.png", "x");
  // The 21st paste pushes the count over twenty, so made[5] has to go.
  auto p = write_temp_file(bytes("x"), "txt");
  ASSERT_TRUE(p);
  EXPECT_EQ(pastes(), 20u);
  EXPECT_FALSE(stdfs::exists(platform::path_from_utf8(made[5])));
  EXPECT_TRUE(stdfs::exists(platform::path_from_utf8(*p)));
  EXPECT_TRUE(stdfs::exists(dir_.path() / "brenk-pasta-1-1.png"));
}

}  // namespace
}  // namespace brenk::files
