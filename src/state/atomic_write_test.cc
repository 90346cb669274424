#include "state/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(TempPathFor, ReplacesTheLastExtension) {
  struct Case {
    const char* dest;
    const char* want;
  };
  const Case cases[] = {
      {"/s/brenkd.json", "/s/brenkd.tmp"},   {"/s/brenkd.key", "/s/brenkd.tmp"},
      {"/s/peers.json", "/s/peers.tmp"},     {"notes", "notes.tmp"},
      {"archive.tar.gz", "archive.tar.tmp"}, {"/s/.profile", "/s/.profile.tmp"},
      {"a/meta.json", "a/meta.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(temp_path_for(c.dest).string(), c.want);
  }
}

TEST(WriteAtomic, CreatesMissingParentsPrivately) {
  testing::TempDir tmp;
  const fs::path dest = tmp.path() / "home" / ".brenk" / "brenkd.json";
  ASSERT_TRUE(write_atomic(dest, std::string_view("{}\n")));
  EXPECT_EQ(slurp(dest), "{}\n");
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(mode_of(tmp.path() / "home"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "home" / ".brenk"), 0700u);
  EXPECT_FALSE(fs::exists(tmp.path() / "home" / ".brenk" / "brenkd.tmp"));
}

TEST(WriteAtomic, ReplacesWholeFileAndWritesEmpty) {
  testing::TempDir tmp;
  const fs::path dest = tmp.path() / "notes";
  ASSERT_TRUE(write_atomic(dest, std::string_view("a much longer old content")));
  ASSERT_TRUE(write_atomic(dest, std::string_view("new")));
  EXPECT_EQ(slurp(dest), "new");
  ASSERT_TRUE(write_atomic(dest, std::span<const uint8_t>()));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
  EXPECT_FALSE(fs::exists(tmp.path() / "notes.tmp"));
}

TEST(WriteAtomic, LeftoverTemporaryIsReusedAndTightened) {
  testing::TempDir tmp;
  const fs::path dest = tmp.path() / "peers.json";
  { std::ofstream(tmp.path() / "peers.tmp") << "stale leftover that is longer"; }
  ::chmod((tmp.path() / "peers.tmp").c_str(), 0644);
  ASSERT_TRUE(write_atomic(dest, std::string_view("[]")));
  EXPECT_EQ(slurp(dest), "[]");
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
  EXPECT_EQ(slurp(dir / "a.json"), "old");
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
  EXPECT_EQ(slurp(dir / "brenkd.json"), "old");
}

// brenkd.json and brenkd.key share brenkd.tmp; writers in one process must
// never see one file end up with the other's bytes.
TEST(WriteAtomic, WritersSharingATemporaryStayApart) {
  testing::TempDir tmp;
  const fs::path json = tmp.path() / "brenkd.json";
  const fs::path key = tmp.path() / "brenkd.key";
  const std::string json_text(4096, 'j');
  const std::string key_text(32, 'k');
  auto writer = [](const fs::path& dest, const std::string& text, std::string& err) {
    for (int i = 0; i < 50 && err.empty(); ++i) {
      if (auto st = write_atomic(dest, text); !st) err = st.error();
    }
  };
  std::string err1, err2;
  std::thread a(writer, std::cref(json), std::cref(json_text), std::ref(err1));
  std::thread b(writer, std::cref(key), std::cref(key_text), std::ref(err2));
  a.join();
  b.join();
  EXPECT_EQ(err1, "");
  EXPECT_EQ(err2, "");
  EXPECT_EQ(slurp(json), json_text);
  EXPECT_EQ(slurp(key), key_text);
}

}  // namespace
}  // namespace brenk::state
