#include "state/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_bytes.h"
#include "support/posix/file_mode.h"
#include "support/temp_dir.h"

// Modes, the system's own error texts and a write made without root: what
// the atomic write looks like on a POSIX system.
namespace brenk::state {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_bytes;

TEST(WriteAtomic, CreatesMissingParentsPrivately) {
  testing::TempDir tmp;
  const fs::path dest = tmp.path() / "home" / ".brenk" / "brenkd.json";
  ASSERT_TRUE(write_atomic(dest, std::string_view("{}\n")));
  EXPECT_EQ(read_bytes(dest), "{}\n");
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(mode_of(tmp.path() / "home"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "home" / ".brenk"), 0700u);
  EXPECT_FALSE(fs::exists(tmp.path() / "home" / ".brenk" / "brenkd.tmp"));
}

TEST(WriteAtomic, LeftoverTemporaryIsReusedAndTightened) {
  testing::TempDir tmp;
  const fs::path dest = tmp.path() / "peers.json";
  { std::ofstream(tmp.path() / "peers.tmp") << "stale leftover that is longer"; }
  ::chmod((tmp.path() / "peers.tmp").c_str(), 0644);
  ASSERT_TRUE(write_atomic(dest, std::string_view("[]")));
  EXPECT_EQ(read_bytes(dest), "[]");
  EXPECT_EQ(mode_of(dest), 0600u);
}

TEST(WriteAtomic, FailuresNameTheStepAndKeepTheOldFile) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path();
  { std::ofstream(dir / "file") << "x"; }
  ASSERT_TRUE(write_atomic(dir / "a.json", std::string_view("old")));
  // The destination is a directory, so the rename cannot replace it.
  fs::create_directory(dir / "c.json");
  // A symbolic link planted at the temporary name is not followed.
  fs::create_symlink(dir / "victim", dir / "d.tmp");

  struct Case {
    const char* name;
    fs::path dest;
    std::string want;
  };
  const Case cases[] = {
      {"parent is a file", dir / "file" / "sub" / "x.json",
       "create " + (dir / "file" / "sub").string() + ": Not a directory (os error 20)"},
      {"temporary is a directory", dir / "a.json",
       "write " + (dir / "a.tmp").string() + ": Is a directory (os error 21)"},
      {"destination is a directory", dir / "c.json",
       "rename to " + (dir / "c.json").string() + ": Is a directory (os error 21)"},
      {"temporary is a symlink", dir / "d.json",
       "write " + (dir / "d.tmp").string() + ": Too many levels of symbolic links (os error 40)"},
  };
  // The temporary name is taken by a directory.
  fs::create_directory(dir / "a.tmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = write_atomic(c.dest, std::string_view("new"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.want);
  }
  EXPECT_EQ(read_bytes(dir / "a.json"), "old");
  EXPECT_FALSE(fs::exists(dir / "victim"));
}

// The design's own example: a read-only destination directory fails when the
// temporary is opened. Root ignores directory modes, so the write runs in a
// child that has given up root.
TEST(WriteAtomic, ReadOnlyDirectoryFailsAtTheTemporary) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "ro";
  fs::create_directory(dir);
  ASSERT_TRUE(write_atomic(dir / "brenkd.json", std::string_view("old")));
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0555);
  ::chmod((dir / "brenkd.json").c_str(), 0644);

  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto st = write_atomic(dir / "brenkd.json", std::string_view("new"));
    const std::string text = st ? std::string("ok") : st.error();
    const ssize_t n = ::write(pipefd[1], text.data(), text.size());
    ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  for (int i = 0; i < 100; ++i) {
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "write " + (dir / "brenkd.tmp").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_bytes(dir / "brenkd.json"), "old");
}

}  // namespace
}  // namespace brenk::state
