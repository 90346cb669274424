// Soak: 16 sessions print numbered lines without end; 16 clients each attach
// to one of them, read for a while, disconnect and re-attach from the last
// offset they saw. Every client checks that the lines it received are
// exactly consecutive (no gap, no duplicate) across its re-attaches, as long
// as the ring still held the bytes it asked for. Prints what it checked and
// the daemon's memory, threads and descriptors at the start and the end.
//   soak [seconds]   (default 300)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_harness.h"
#include "support/proc_sample.h"
#include "wire/frame.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;

// Checks a stream of "NNNNNNNN" lines (carriage returns ignored) for
// continuity. Text before the first numbered line (the shell starting) is
// skipped; reset() forgets the position after bytes the ring had dropped.
class LineChecker {
 public:
  void feed(const std::string& bytes) {
    for (char c : bytes) {
      if (c == '\r') continue;
      if (c != '\n') {
        line_.push_back(c);
        continue;
      }
      take(line_);
      line_.clear();
    }
  }
  void reset() {
    line_.clear();
    have_last_ = false;
    partial_start_ = true;
  }
  uint64_t gaps() const { return gaps_; }
  uint64_t lines() const { return lines_; }

 private:
  void take(const std::string& line) {
    const bool numbered =
        line.size() == 8 && line.find_first_not_of("0123456789") == std::string::npos;
    if (partial_start_) {  // the first line after a reset may be a tail
      partial_start_ = false;
      if (!have_last_ && !numbered) return;
    }
    if (!numbered) {
      if (have_last_) ++gaps_;  // garbage in the middle of the stream
      return;
    }
    const uint64_t n = std::stoull(line);
    if (have_last_ && n != last_ + 1) ++gaps_;
    last_ = n;
    have_last_ = true;
    ++lines_;
  }
  std::string line_;
  uint64_t last_ = 0;
  bool have_last_ = false;
  bool partial_start_ = true;
  uint64_t gaps_ = 0;
  uint64_t lines_ = 0;
};

struct Totals {
  std::atomic<uint64_t> bytes{0}, lines{0}, reattaches{0}, gaps{0}, overruns{0}, failures{0};
};

void run_client(const Daemon& d, const std::string& uuid, std::chrono::steady_clock::time_point end,
                Totals& totals, unsigned seed) {
  LineChecker checker;
  int64_t offset = 0;
  bool first = true;
  uint32_t id = 100;
  while (std::chrono::steady_clock::now() < end) {
    Viewer v(d, uuid);
    json attached = v.attach(offset, 80, 24, ++id);
    if (attached.value("_tag", 0) != kAttached) {
      ++totals.failures;
      std::this_thread::sleep_for(200ms);
      continue;
    }
    const uint64_t from = attached.value("fromOffset", uint64_t{0});
    if (attached.value("droppedBytes", uint64_t{0}) > 0 || attached.value("reset", false) ||
        (!first && from != static_cast<uint64_t>(offset))) {
      ++totals.overruns;  // the ring no longer held our offset: not a gap of ours
      checker.reset();
    }
    if (!first) ++totals.reattaches;
    first = false;
    // Read for a while (0.5 to 3 seconds), then leave without a word.
    const auto read_for =
        std::chrono::milliseconds(500 + (seed = seed * 1103515245 + 12345) % 2500);
    const auto stop = std::min(end, std::chrono::steady_clock::now() + read_for);
    size_t used = 0;
    while (std::chrono::steady_clock::now() < stop) {
      v.pump_until([&] { return v.output().size() > used; }, 200ms);
      const std::string& out = v.output();
      if (out.size() > used) {
        checker.feed(out.substr(used));
        used = out.size();
      }
    }
    v.drain(50ms);
    if (v.output().size() > used) checker.feed(v.output().substr(used));
    totals.bytes += v.output().size();
    offset = static_cast<int64_t>(from + v.output().size());
  }
  totals.lines += checker.lines();
  totals.gaps += checker.gaps();
}

// Waits until every session has written more than its 512 KiB ring holds.
bool wait_rings_full(const Daemon& d, std::chrono::seconds limit) {
  Client c = d.connect();
  c.hello();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (uint32_t id = 1; std::chrono::steady_clock::now() < deadline; ++id) {
    if (!c.send_json(static_cast<uint8_t>(wire::Tag::ListSessions),
                     {{"id", id}, {"op", "listSessions"}})) {
      return false;
    }
    json list = c.recv_json(static_cast<uint8_t>(wire::Tag::SessionList));
    if (!list.contains("sessions") || !list["sessions"].is_array()) return false;
    bool all = !list["sessions"].empty();
    for (const auto& s : list["sessions"]) {
      all = all && s.value("totalWritten", uint64_t{0}) > 524288 + 65536;
    }
    if (all) return true;
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

TEST(Soak, SessionsAndReattachingClients) {
  int seconds = 300;
  if (const char* s = std::getenv("SOAK_SECONDS")) seconds = std::atoi(s);
  constexpr int kSessions = 16;

  Daemon d;
  {
    Client c = d.connect();
    c.hello();
  }
  std::this_thread::sleep_for(500ms);
  const ProcSample idle = sample_process(d.pid());

  // Each session prints numbered lines in bursts, about 40 KiB/s.
  const std::string program =
      "i=0; while :; do j=0; while [ $j -lt 200 ]; do printf '%08d\\n' $i; i=$((i+1)); "
      "j=$((j+1)); done; sleep 0.05; done\n";
  std::vector<std::string> uuids;
  std::vector<std::unique_ptr<Viewer>> spawners;
  for (int i = 0; i < kSessions; ++i) {
    auto v = std::make_unique<Viewer>(d, new_uuid());
    json r = v->spawn({{"shell", "/bin/sh"}, {"execCmd", program}});
    ASSERT_EQ(r.value("_tag", 0), kSpawned) << r.dump();
    uuids.push_back(v->uuid());
    spawners.push_back(std::move(v));
  }
  spawners.clear();  // the sessions go on without a viewer
  std::this_thread::sleep_for(1s);
  const ProcSample start = sample_process(d.pid());

  // The rings grow until they hold their limit (512 KiB each for a shell), so
  // memory is compared from the moment every ring is full: from then on the
  // daemon holds no more output, and any growth would be a leak.
  const bool rings_full = wait_rings_full(d, 120s);
  const ProcSample full = sample_process(d.pid());

  Totals totals;
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int i = 0; i < kSessions; ++i) {
    clients.emplace_back(run_client, std::cref(d), uuids[i], end, std::ref(totals), 17u + i);
  }
  ProcSample peak = start;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5s);
    ProcSample s = sample_process(d.pid());
    peak.rss_kib = std::max(peak.rss_kib, s.rss_kib);
    peak.threads = std::max(peak.threads, s.threads);
    peak.fds = std::max(peak.fds, s.fds);
  }
  for (auto& t : clients) t.join();
  std::this_thread::sleep_for(2s);  // connection threads finish
  const ProcSample finish = sample_process(d.pid());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::printf("soak: %d sessions, %d clients, %.0f s\n", kSessions, kSessions, secs);
  std::printf("  bytes checked      %llu (%.1f MiB)\n",
              static_cast<unsigned long long>(totals.bytes.load()), totals.bytes / 1048576.0);
  std::printf("  lines checked      %llu\n", static_cast<unsigned long long>(totals.lines.load()));
  std::printf("  re-attaches        %llu\n",
              static_cast<unsigned long long>(totals.reattaches.load()));
  std::printf("  gaps found         %llu\n", static_cast<unsigned long long>(totals.gaps.load()));
  std::printf("  ring overruns      %llu (offset no longer held; not gaps)\n",
              static_cast<unsigned long long>(totals.overruns.load()));
  std::printf("  failed attaches    %llu\n",
              static_cast<unsigned long long>(totals.failures.load()));
  std::printf("  daemon idle        rss %ld KiB, threads %ld, fds %ld\n", idle.rss_kib,
              idle.threads, idle.fds);
  std::printf("  daemon start       rss %ld KiB, threads %ld, fds %ld\n", start.rss_kib,
              start.threads, start.fds);
  std::printf("  daemon rings full  rss %ld KiB, threads %ld, fds %ld%s\n", full.rss_kib,
              full.threads, full.fds, rings_full ? "" : " (not every ring filled in time)");
  std::printf("  daemon peak        rss %ld KiB, threads %ld, fds %ld\n", peak.rss_kib,
              peak.threads, peak.fds);
  std::printf("  daemon end         rss %ld KiB, threads %ld, fds %ld\n", finish.rss_kib,
              finish.threads, finish.fds);
  std::fflush(stdout);

  EXPECT_EQ(totals.gaps.load(), 0u);
  EXPECT_EQ(totals.failures.load(), 0u);
  EXPECT_GT(totals.reattaches.load(), 0u);
  EXPECT_TRUE(rings_full);
  EXPECT_EQ(finish.threads, start.threads);
  EXPECT_EQ(finish.fds, start.fds);
}

}  // namespace
}  // namespace brenk::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
