#pragma once
// Running another program to its end, finding one on PATH, and installing a
// file in place: what the service commands need from the system.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::platform {

// The absolute path of an executable named `name` (no "/") in the
// directories of $PATH, in order; nothing when none is found. Empty entries
// and relative directories are skipped (never the working directory).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// What a finished program did.
struct ProgramRun {
  int status = -1;  // exit status; 128 + signal number when a signal ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] an absolute path) with this process's environment,
// standard input from /dev/null, and waits for it, collecting both outputs
// (at most 1 MiB each; the rest is read and dropped). Errors: the program
// could not be started (the system's text).
Result<ProgramRun> run_program(const std::vector<std::string>& argv);

// The absolute path of this process's executable.
Result<std::filesystem::path> current_executable();

// Replaces `dest` with exactly `bytes`, permission bits `mode`: written to a
// temporary sibling (never through a symbolic link), flushed to the device,
// then renamed over `dest`, so that `dest` is either the old file or the
// whole new one. The parent directory must exist. Errors name the file and
// the system's text ("write {temp}: {os error}").
Status install_file(const std::filesystem::path& dest, std::span<const uint8_t> bytes,
                    unsigned mode);

}  // namespace brenk::platform
