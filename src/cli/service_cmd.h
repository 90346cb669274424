#pragma once
// `brenkd service`: the daemon as a socket-activated systemd user service.
// The socket unit listens on ~/.brenk/daemon.sock and starts the daemon on
// the first connection; the daemon's idle exit then costs nothing.
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "util/result.h"

namespace brenk::cli {

inline constexpr std::string_view kServiceUnitName = "brenkd.service";
inline constexpr std::string_view kSocketUnitName = "brenkd.socket";

// The service unit for the executable at `exec` (absolute), which is quoted
// for the unit file (systemd's quoting, "%" doubled). Error: a path
// that is not absolute or holds a control character.
Result<std::string> service_unit_text(const std::filesystem::path& exec);

// The socket unit (the same for every install).
std::string_view socket_unit_text();

// What an install did, for the lines that report it.
struct InstallReport {
  std::filesystem::path executable;  // what ExecStart names
  bool copied = false;               // the executable was copied there first
  std::filesystem::path unit_dir;
  bool started = false;  // the socket was enabled and started
};

// Installs the units (see `brenkd service install`): checks that systemctl
// and a user manager are there before anything is written, copies the
// executable to ~/.local/bin/brenkd when `copy`, writes both units, reloads
// the manager and, when `start`, enables and starts the socket. Errors are
// one line that says what to do instead.
Result<InstallReport> install_service(bool copy, bool start);

// The `service` command. Returns the exit status; failures are printed as
// "brenkd service: {}".
int service_command(const ServiceArgs& args);

}  // namespace brenk::cli
