#pragma once
// The command line of `brenk`: one table of commands, each with its options
// and operands, from which both the parser and the help texts are derived.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::client {

inline constexpr std::string_view kClientVersion = "0.1.14";

enum class CommandId { New, Attach, Ls, Kill, Shutdown, Pull, Push, LsDir, Stat, Cat, Info, Help };

// One parsed command line. Options are recorded by their long name without
// the dashes ("json", "cwd").
struct Invocation {
  CommandId command = CommandId::Help;
  std::optional<std::string> socket;  // --socket PATH
  bool no_start = false;              // --no-start
  bool help = false;                  // --help: describe `command` instead of running it
  bool version = false;               // --version
  std::set<std::string, std::less<>> flags;
  std::map<std::string, std::string, std::less<>> values;
  // Operands in order; for `new` the words of COMMAND, taken verbatim.
  std::vector<std::string> operands;

  bool has(std::string_view flag) const { return flags.count(flag) != 0; }
  std::optional<std::string> value(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// A command line that does not fit the grammar: the message (without
// prefix) and the command it concerns, when one was recognised, so that the
// right usage line can follow it.
struct UsageError {
  std::string message;
  std::optional<CommandId> command;
};

// Global options (--socket PATH or --socket=PATH, --no-start, -h/--help,
// -V/--version) may stand before or after the command word. After "--" every
// argument is an operand; for `new` the first operand and everything after it
// are the session's command, taken verbatim.
Expected<Invocation, UsageError> parse_args(const std::vector<std::string>& args);

// The command word of `id` ("ls-dir").
std::string_view command_name(CommandId id);

// "usage: brenk pull [--resume] REMOTE [LOCAL]" and the like; for Help the
// overall usage line.
std::string usage_line(CommandId id);

// The full help of the program (`brenk --help`) and of one command.
std::string help_text();
std::string help_text(CommandId id);

}  // namespace brenk::client
