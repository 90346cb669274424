#pragma once
// A stand-in for `systemctl`, placed first on PATH, that records each call's
// arguments (one line per call) and answers as a user manager would. The
// real one needs a running user manager, which tests cannot count on.
#include <filesystem>

namespace brenk::testing {

// Writes an executable `systemctl` into `bin_dir` (created as needed). It
// appends "$*" to `log`, then:
//  - when the file `bin_dir`/no-manager exists, fails every call as systemctl
//    does without a user bus ("Failed to connect to bus: No medium found", 1);
//  - when the file `bin_dir`/fail-<verb> exists (e.g. fail-enable), fails
//    that verb with "Failed to <verb>: stand-in refused" (1);
//  - answers `show` of a unit with LoadState loaded when the unit file exists
//    in $HOME/.config/systemd/user (else not-found), UnitFileState enabled,
//    ActiveState active and SubState listening (socket) or running (service);
//  - answers every other call with status 0 and no output.
void write_systemctl_standin(const std::filesystem::path& bin_dir,
                             const std::filesystem::path& log);

}  // namespace brenk::testing
