// Process statistics from /proc/{pid}/stat.
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/proc_stats.h"

namespace brenk::platform {
namespace {

// Values as the kernel gives them, in clock ticks and pages; refresh converts them to seconds and
// bytes.
struct StatLine {
  std::optional<uint32_t> parent;
  uint64_t cpu_ticks = 0;
  uint64_t start_ticks = 0;
  uint64_t rss_pages = 0;
};

// Reads to the end in pieces, since a read may return less than the whole. `out` is replaced, and
// an empty file counts as a failure.
bool read_small_file(const char* path, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return !out.empty();
}

// Succeeds only if the whole text is one number in range for T: "12" passes, while "12a", "self"
// and an empty text fail.
template <class T>
bool parse_num(std::string_view s, T& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// The command name in parentheses may hold spaces and ")": the fields start
// after the last ")".
std::optional<StatLine> parse_stat(std::string_view text) {
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Field numbers as in proc(5): 3 state, 4 ppid, 14 utime, 15 stime,
  // 22 starttime, 24 rss.
  StatLine line;
  // The pid and the name, fields 1 and 2, lie before the cut, so the first token becomes field 3.
  int field = 2;
  uint64_t utime = 0, stime = 0;
  size_t i = 0;
  while (i < rest.size() && field < 24) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    ++field;
    std::string_view tok = rest.substr(i, j - i);
    switch (field) {
      case 4: {
        uint32_t ppid = 0;
        if (!parse_num(tok, ppid)) return std::nullopt;
        // A ppid of 0 means there is no parent to show, so `parent` stays empty.
        if (ppid != 0) line.parent = ppid;
        break;
      }
      case 14:
        if (!parse_num(tok, utime)) return std::nullopt;
        break;
      case 15:
        if (!parse_num(tok, stime)) return std::nullopt;
        break;
      case 22:
        if (!parse_num(tok, line.start_ticks)) return std::nullopt;
        break;
      case 24: {
        // Parsed as signed because the field is signed in the kernel's format; a negative count
        // becomes 0.
        int64_t rss = 0;
        if (!parse_num(tok, rss)) return std::nullopt;
        line.rss_pages = rss > 0 ? static_cast<uint64_t>(rss) : 0;
        break;
      }
      default:
        break;
    }
    i = j;
  }
  // A line that ends early is rejected whole; otherwise missing fields would pass for zeros.
  if (field < 24) return std::nullopt;
  line.cpu_ticks = utime + stime;
  return line;
}

// Counts from boot, as starttime does, so the two can be subtracted to give a process's age.
double uptime_seconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

// Takes a new sample of all readable processes. CPU use is measured against the marks of the
// previous call, so the time between calls is the measuring interval.
void ProcessTable::refresh() {
  static const double kHz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  static const uint64_t kPage = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

  double now = uptime_seconds();
  std::vector<ProcessSample> fresh;
  // Built anew on each call, so marks of processes that have ended do not pile up.
  std::unordered_map<uint32_t, CpuMark> marks;
  fresh.reserve(processes_.size() + 16);
  marks.reserve(marks_.size() + 16);

  DIR* dir = ::opendir("/proc");
  if (!dir) {
    processes_.clear();
    marks_.clear();
    last_uptime_ = now;
    return;
  }
  std::string text;
  char path[64];
  while (struct dirent* e = ::readdir(dir)) {
    uint32_t pid = 0;
    std::string_view name(e->d_name);
    // Process directories have numeric names; the other entries of /proc are skipped here.
    if (!parse_num(name, pid)) continue;
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    // A process may end between the listing and the read; it is left out and the sample goes on.
    if (!read_small_file(path, text)) continue;
    auto line = parse_stat(text);
    if (!line) continue;

    double cpu_seconds = static_cast<double>(line->cpu_ticks) / kHz;
    double cpu = 0;
    auto prev = marks_.find(pid);
    // The start time must match as well as the pid, because a pid can be reused and the old mark
    // would then belong to another process.
    if (prev != marks_.end() && prev->second.start_ticks == line->start_ticks && last_uptime_ &&
        now > *last_uptime_) {
      uint64_t used =
          line->cpu_ticks >= prev->second.cpu_ticks ? line->cpu_ticks - prev->second.cpu_ticks : 0;
      // With 100 ticks a second, 50 ticks used over 2 seconds give 0.5 / 2 * 100 = 25 percent.
      // Several busy threads can take it past 100.
      cpu = static_cast<double>(used) / kHz / (now - *last_uptime_) * 100.0;
    } else {
      // Without a usable mark, the average over the process's whole life stands in: 3 CPU seconds
      // at an age of 60 give 5 percent.
      double age = now - static_cast<double>(line->start_ticks) / kHz;
      if (age > 0) cpu = cpu_seconds / age * 100.0;
    }
    fresh.push_back(
        ProcessSample{pid, line->parent, line->rss_pages * kPage, static_cast<float>(cpu)});
    marks.emplace(pid, CpuMark{line->start_ticks, line->cpu_ticks});
  }
  ::closedir(dir);
  processes_ = std::move(fresh);
  marks_ = std::move(marks);
  last_uptime_ = now;
}

}  // namespace brenk::platform
