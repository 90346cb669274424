/*
 * Reads one process's thread count and resident memory from its /proc status file, and counts its
 * open descriptors by listing its fd directory.
 */
#include "support/proc_sample.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace brenk::testing {

ProcSample sample_process(pid_t pid) {
  namespace fs = std::filesystem;
  ProcSample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) s.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
  }
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it(dir + "/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  // An error while opening or walking the directory gives -1, not a partial count.
  s.fds = ec ? -1 : n;
  return s;
}

}  // namespace brenk::testing
