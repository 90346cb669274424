// `brenk` without a terminal session: listing and ending sessions, moving
// large files both ways (also after an interruption), looking at remote
// files, starting a daemon when none runs, and how failures are reported.
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "client_harness.h"
#include "session_harness.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// 200 MiB, or 209,715,200 bytes. The tests that interrupt a transfer act once 16 MiB have arrived,
// so at that size about 184 MiB should still be outstanding. Shrinking this value makes it
// likelier that the transfer ends first, which those tests report as a failure.
constexpr uint64_t kBig = 200ull << 20;

// A file of `size` pseudo-random bytes (fast to make, never repeating).
void make_file(const fs::path& p, uint64_t size, uint64_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(seed);
  // 65,536 words of 8 bytes make 512 KiB, refilled for each write. A 3 MiB file takes six blocks.
  // The same seed gives the same bytes, so files that must differ need different seeds.
  std::vector<uint64_t> block(1 << 16);
  uint64_t left = size;
  while (left > 0) {
    for (auto& w : block) w = rng();
    // Cuts the last block to what is left, so the file has exactly `size` bytes even when that is
    // no multiple of 512 KiB. With `size` 0 the loop never runs and the opened file stays empty.
    const uint64_t n = std::min<uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// True when both files hold the same bytes (compared in blocks, so a 200 MiB
// mismatch report stays short).
::testing::AssertionResult same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  // Without this check two files that both fail to open would each read zero bytes and be taken as
  // equal.
  if (!x || !y) return ::testing::AssertionFailure() << "cannot open " << a << " or " << b;
  std::vector<char> bx(1 << 20), by(1 << 20);
  uint64_t at = 0;
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    const auto nx = x.gcount(), ny = y.gcount();
    // The lengths are compared first, so `std::equal` looks only at bytes that both reads
    // delivered. A file that is a prefix of the other fails here, at the block where the shorter
    // one ends.
    if (nx != ny || !std::equal(bx.begin(), bx.begin() + nx, by.begin())) {
      return ::testing::AssertionFailure() << a << " and " << b << " differ in the MiB at " << at;
    }
    // Both reads gave the same count by now, so zero means both files ended together. `at` is the
    // start of the current block: a difference at byte 5,000,000 is reported at 4,194,304.
    if (nx == 0) return ::testing::AssertionSuccess();
    at += static_cast<uint64_t>(nx);
  }
}

TEST(ClientSessions, ListsAndKillsKnownSessions) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto r = run_brenk({"new", "-d", "--", "sleep 300"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // 36 characters of id and a newline. This must hold before the id is cut out below, since the
    // rest of the test compares against it.
    ASSERT_EQ(r.out.size(), 37u) << r.out;
    ids.push_back(r.out.substr(0, 36));
  }

  auto table = run_brenk({"ls"}, env);
  ASSERT_EQ(table.status, 0) << table.err;
  // `rfind(text, 0)` can match only at position 0, so comparing it with 0 tests for a prefix. The
  // same idiom is used for messages whose ending varies.
  EXPECT_EQ(table.out.rfind("ID        KIND ", 0), 0u) << table.out;
  // "CWD\n" carries the line end, which pins it as the last column of the header.
  for (auto column : {"PID", "ALIVE", "OUTPUT", "AGE", "CPU%", "MEM", "RUNS", "CWD\n"}) {
    EXPECT_NE(table.out.find(column), std::string::npos) << column;
  }
  for (const auto& id : ids) EXPECT_NE(table.out.find(id.substr(0, 8)), std::string::npos);
  EXPECT_EQ(count_of(table.out, "\n"), 3u) << table.out;

  auto listed = run_brenk({"ls", "--json"}, env);
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The `false` turns exceptions off: malformed output gives a discarded value, which is no array,
  // so the next check fails and prints the text instead of the test throwing.
  const json j = json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(j.is_array()) << listed.out;
  ASSERT_EQ(j.size(), 2u);
  std::set<std::string> uuids;
  for (const auto& s : j) {
    uuids.insert(s.value("uuid", ""));
    EXPECT_TRUE(s.value("alive", false));
    // The command was given without a newline, and the session reports it with one. The defaults
    // passed to `value` differ from what is expected here, so a missing key fails as well.
    EXPECT_EQ(s.value("execCmd", ""), "sleep 300\n");
    EXPECT_EQ(s.value("cwd", ""), fs::current_path().string());
    EXPECT_TRUE(s.contains("memoryBytes"));
  }
  // The sets leave order out of the comparison; a repeated id would shrink `uuids` and fail. Order
  // is checked separately below.
  EXPECT_EQ(uuids, std::set<std::string>(ids.begin(), ids.end()));
  // The table and the JSON list the sessions oldest first.
  EXPECT_EQ(j[0].value("uuid", ""), ids[0]);

  auto killed = run_brenk({"kill", ids[0].substr(0, 8)}, env);
  EXPECT_EQ(killed.status, 0) << killed.err;
  auto after = run_brenk({"ls", "--json"}, env);
  const json left = json::parse(after.out, nullptr, false);
  ASSERT_EQ(left.size(), 1u) << after.out;
  EXPECT_EQ(left[0].value("uuid", ""), ids[1]);

  auto unknown = run_brenk({"kill", "ffffffff"}, env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "brenk kill: no session matches \"ffffffff\"\n");

  auto all = run_brenk({"kill", "--all"}, env);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(run_brenk({"ls", "--json"}, env).out, "[]\n");
}

TEST(ClientSessions, ListsWhatEachRunsAndWhereAndNamesTheSessionsAPrefixMatches) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  // Ids chosen to share a prefix; one session asked for no directory (it
  // starts in the daemon's home) and runs the shell, one runs a command.
  const std::string plain = "3f2a9c1e-1111-4000-8000-000000000001";
  // The two ids share seven characters and differ in the eighth. The eight shown in the table tell
  // them apart, while the seven given to `kill` below match both.
  const std::string busy = "3f2a9c1f-2222-4000-8000-000000000002";
  {
    // Spawned first, so it is expected in the first row. Both viewers are destroyed at the end of
    // this block, before the listing, so the rows show sessions that outlive the viewers that
    // started them.
    Viewer a(d, plain);
    ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
    Viewer b(d, busy);
    ASSERT_EQ(
        b.spawn(
            {{"shell", "/bin/sh"}, {"execCmd", "sleep 300\n"}, {"cwd", d.root().string()}})["_tag"],
        kSpawned);
  }
  auto table = run_brenk({"ls"}, env);
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> rows;
  // `end` is the next newline and `at` moves just past it, so each row is stored without its line
  // end. Text after the last newline would be dropped, not counted as a row.
  for (size_t at = 0, end; (end = table.out.find('\n', at)) != std::string::npos; at = end + 1) {
    rows.push_back(table.out.substr(at, end - at));
  }
  ASSERT_EQ(rows.size(), 3u) << table.out;
  // The offsets of the headings serve as the column positions in each row below, so the test also
  // fails if cells do not line up under their headings.
  const size_t runs = rows[0].find("RUNS"), cwd = rows[0].find("CWD");
  ASSERT_NE(runs, std::string::npos) << table.out;
  ASSERT_NE(cwd, std::string::npos) << table.out;
  struct Row {
    std::string id, runs, cwd;
  };
  // What the table shows for absent values: "shell" when no command was given and "-" when no
  // directory was asked for. The command appears without the newline it was spawned with.
  const Row want[] = {{"3f2a9c1e", "shell", "-"}, {"3f2a9c1f", "sleep 300", d.root().string()}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].id);
    const std::string& row = rows[i + 1];
    EXPECT_EQ(row.rfind(want[i].id + " ", 0), 0u) << table.out;
    // `substr` throws when it starts past the end, so a row too short to reach the last column has
    // to stop the test here.
    ASSERT_GE(row.size(), cwd) << table.out;
    // The extra space shows that the cell ends there: "sleep 300 " would not match a cell reading
    // "sleep 3000". The last column is compared to the end of the row instead, so a shortened path
    // fails.
    EXPECT_EQ(row.substr(runs, want[i].runs.size() + 1), want[i].runs + " ") << table.out;
    EXPECT_EQ(row.substr(cwd), want[i].cwd) << table.out;
  }

  // A prefix of both ids: refused, and the error names both sessions.
  auto r = run_brenk({"kill", "3f2a9c1"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brenk kill: \"3f2a9c1\" matches 2 sessions; give more of the id:\n"
            "  3f2a9c1e  shell\n"
            "  3f2a9c1f  sleep 300\n");
  EXPECT_EQ(json::parse(run_brenk({"ls", "--json"}, env).out, nullptr, false).size(), 2u)
      << "nothing was killed";
}

TEST(ClientSessions, RefusesAWorkingDirectoryThatIsNotThere) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  const fs::path file = d.root() / "plain.txt";
  std::ofstream(file) << "x";
  // Each command below would create this file if it ran, so its absence at the end shows that a
  // refused directory stops the command too, not just the listing of a session.
  const fs::path marker = d.root() / "ran";
  struct Case {
    std::string cwd;
    std::string err;
  };
  const Case cases[] = {
      {"/missing/dir", "brenk new: --cwd /missing/dir: No such file or directory\n"},
      {file.string(), "brenk new: --cwd " + file.string() + ": not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    for (bool detached : {false, true}) {
      std::vector<std::string> args = {"new", "--cwd", c.cwd};
      if (detached) args.push_back("-d");
      args.insert(args.end(), {"--", "touch " + marker.string()});
      auto r = run_brenk(args, env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(run_brenk({"ls", "--json"}, env).out, "[]\n") << "nothing was started";
  EXPECT_FALSE(fs::exists(marker));

  // Started from a directory that was deleted meanwhile.
  const fs::path gone = d.root() / "gone";
  fs::create_directory(gone);
  // "sh" fills `$0`, the directory is `$1` and the client `$2`. The shell enters the directory and
  // removes it, then `exec` puts the client in its place, so the client inherits a directory that
  // is gone and the exit status is its own.
  PtyProcess t({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" new -- true", "sh",
                gone.string(), brenk_path()},
               env);
  EXPECT_EQ(t.wait_exit(), 1) << t.output();
  EXPECT_NE(t.output().find("brenk new: the current directory no longer exists"), std::string::npos)
      << t.output();
  EXPECT_EQ(run_brenk({"ls", "--json"}, env).out, "[]\n");
}

TEST(ClientSessions, WithoutATerminal) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  // A command runs without input: one that reads its input sees the end of
  // it; its output and exit code are brenk's, and nothing but them is written.
  auto r = run_brenk({"new", "--", "cat; echo read-all-$((3*3)); exit 4"}, env, "", 30s);
  EXPECT_EQ(r.status, 4) << r.err;
  // The shell has to work out `$((3*3))`, so "read-all-9" can come only from running the command,
  // not from an echo of its text. It also shows that `cat` came to an end.
  EXPECT_NE(r.out.find("read-all-9"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b"), std::string::npos) << ::testing::PrintToString(r.out);
  EXPECT_EQ(r.err, "");

  // Attaching and an interactive shell need a terminal: a clear refusal.
  auto made = run_brenk({"new", "-d"}, env);
  ASSERT_EQ(made.status, 0) << made.err;
  auto attach = run_brenk({"attach", made.out.substr(0, 8)}, env, "", 30s);
  EXPECT_EQ(attach.status, 1);
  EXPECT_EQ(attach.err.rfind("brenk attach: standard input is not a terminal", 0), 0u)
      << attach.err;
  EXPECT_EQ(attach.out, "");
  auto shell = run_brenk({"new"}, env, "", 30s);
  EXPECT_EQ(shell.status, 1);
  EXPECT_EQ(shell.err.rfind("brenk new: standard input is not a terminal", 0), 0u) << shell.err;
  auto ls = run_brenk({"ls", "--json"}, env);
  // Just the detached session is left: the one that ran `cat` has ended, and neither the refused
  // `attach` nor the refused `new` added one.
  EXPECT_EQ(json::parse(ls.out, nullptr, false).size(), 1u) << ls.out;
}

TEST(ClientFiles, PushAndPullLargeFilesByteForByte) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  const fs::path src = d.root() / "src.bin";
  make_file(src, kBig, 1);

  // A relative remote path starts at the daemon's home directory.
  auto push = run_brenk({"push", src.string(), "copy.bin"}, env);
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(push.err, "") << "no progress bar when standard error is not a terminal";
  EXPECT_TRUE(same_bytes(src, d.home() / "copy.bin"));
  // The data is collected under the final name plus ".brenk-part"; after a successful transfer
  // only the final name may remain. On a push this file is on the daemon's side, on a pull next to
  // the local file.
  EXPECT_FALSE(fs::exists(d.home() / "copy.bin.brenk-part"));

  const fs::path back = d.root() / "back.bin";
  auto pull = run_brenk({"pull", "~/copy.bin", back.string()}, env);
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_EQ(pull.err, "");
  EXPECT_TRUE(same_bytes(src, back));
  EXPECT_FALSE(fs::exists(back.string() + ".brenk-part"));

  // Into a directory, under the file's own name; empty files too.
  const fs::path empty = d.root() / "empty";
  std::ofstream(empty).close();
  ASSERT_EQ(run_brenk({"push", empty.string()}, env).status, 0);
  EXPECT_TRUE(fs::exists(d.home() / "empty"));
  EXPECT_EQ(fs::file_size(d.home() / "empty"), 0u);
  fs::create_directory(d.root() / "in");
  ASSERT_EQ(run_brenk({"pull", "empty", (d.root() / "in").string()}, env).status, 0);
  EXPECT_EQ(fs::file_size(d.root() / "in" / "empty"), 0u);
}

TEST(ClientFiles, ResumesInterruptedTransfers) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  const fs::path src = d.home() / "src.bin";
  make_file(src, kBig, 2);

  // A pull killed half-way leaves its part file; --resume completes it.
  const fs::path dst = d.root() / "dst.bin";
  const fs::path part = dst.string() + ".brenk-part";
  {
    // Started as a separate process so that the test can watch the part file grow and kill the
    // client in the middle of the transfer.
    PtyProcess pull({brenk_path(), "pull", "src.bin", dst.string()}, env);
    const auto deadline = Clock::now() + 30s;
    for (;;) {
      // The part file may not exist yet, and the overload without an error code would throw. On
      // failure `file_size` returns the largest value of its type, which would pass for 16 MiB, so
      // `ec` has to be tested as well.
      std::error_code ec;
      const auto have = fs::file_size(part, ec);
      if ((!ec && have >= (16u << 20)) || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(1ms);
    }
    // SIGKILL cannot be caught, so the client gets no chance to tidy up or finish. Waiting for its
    // exit afterwards keeps the part file from changing while it is measured.
    pull.signal(SIGKILL);
    pull.wait_exit();
  }
  ASSERT_FALSE(fs::exists(dst)) << "the transfer finished before it could be interrupted";
  const uint64_t had = fs::file_size(part);
  ASSERT_LT(had, kBig);
  auto resumed = run_brenk({"pull", "--resume", "src.bin", dst.string()}, env);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(same_bytes(src, dst));
  EXPECT_FALSE(fs::exists(part));

  // --resume keeps what is there (here a prefix the test marks), and a push
  // resumes the same way from the daemon's part file.
  const fs::path local = d.root() / "local.bin";
  make_file(local, 3u << 20, 3);
  {
    std::ifstream in(local, std::ios::binary);
    // Sized in advance because `read` fills existing storage. The first 1 MiB of the 3 MiB file
    // becomes the part file, leaving 2 MiB to be sent.
    std::string head(1u << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(d.home() / "up.bin.brenk-part", std::ios::binary) << head;
  }
  auto push = run_brenk({"push", "--resume", local.string(), "up.bin"}, env);
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_TRUE(same_bytes(local, d.home() / "up.bin"));

  // Without --resume a stale part is replaced, not continued.
  std::ofstream(d.root() / "again.bin.brenk-part", std::ios::binary) << std::string(100, 'x');
  // The 100 stale bytes do not match the start of the source, so continuing after them would give
  // a file that fails the comparison below.
  ASSERT_EQ(run_brenk({"pull", "up.bin", (d.root() / "again.bin").string()}, env).status, 0);
  EXPECT_TRUE(same_bytes(local, d.root() / "again.bin"));
}

TEST(ClientFiles, PullKeepsAnExistingFileUnlessToldToReplaceIt) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  std::ofstream(d.home() / "notes.txt") << "theirs";
  const fs::path mine = d.root() / "notes.txt";
  const fs::path elsewhere = d.root() / "elsewhere.txt";
  const fs::path link = d.root() / "link.txt";
  std::ofstream(elsewhere) << "kept";
  // The second case goes through this link: its text is read from `elsewhere`, so the refusal must
  // leave both the link and its target as they were.
  fs::create_symlink(elsewhere, link);
  struct Case {
    fs::path local;
    std::string before;  // what is read at `local` before and after the refusal
  };
  const Case cases[] = {{mine, "mine"}, {link, "kept"}};
  std::ofstream(mine) << "mine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local.string());
    auto r = run_brenk({"pull", "notes.txt", c.local.string()}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenk pull: " + c.local.string() +
                         " already exists; give --force to "
                         "replace it\n");
    EXPECT_EQ(read_text(c.local), c.before);
    EXPECT_FALSE(fs::exists(c.local.string() + ".brenk-part"));
  }
  // Into a directory that already holds the name: the same refusal.
  auto into = run_brenk({"pull", "notes.txt", d.root().string()}, env);
  EXPECT_EQ(into.status, 1);
  EXPECT_NE(into.err.find("already exists"), std::string::npos) << into.err;
  EXPECT_EQ(read_text(mine), "mine");

  for (const auto& flag : {"--force", "-f"}) {
    SCOPED_TRACE(flag);
    // Reset in each round; otherwise the second flag would start from "theirs" and pass without
    // replacing anything.
    std::ofstream(mine) << "mine";
    auto r = run_brenk({"pull", flag, "notes.txt", mine.string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(mine), "theirs");
  }
  // --resume finishes what a part file holds, whatever is at LOCAL.
  std::ofstream(mine) << "mine";
  // "the" is the first half of "theirs", so only "irs" is outstanding. No `--force` is given,
  // although `mine` exists.
  std::ofstream(mine.string() + ".brenk-part") << "the";
  auto resumed = run_brenk({"pull", "--resume", "notes.txt", mine.string()}, env);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(read_text(mine), "theirs");
  // Checked last, after every pull above, so it also shows that none of them wrote through the
  // link.
  EXPECT_EQ(read_text(elsewhere), "kept");
}

TEST(ClientFiles, AnInterruptedPullSaysHowToResumeIt) {
  Daemon d(client_daemon_options());
  make_file(d.home() / "big.bin", kBig, 5);
  const fs::path dst = d.root() / "big.bin";
  const fs::path part = dst.string() + ".brenk-part";
  PtyProcess pull({brenk_path(), "pull", "big.bin", dst.string()}, client_env_for(d), 200, 24);
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    std::error_code ec;
    const auto have = fs::file_size(part, ec);
    if ((!ec && have >= (16u << 20)) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  // Here the daemon is killed and the client lives on, so it can notice the broken transfer, exit
  // with 1 and print the advice checked below.
  ASSERT_EQ(::kill(d.pid(), SIGKILL), 0);  // the daemon this test started
  ASSERT_TRUE(d.wait_exit(10s));
  EXPECT_EQ(pull.wait_exit(), 1) << pull.output();
  ASSERT_FALSE(fs::exists(dst)) << "the transfer finished before it could be interrupted";
  // The text starts after the byte count, which differs from run to run. The remote path is
  // expected in full although the command gave only "big.bin", and the terminal turns the newline
  // into "\r\n".
  const std::string want = "bytes are kept in the part file; continue with: brenk pull --resume " +
                           (d.home() / "big.bin").string() + " " + dst.string() + "\r\n";
  EXPECT_NE(pull.output().find(want), std::string::npos) << ::testing::PrintToString(pull.output());
  EXPECT_GT(fs::file_size(part), 0u);
}

TEST(ClientFiles, ShowsProgressOnATerminal) {
  Daemon d(client_daemon_options());
  make_file(d.home() / "f.bin", 64u << 20, 4);
  PtyProcess pull({brenk_path(), "pull", "f.bin", (d.root() / "f.bin").string()}, client_env_for(d),
                  100, 24);
  ASSERT_EQ(pull.wait_exit(60s), 0) << pull.output();
  const std::string& out = pull.output();
  EXPECT_NE(out.find("f.bin 100% ["), std::string::npos) << ::testing::PrintToString(out);
  EXPECT_NE(out.find("64.0 MiB / 64.0 MiB"), std::string::npos) << ::testing::PrintToString(out);
  EXPECT_NE(out.find("/s"), std::string::npos);
  EXPECT_TRUE(same_bytes(d.home() / "f.bin", d.root() / "f.bin"));
}

TEST(ClientFiles, LooksAtRemoteFilesAndReportsDaemonErrors) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  fs::create_directory(d.home() / "docs");
  std::ofstream(d.home() / "docs" / "a.txt") << "alpha\n";
  // The explicit length 3 is needed: built from the literal alone, the string would end at the
  // zero byte and hold just "a". That zero byte is what the `cat` case below relies on to be
  // refused as binary.
  std::ofstream(d.home() / "docs" / "bin.dat", std::ios::binary) << std::string("a\0b", 3);
  fs::create_directory(d.home() / "docs" / "sub");

  auto ls = run_brenk({"ls-dir", "docs"}, env);
  EXPECT_EQ(ls.status, 0) << ls.err;
  // A directory has "-" for its size and a trailing slash. The 6 is the length of "alpha\n" with
  // its newline, the 3 that of the binary file.
  EXPECT_EQ(ls.out, "-  sub/\n6  a.txt\n3  bin.dat\n");
  auto stat = run_brenk({"stat", "docs/a.txt"}, env);
  EXPECT_EQ(stat.out,
            "name: a.txt\npath: " + (d.home() / "docs/a.txt").string() + "\ntype: file\nsize: 6\n");
  auto stat_json = run_brenk({"stat", "--json", "docs"}, env);
  EXPECT_EQ(json::parse(stat_json.out, nullptr, false).value("isDir", false), true)
      << stat_json.out;
  auto cat = run_brenk({"cat", "docs/a.txt"}, env);
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, "alpha\n");

  // Status 1 stands for a request that failed and 2 for a command line that was not understood.
  // The whole error text is compared, so a change of wording has to be made here too.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string missing = (d.home() / "nope").string();
  const std::string no_dir = (d.home() / "nodir").string();
  // Each failure names the path it is about, as the daemon saw it.
  const Case failures[] = {
      {{"stat", "nope"},
       1,
       "brenk stat: " + missing + ": cannot stat path: No such file or directory (os error 2)\n"},
      {{"cat", "nothere.txt"},
       1,
       "brenk cat: " + (d.home() / "nothere.txt").string() +
           ": cannot stat file: No such file or directory (os error 2)\n"},
      {{"ls-dir", "nodir"},
       1,
       "brenk ls-dir: " + no_dir +
           ": cannot list directory: No such file or directory (os error "
           "2)\n"},
      {{"cat", "docs/bin.dat"},
       1,
       "brenk cat: " + (d.home() / "docs/bin.dat").string() +
           " is a binary file; copy it with `brenk pull`\n"},
      {{"pull", "docs"}, 1, "brenk pull: " + (d.home() / "docs").string() + " is a directory\n"},
      {{"pull", "nope", (d.root() / "x").string()},
       1,
       "brenk pull: " + missing + ": cannot stat path: No such file or directory (os error 2)\n"},
      {{"ls", "--bogus"},
       2,
       "brenk: unknown option \"--bogus\" for `brenk ls`\nusage: brenk ls [--json]\nTry `brenk "
       "ls --help`.\n"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run_brenk(c.args, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(missing));

  auto help = run_brenk({"pull", "--help"}, env);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: brenk pull [--resume | --force] REMOTE [LOCAL]", 0), 0u)
      << help.out;
}

TEST(ClientDaemon, StartsADaemonWhenNoneAnswersAndShutsItDown) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "home");
  // Home and temporary directory both lie in a fresh directory, and `--no-start` then shows that
  // no daemon can be reached from there. The same environment goes to every command, so they all
  // look in the same place.
  const EnvList env = {{"HOME", (tmp.path() / "home").string()},
                       {"TMPDIR", tmp.path().string()},
                       {"BRENK_HEARTBEAT", "0"}};

  auto refused = run_brenk({"--no-start", "ls"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("brenk ls: cannot reach the daemon at ", 0), 0u) << refused.err;

  auto info = run_brenk({"info", "--json"}, env);
  ASSERT_EQ(info.status, 0) << info.err;
  const json hello = json::parse(info.out, nullptr, false);
  // A missing key gives 0, which the next line rejects. That matters for the `kill` calls below,
  // because pid 0 would address the test's own process group.
  const auto pid = hello.value("daemonPid", 0);
  ASSERT_GT(pid, 0) << info.out;
  EXPECT_EQ(hello.value("daemonVersion", ""), "0.1.14");
  EXPECT_TRUE(hello.contains("system"));

  // The started daemon is the one the next command finds.
  auto text = run_brenk({"info"}, env);
  EXPECT_NE(text.out.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << text.out;

  auto down = run_brenk({"shutdown"}, env);
  EXPECT_EQ(down.status, 0) << down.err;
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled; a nonzero
    // result is taken as gone. At 25 ms a try, 200 tries allow about five seconds.
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(25ms);
  }
  // Keeps a daemon that ignored the shutdown from outliving the test. `gone` stays false, so the
  // test still fails.
  if (!gone) ::kill(pid, SIGKILL);  // the daemon this test started, by its pid
  EXPECT_TRUE(gone);
  auto again = run_brenk({"shutdown"}, env);
  // Having nothing to shut down counts as success; the message on standard error is the only
  // difference.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "brenk shutdown: no daemon is running\n");
}

}  // namespace
}  // namespace brenk::testing
