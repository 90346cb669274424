/*
 * Builds a snapshot of the machine by reading small text files, asking the processor and making a
 * few system calls. gather_system_facts drives the work: it hands file text to the parsers, picks
 * between competing sources and stores the results. The parsers report what they cannot find as an
 * absent value, so one missing source leaves a gap or leads to a fallback and the call still
 * returns. Nothing is cached here, so each call reads its sources again.
 */
#include "platform/posix/system_facts_posix.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

#include "platform/cpu_id.h"
#include "platform/system_facts.h"
#include "util/utf8.h"

namespace brenk::platform {
namespace linux_facts {
namespace {

namespace fs = std::filesystem;

// Compares directly instead of calling std::isspace, which depends on the locale and is undefined
// for negative char values.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

// The result points into the caller's storage, so text trimmed from a temporary must be copied
// before the statement ends, as count_physical_cores does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Small files of /proc, /sys and /etc; an unreadable file reads as empty.
std::string read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buf[4096];
  // /proc/cpuinfo of a large machine is a few hundred KiB; only its first
  // block is used, so a cap keeps the read cheap.
  while (text.size() < (1u << 20) && in.read(buf, sizeof buf).gcount() > 0) {
    // The last block is usually short: read() then sets the fail state, but gcount() still tells
    // how much arrived. The next read yields 0 and ends the loop.
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  return text;
}

// A shell-style os-release value: "double quoted" with \" \\ \$ \` escapes,
// 'single quoted' literally, or bare.
std::string unquote(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  // The length check keeps a lone quote character from counting as both the opening and the
  // closing one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // Only these four escapes lose their backslash. Any other pair, such as \n, stays as two
      // characters, and so does a backslash at the very end.
      if (v[i] == '\\' && i + 1 < v.size() &&
          (v[i + 1] == '"' || v[i + 1] == '\\' || v[i + 1] == '$' || v[i + 1] == '`')) {
        ++i;
      }
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

std::optional<uint64_t> nonzero(uint64_t v) {
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace

std::string arch_name(std::string_view m) {
  if (m == "x86_64" || m == "amd64") return "x86_64";
  // Must come before the "arm" prefix test below, which would otherwise turn "arm64" into "arm".
  if (m == "aarch64" || m == "arm64") return "arm64";
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "x86";
  if (m.starts_with("arm")) return "arm";
  if (m == "ppc" || m == "ppc64") return "powerpc";
  if (m == "mips") return "mips";
  return std::string(m);
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // The npos case needs its own branch: npos + 1 wraps to 0, so the last line would be parsed
    // for ever.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    // A repeated key overwrites the earlier value, while parse_cpuinfo keeps the first.
    // VERSION_ID= with nothing after it gives a present but empty string, which
    // gather_system_facts later turns into an absent one.
    if (key == "VERSION_ID") out.version_id = unquote(line.substr(eq + 1));
    if (key == "PRETTY_NAME") out.pretty_name = unquote(line.substr(eq + 1));
  }
  return out;
}

std::string os_version_text(const std::optional<std::string>& version_id,
                            std::string_view kernel_release) {
  std::string out = version_id.value_or("");
  out += " (";
  out += kernel_release;
  out += ')';
  return out;
}

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo out;
  bool seen = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Blank lines ahead of the first block are skipped; only one that follows content ends the
    // parse.
    if (trim(line).empty()) {
      if (seen) break;  // the end of the first processor's block
      continue;
    }
    seen = true;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "vendor_id" && !out.vendor) out.vendor = clean_text(value);
    if (key == "model name" && !out.brand) out.brand = clean_text(value);
    if (key == "cpu MHz" && !out.frequency_mhz) {
      double mhz = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), mhz);
      // Text after the number is tolerated here. The lower bound also rejects NaN, which
      // from_chars accepts, and the upper bound keeps the cast to an integer defined: 2199.998
      // becomes 2199, 0.5 stays absent.
      if (ec == std::errc() && mhz >= 1 && mhz < 1e12) {
        out.frequency_mhz = static_cast<uint64_t>(mhz);
      }
    }
  }
  return out;
}

std::optional<uint64_t> parse_scaling_cur_freq(std::string_view text) {
  text = trim(text);
  uint64_t khz = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), khz);
  // The whole text must be one number, so "2800000x" is rejected instead of being read as 2800
  // MHz.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return nonzero(khz / 1000);
}

std::optional<uint32_t> count_physical_cores(const fs::path& cpu_dir) {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  // The error_code overloads keep an unreadable directory from throwing. An error while advancing
  // ends the walk, and the cores found so far still count.
  for (fs::directory_iterator it(cpu_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // At least one digit is required: all_of is true for an empty range, so a plain "cpu" would
    // otherwise pass.
    if (name.size() < 4 || !name.starts_with("cpu") ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const fs::path topo = it->path() / "topology";
    const std::string package(trim(read_small_file(topo / "physical_package_id")));
    const std::string core(trim(read_small_file(topo / "core_id")));
    if (package.empty() || core.empty()) continue;
    cores.emplace(package, core);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<uint32_t>(std::min<size_t>(cores.size(), UINT32_MAX));
}

std::optional<std::string> clean_text(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::string out(text);
  if (!util::is_valid_utf8(out)) {
    for (char& c : out) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return out;
}

}  // namespace linux_facts

namespace {

// known tells "the processor could not be asked" apart from "it answered with blank text"; only
// the first sends gather_system_facts to /proc/cpuinfo.
struct CpuId {
  std::optional<std::string> vendor;
  std::optional<std::string> brand;
  bool known = false;
};

CpuId read_cpuid() {
  CpuId out;
  const std::optional<CpuIdText> id = read_cpu_id();
  if (!id) return out;
  out.known = true;
  // CPUID vendors are ASCII; anything else gets a fixed name rather than
  // question marks.
  out.vendor = util::is_valid_utf8(id->vendor) ? linux_facts::clean_text(id->vendor)
                                               : std::optional<std::string>("unknown x86 vendor");
  if (id->brand) out.brand = linux_facts::clean_text(*id->brand);
  return out;
}

}  // namespace

SystemFacts gather_system_facts() {
  using namespace linux_facts;
  SystemFacts f;
  f.platform = "linux";
  f.os_name = "Linux";

  utsname uts{};
  // Stays empty when uname fails, and os_version then ends in " ()".
  std::string release;
  if (::uname(&uts) == 0) {
    f.arch = arch_name(uts.machine);
    release = uts.release;
    f.kernel_version = clean_text(release);
  } else {
    f.arch = "x86_64";  // what this build most likely runs on; uname does not fail in practice
  }

  const OsRelease os = parse_os_release(read_small_file("/etc/os-release"));
  f.os_version =
      os_version_text(os.version_id ? clean_text(*os.version_id) : std::nullopt, release);
  if (os.pretty_name) f.os_long = clean_text(*os.pretty_name);

  const CpuInfo info = parse_cpuinfo(read_small_file("/proc/cpuinfo"));
  const CpuId id = read_cpuid();
  // Vendor and brand come from the same source; a gap in one is not filled from the other.
  if (id.known) {
    f.cpu_vendor = id.vendor;
    f.cpu_brand = id.brand;
  } else {
    f.cpu_vendor = info.vendor;
    f.cpu_brand = info.brand;
  }
  f.cpu_frequency_mhz = parse_scaling_cur_freq(
      read_small_file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq"));
  // info was parsed above, so the fallback costs no second read.
  if (!f.cpu_frequency_mhz) f.cpu_frequency_mhz = info.frequency_mhz;

  f.physical_cores = count_physical_cores("/sys/devices/system/cpu");
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure; the count is then 1, so it is never 0.
  f.logical_cores = online > 0 ? static_cast<uint32_t>(std::min<long>(online, UINT32_MAX)) : 1;

  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    // totalram counts units of mem_unit bytes. Widening first matters where unsigned long has 32
    // bits: 1048576 units of 4096 bytes would wrap to 0.
    f.total_memory_bytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
  }
  return f;
}

// CLOCK_BOOTTIME keeps counting while the machine is suspended, unlike CLOCK_MONOTONIC. Fractions
// of a second are dropped, and a failing clock reads as 0.
uint64_t uptime_secs() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec);
}

}  // namespace brenk::platform
