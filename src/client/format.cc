/*
 * Turns numbers, session data and daemon replies into the text the client shows. The small
 * formatters for sizes, ages and clock times, together with printable, are the base; the table,
 * the progress line and the listings call them and add padding and separators. Each function works
 * on its arguments alone and returns a new string, so there is no shared state. Widths are
 * measured with size(), in bytes.
 */
#include "client/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace brenk::client {

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Plain char may be signed, and then the bytes of a UTF-8 character would compare below 0x20
    // and turn into "?". One byte replaces one byte, so the length stays the same.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::string human_bytes(uint64_t bytes) {
  static constexpr std::array<const char*, 6> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double v = static_cast<double>(bytes) / 1024.0;
  // 1048575 bytes is 1023.999 KiB, which one decimal would show as 1024.0; the loop divides again
  // and gives "1.0 MiB". The test on unit keeps the index inside kUnits.
  size_t unit = 0;
  // Move up a unit before rounding could show "1024.0".
  while (v >= 1023.95 && unit + 1 < kUnits.size()) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string human_age(int64_t millis) {
  // Without the clamp, -5000 would pass the first test below and print "-5s".
  if (millis < 0) millis = 0;
  const int64_t s = millis / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  // Division drops what is below the second unit: 7500 seconds gives 2 hours, and the remaining
  // 300 seconds give "05m".
  if (s < 86400) return fmt::format("{}h{:02}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}d{:02}h", s / 86400, (s % 86400) / 3600);
}

std::string clock_time(uint64_t seconds) {
  if (seconds >= 3600) {
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
  }
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string session_runs(const wire::SessionInfo& s) {
  if (s.execCmd) {
    // A command ends in the line end that makes the shell run it; what is
    // left is one line for the table.
    std::string_view cmd = *s.execCmd;
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.remove_suffix(1);
    // A command made only of line ends is empty by now and falls through to the kind.
    if (!cmd.empty()) {
      std::string text = printable(cmd);
      constexpr size_t kMax = 40;
      if (text.size() > kMax) {
        // Three bytes are kept for the dots. text[cut] is the first byte dropped: if it continues
        // a character, cut moves back to that character's start. With 36 letters and then a
        // two-byte character, cut goes from 37 to 36.
        size_t cut = kMax - 3;
        // Not in the middle of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
      }
      return text;
    }
  }
  return s.kind.empty() ? "-" : printable(s.kind);
}

std::string session_table(const std::vector<wire::SessionInfo>& sessions,
                          const std::vector<std::string>& short_ids, int64_t now_millis) {
  struct Row {
    std::array<std::string, 10> cells;
  };
  std::vector<Row> rows;
  rows.push_back({{"ID", "KIND", "PID", "ALIVE", "OUTPUT", "AGE", "CPU%", "MEM", "RUNS", "CWD"}});
  for (size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    Row r;
    // A list shorter than sessions falls back to the full uuid.
    r.cells[0] = i < short_ids.size() ? short_ids[i] : s.uuid;
    r.cells[1] = s.kind.empty() ? "-" : printable(s.kind);
    r.cells[2] = s.shellPid ? std::to_string(*s.shellPid) : "-";
    r.cells[3] = s.alive ? "yes" : "no";
    r.cells[4] = human_bytes(s.totalWritten);
    r.cells[5] = human_age(now_millis - s.spawnedAt);
    r.cells[6] = s.cpu && std::isfinite(*s.cpu) ? fmt::format("{:.1f}", *s.cpu) : "-";
    r.cells[7] = s.memoryBytes ? human_bytes(*s.memoryBytes) : "-";
    r.cells[8] = session_runs(s);
    // A session spawned without a directory starts in the daemon's home.
    r.cells[9] = s.cwd && !s.cwd->empty() ? printable(*s.cwd) : "-";
    rows.push_back(std::move(r));
  }
  // The header is the first row, so a column is at least as wide as its title.
  std::array<size_t, 10> width{};
  for (const auto& r : rows) {
    for (size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], r.cells[c].size());
  }
  // Text columns are left-aligned, numbers right-aligned.
  constexpr std::array<bool, 10> kRight = {false, false, true, false, true,
                                           true,  true,  true, false, false};
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < width.size(); ++c) {
      if (c > 0) line += "  ";
      line += kRight[c] ? fmt::format("{:>{}}", r.cells[c], width[c])
                        : fmt::format("{:<{}}", r.cells[c], width[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

std::string progress_line(const std::string& name, uint64_t done, std::optional<uint64_t> total,
                          double rate, int width) {
  std::string amounts = human_bytes(done);
  if (total) amounts += " / " + human_bytes(*total);
  std::string speed = rate > 0 ? human_bytes(static_cast<uint64_t>(rate)) + "/s" : "-";
  std::string eta;
  // Both figures are unsigned, so done beyond total would wrap to a huge time left; a rate of 0
  // would divide by zero.
  if (total && rate > 0 && *total >= done) {
    eta = "ETA " + clock_time(static_cast<uint64_t>(static_cast<double>(*total - done) / rate));
  }
  // The tail is built first because its length decides how much room the name and the bar get.
  std::string tail = fmt::format("  {}  {}", amounts, speed);
  if (!eta.empty()) tail += "  " + eta;

  std::string head = printable(name);
  if (total) {
    // A total of 0 would make 0/0, so it counts as finished; more done than announced stays at
    // 100%.
    const double frac =
        *total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
    const int room = width - static_cast<int>(tail.size()) - 8;  // "100% [" and "]" and spaces
    // At width 30 with a 15-byte tail, room is 7 and the floor of 8 applies: a long name becomes
    // "..." and its last 5 bytes. The bar then clamps to 0 and is left out.
    const int name_room = std::max(8, room / 3);
    if (static_cast<int>(head.size()) > name_room) {
      head = "..." + head.substr(head.size() - static_cast<size_t>(name_room - 3));
    }
    const int bar = std::clamp(room - static_cast<int>(head.size()) - 2, 0, 50);
    std::string line = fmt::format("{} {:3d}%", head, static_cast<int>(frac * 100.0));
    if (bar >= 5) {
      const int filled = static_cast<int>(frac * bar);
      line += " [" + std::string(static_cast<size_t>(filled), '=') +
              std::string(static_cast<size_t>(bar - filled), ' ') + "]";
    }
    return line + tail;
  }
  return head + tail;
}

std::string info_text(const wire::HelloOk& hello) {
  const auto& sys = hello.system;
  std::string out;
  auto line = [&](std::string_view key, const std::string& value) {
    // Key and colon are joined before padding, so the values line up as long as both fit in 16
    // characters.
    out += fmt::format("{:<16}{}\n", fmt::format("{}:", key), printable(value));
  };
  line("daemon", fmt::format("brenkd {} (pid {})", hello.daemonVersion, hello.daemonPid));
  line("epoch", hello.epoch);
  line("sessions", std::to_string(hello.sessionCount));
  line("system", sys.osLong ? *sys.osLong : sys.osName + " " + sys.osVersion);
  line("os", fmt::format("{} {} ({})", sys.osName, sys.osVersion, sys.platform));
  line("kernel", sys.kernelVersion.value_or("-"));
  line("arch", sys.arch);
  std::string cpu = sys.cpuBrand.value_or("-");
  if (sys.cpuVendor) cpu += fmt::format(" ({})", *sys.cpuVendor);
  if (sys.cpuFrequencyMhz) cpu += fmt::format(", {} MHz", *sys.cpuFrequencyMhz);
  line("cpu", cpu);
  line("cores", fmt::format("{} logical, {} physical", sys.logicalCores,
                            sys.physicalCores ? std::to_string(*sys.physicalCores) : "?"));
  line("memory", human_bytes(sys.totalMemoryBytes));
  // The cap comes before the multiplication so that a huge uptime cannot overflow int64_t.
  line(
      "uptime",
      human_age(static_cast<int64_t>(std::min<uint64_t>(sys.uptimeSecs, INT64_MAX / 1000)) * 1000));
  return out;
}

std::string dir_listing_text(const std::vector<wire::Entry>& entries) {
  // Starts at 1 for the "-" of directories, whose sizes do not count.
  size_t width = 1;
  for (const auto& e : entries) {
    if (!e.isDir) width = std::max(width, std::to_string(e.size).size());
  }
  std::string out;
  for (const auto& e : entries) {
    out += fmt::format("{:>{}}  {}{}\n", e.isDir ? std::string("-") : std::to_string(e.size), width,
                       printable(e.name), e.isDir ? "/" : "");
  }
  return out;
}

std::string stat_text(const wire::Entry& entry) {
  return fmt::format("name: {}\npath: {}\ntype: {}\nsize: {}\n", printable(entry.name),
                     printable(entry.path), entry.isDir ? "directory" : "file", entry.size);
}

}  // namespace brenk::client
