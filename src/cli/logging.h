#pragma once
// Logging for -v / -vv: one line per record on standard error,
//   2025-01-31T09:05:07.123456Z DEBUG brenkd: message key=value
// (UTC time with six fraction digits, the level right-aligned in five
// columns, the target, the message). Without -v nothing is installed and
// every record is discarded.
#include <spdlog/formatter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::cli {

// The environment variable whose comma-separated directives replace the
// default filter: "level" for every target, "target=level" for a target and
// every target below it ("brenkd" covers "brenkd::account"). Levels: trace,
// debug, info, warn (warning), error (err), critical, off; any case.
inline constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";

struct LogDirective {
  std::optional<std::string> target;  // nothing: every target
  spdlog::level::level_enum level = spdlog::level::info;
  friend bool operator==(const LogDirective&, const LogDirective&) = default;
};

// One directive (already trimmed). Error texts say why it does not parse.
Result<LogDirective> parse_log_directive(std::string_view text);

// The filter without the environment variable: info everywhere, and debug
// (verbosity 1) or trace (verbosity 2 and more) for the program's own
// targets brenkd and brenk_daemon and everything below them.
std::vector<LogDirective> default_log_directives(uint8_t verbosity);

// The level for `target`: the directive with the longest matching target
// wins (the later one among equals), then the last directive without a
// target, else info.
spdlog::level::level_enum level_for_target(std::string_view target,
                                           std::span<const LogDirective> directives);

// The line layout above; `color` adds escape sequences (time and target
// dimmed, the level coloured by severity).
std::unique_ptr<spdlog::formatter> make_log_formatter(bool color);

// Installs the standard-error sink on the three log targets and sets their
// levels: from kLogFilterVariable when it is present (each directive that
// does not parse is reported as "ignoring `{}`: {}" on standard error and
// skipped), else from default_log_directives(verbosity). Colour unless
// NO_COLOR is set and not empty. Call once, before any other thread starts.
void install_logging(uint8_t verbosity);

// Silences spdlog's process-wide default logger (which would otherwise print
// to standard output) for runs without -v.
void discard_library_logging();

}  // namespace brenk::cli
