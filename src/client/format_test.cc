/*
 * Checks the formatters against expected text, largely at the edges where the output changes
 * shape: unit steps, missing values, long names and control characters. The inputs are fixed and
 * the current time is passed in, so results do not depend on the clock. The tests share no state
 * and can run in any order.
 */
#include "client/format.h"

#include <gtest/gtest.h>

namespace brenk::client {
namespace {

TEST(ClientFormat, HumanNumbers) {
  // The pairs sit around unit steps. The largest uint64_t is just below 2^64, which is 16 times
  // 2^60, and must stop at the last unit rather than run past the table.
  const std::pair<uint64_t, const char*> bytes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"},
      {209715200, "200.0 MiB"},
      {5368709120, "5.0 GiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& [n, want] : bytes) EXPECT_EQ(human_bytes(n), want) << n;

  // 273600000 ms is 273600 s: 3 days take 259200 and the other 14400 are 4 hours. 999 ms shows
  // that part seconds are dropped, not rounded.
  const std::pair<int64_t, const char*> ages[] = {
      {-5000, "0s"},     {999, "0s"},        {59000, "59s"},
      {307000, "5m07s"}, {7500000, "2h05m"}, {273600000, "3d04h"},
  };
  for (const auto& [ms, want] : ages) EXPECT_EQ(human_age(ms), want) << ms;

  EXPECT_EQ(clock_time(5), "0:05");
  EXPECT_EQ(clock_time(3723), "1:02:03");
}

TEST(ClientFormat, SessionTableAlignsColumnsAndShowsMissingFiguresAsDashes) {
  wire::SessionInfo a;
  a.uuid = "3f2a9c1e-0000-4000-8000-000000000001";
  a.shellPid = 4242;
  a.kind = "shell";
  a.alive = true;
  a.totalWritten = 2048;
  a.spawnedAt = 1000;
  a.cpu = 12.5f;
  a.memoryBytes = 3u << 20;
  // b leaves the pid, CPU, memory and directory unset, so its row shows what stands in for each.
  wire::SessionInfo b;
  b.uuid = "77000000-0000-4000-8000-000000000002";
  b.kind = "ai\x1b[31m";  // someone else's text must not reach the terminal raw
  b.alive = false;
  b.spawnedAt = 61000 + 1000;
  a.cwd = "/home/u/src";  // b asked for no directory: "-"
  b.execCmd = "make test && echo ok\n";

  // Now is 126000 ms: a, from 1000, is 125 s old ("2m05s") and b, from 62000, is 64 s old
  // ("1m04s").
  const std::string table = session_table({a, b}, {"3f2a9c1e", "77000000"}, 1000 + 125000);
  // The whole table is compared, so padding counts too: rows end without trailing spaces, and the
  // escape byte in b takes one column as "?".
  EXPECT_EQ(
      table,
      "ID        KIND      PID  ALIVE   OUTPUT    AGE  CPU%      MEM  RUNS                  CWD\n"
      "3f2a9c1e  shell    4242  yes    2.0 KiB  2m05s  12.5  3.0 MiB  shell                 "
      "/home/u/src\n"
      "77000000  ai?[31m     -  no         0 B  1m04s     -        -  make test && echo ok  -\n");
}

TEST(ClientFormat, WhatASessionRunsFitsOneLine) {
  struct Case {
    std::optional<std::string> exec_cmd;
    std::string kind;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "shell", "shell"},
      {std::nullopt, "", "-"},
      {"\r\n", "shell", "shell"},  // only the line end: an interactive shell
      {"vim notes.txt\r\n", "shell", "vim notes.txt"},
      {"top", "shell", "top"},  // typed at the prompt, no line end
      {"printf 'a\\tb'\x1b]0;x\x07\n", "shell", "printf 'a\\tb'?]0;x?"},
      {std::string(50, 'x') + "\n", "shell", std::string(37, 'x') + "..."},
      // Cut before a two-byte character rather than through it.
      {std::string(36, 'x') + "\xc3\xa9" + std::string(10, 'y'), "shell",
       std::string(36, 'x') + "..."},
  };
  for (const auto& c : cases) {
    // The cases share one assertion, so the trace tells which one failed.
    SCOPED_TRACE(c.want);
    wire::SessionInfo s;
    s.kind = c.kind;
    s.execCmd = c.exec_cmd;
    EXPECT_EQ(session_runs(s), c.want);
  }
}

TEST(ClientFormat, ProgressLineFitsTheTerminalAndAdaptsToWhatIsKnown) {
  // Half of the 200 MiB is left, and at 50 MiB/s that takes 2 seconds. The tail is 45 bytes, which
  // leaves a room of 27 and a bar of 18, for 78 bytes in all.
  const std::string full = progress_line("big.bin", 100u << 20, 200u << 20, 50.0 * (1 << 20), 80);
  EXPECT_LE(full.size(), 80u);
  EXPECT_NE(full.find("big.bin  50% ["), std::string::npos) << full;
  EXPECT_NE(full.find("100.0 MiB / 200.0 MiB  50.0 MiB/s  ETA 0:02"), std::string::npos) << full;

  // Narrow terminals drop the bar, long names are shortened from the left.
  const std::string narrow = progress_line(std::string(60, 'n') + ".bin", 0, 10, 0.0, 30);
  EXPECT_LE(narrow.size(), 30u) << narrow;
  EXPECT_EQ(narrow.find('['), std::string::npos) << narrow;
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(narrow.rfind("...", 0), 0u) << narrow;

  // No total (and no rate yet): no percentage, no time left.
  EXPECT_EQ(progress_line("f", 10, std::nullopt, 0.0, 80), "f  10 B  -");
  // An empty file is complete.
  EXPECT_NE(progress_line("e", 0, 0, 0.0, 80).find("100%"), std::string::npos);
}

TEST(ClientFormat, ListingsMarkDirectoriesAndHideControlCharacters) {
  std::vector<wire::Entry> entries = {{"src", "/p/src", true, 0},
                                      {"a.txt", "/p/a.txt", false, 5},
                                      {"x\x07y", "/p/x", false, 12345}};
  // 12345 sets the width at 5, which also pads the dash.
  EXPECT_EQ(dir_listing_text(entries), "    -  src/\n    5  a.txt\n12345  x?y\n");
  EXPECT_EQ(stat_text({"a.txt", "/p/a.txt", false, 5}),
            "name: a.txt\npath: /p/a.txt\ntype: file\nsize: 5\n");
}

TEST(ClientFormat, InfoTextNamesDaemonAndMachine) {
  wire::HelloOk hello;
  hello.daemonPid = 77;
  hello.daemonVersion = "0.1.14";
  hello.epoch = "0190aaaa-bbbb-7ccc-8ddd-eeeeeeeeeeee";
  hello.sessionCount = 2;
  hello.system.platform = "linux";
  hello.system.osName = "Linux";
  hello.system.osVersion = "12 (6.1.0)";
  hello.system.arch = "x86_64";
  hello.system.logicalCores = 8;
  hello.system.totalMemoryBytes = 16ull << 30;
  hello.system.uptimeSecs = 3600;
  const std::string text = info_text(hello);
  // Lines are searched for one by one, so their order is not checked. physicalCores is unset,
  // hence the "?", and without osLong the system line joins name and version.
  for (auto want : {"daemon:         brenkd 0.1.14 (pid 77)\n",
                    "epoch:          0190aaaa-bbbb-7ccc-8ddd-eeeeeeeeeeee\n", "sessions:       2\n",
                    "system:         Linux 12 (6.1.0)\n", "cores:          8 logical, ? physical\n",
                    "memory:         16.0 GiB\n", "uptime:         1h00m\n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

}  // namespace
}  // namespace brenk::client
