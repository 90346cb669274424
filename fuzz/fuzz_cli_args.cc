// Splits the input at NUL bytes into a command line and runs it through the
// daemon's argument handling: the --version scan, the --socket split and the
// command parser.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (!cur.empty()) args.push_back(std::move(cur));

  // Any answer will do; only a crash or a sanitizer report counts here.
  (void)brenk::cli::scan_version(args);
  auto split = brenk::cli::extract_socket(args);
  if (split) {
    auto cmd = brenk::cli::parse_command(split->rest);
    if (cmd) (void)brenk::cli::command_name(*cmd);
  }
  (void)brenk::cli::parse_command(args);
  return 0;
}
