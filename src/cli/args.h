#pragma once
// The command line: a version scan, the extraction of "--socket", and one
// grammar per subcommand turning the rest into a CliCommand. Parsing touches
// no files and starts nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace brenk::cli {

inline constexpr std::string_view kProgramVersion = "0.1.14";

struct ServeArgs {
  std::vector<std::string> authorized_keys;  // in the order given, not validated
  std::optional<std::string> relay;
  bool insecure_relay = false;
  bool no_relay = false;
  friend bool operator==(const ServeArgs&, const ServeArgs&) = default;
};

struct InitArgs {
  std::optional<std::string> relay;
  bool insecure_relay = false;
  bool force = false;
  bool service = true;
  bool copy = true;
  bool no_account = false;
  friend bool operator==(const InitArgs&, const InitArgs&) = default;
};

struct LoginArgs {
  friend bool operator==(const LoginArgs&, const LoginArgs&) = default;
};

struct LogoutArgs {
  friend bool operator==(const LogoutArgs&, const LogoutArgs&) = default;
};

enum class ServiceAction { Install, Uninstall, Status, Restart };

struct ServiceArgs {
  ServiceAction action = ServiceAction::Install;
  bool start = true;  // install only
  bool copy = true;   // install only
  friend bool operator==(const ServiceArgs&, const ServiceArgs&) = default;
};

enum class PeersAction { List, Remove };

struct PeersArgs {
  PeersAction action = PeersAction::List;
  bool json = false;                  // list only
  std::vector<std::string> prefixes;  // remove only, verbatim, never empty
  friend bool operator==(const PeersArgs&, const PeersArgs&) = default;
};

struct TermsArgs {
  bool json = false;
  friend bool operator==(const TermsArgs&, const TermsArgs&) = default;
};

struct UpdateArgs {
  bool check = false;
  bool force = false;
  bool restart = true;
  friend bool operator==(const UpdateArgs&, const UpdateArgs&) = default;
};

struct PairArgs {
  std::optional<uint32_t> window_secs;  // at least 1 when present
  friend bool operator==(const PairArgs&, const PairArgs&) = default;
};

// The parsed command line, tagged by the alternative held. `verbosity` counts
// -v (1), -vv (2) and --verbose (1), saturating at 255; it stays 0 for peers,
// whose grammar has no verbosity flags.
struct CliCommand {
  std::variant<ServeArgs, InitArgs, LoginArgs, LogoutArgs, ServiceArgs, PeersArgs, TermsArgs,
               UpdateArgs, PairArgs>
      args;
  uint8_t verbosity = 0;
  friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

// The command word of a command ("serve" for the daemon, "--init" for init).
std::string_view command_name(const CliCommand& command);

// True when any argument is exactly "-V" or "--version".
bool scan_version(std::span<const std::string> args);

// True when any argument is "-h" or "--help". Asked only after parsing has
// failed, so the grammar keeps its meaning ("--relay -h" is a relay named
// "-h", "peers rm --help" removes the prefix "--help"); a command line that
// does not parse and asks for help gets the usage on standard output.
bool help_requested(std::span<const std::string> args);

struct SocketSplit {
  std::optional<std::string> socket_path;
  std::vector<std::string> rest;
};

// Removes "--socket <path>" and "--socket=<path>" wherever they stand (the
// last one wins). Error: "--socket requires a <path> argument".
Result<SocketSplit> extract_socket(std::span<const std::string> args);

// The grammar proper. Errors are the bare messages (no "brenkd: " prefix).
Result<CliCommand> parse_command(std::span<const std::string> args);

// The usage text exactly as print_usage writes it; the last line names the
// effective default relay URL.
std::string usage_text();

// Writes usage_text() to standard error.
void print_usage();

}  // namespace brenk::cli
