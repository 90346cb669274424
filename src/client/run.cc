/*
 * Takes a command line from arguments to exit status: parsing comes first, then version and help,
 * which need no daemon, then the endpoint, then one handler found in a table. The handler's return
 * value becomes the exit status. Failures go to standard error and results to standard output,
 * through helpers that the handlers share.
 */
#include "client/run.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/args.h"
#include "client/commands.h"
#include "client/terminal.h"

namespace brenk::client {
namespace {

using CommandFn = int (*)(const Invocation&, const Endpoint&);

struct Route {
  CommandId id;
  CommandFn fn;
};

// Help has no row because run answers it before searching here. A command without a row still has
// its endpoint looked up, then ends in "not a command" with status 1.
constexpr Route kRoutes[] = {
    {CommandId::New, cmd_new},   {CommandId::Attach, cmd_attach},     {CommandId::Ls, cmd_ls},
    {CommandId::Kill, cmd_kill}, {CommandId::Shutdown, cmd_shutdown}, {CommandId::Pull, cmd_pull},
    {CommandId::Push, cmd_push}, {CommandId::LsDir, cmd_ls_dir},      {CommandId::Stat, cmd_stat},
    {CommandId::Cat, cmd_cat},   {CommandId::Info, cmd_info},
};

int usage_failure(const UsageError& e) {
  const CommandId about = e.command.value_or(CommandId::Help);
  std::string hint =
      e.command ? fmt::format("brenk {} --help", command_name(about)) : std::string("brenk --help");
  // Exit status 2 tells the usage failure even when standard error is gone.
  (void)write_stderr(fmt::format("brenk: {}\n{}\nTry `{}`.\n", e.message, usage_line(about), hint));
  return 2;
}

}  // namespace

int report(CommandId command, std::string_view message) {
  // Standard error is the last place a failure can be told; if it cannot
  // take the text either, the exit status still says it.
  (void)write_stderr(fmt::format("brenk {}: {}\n", command_name(command), message));
  return 1;
}

int print_result(CommandId command, std::string_view text) {
  if (auto st = write_stdout(text); !st) {
    return report(command, fmt::format("writing standard output: {}", st.error()));
  }
  return 0;
}

// With exceptions off, malformed input parses to a discarded value and prints as null; so does a
// given key that is absent. An empty key prints the whole document, fields in the order they
// arrived. With key "sessions", {"sessions":[]} prints just [].
std::string pretty_json(std::span<const uint8_t> body, std::string_view key) {
  auto doc = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) return "null\n";
  if (!key.empty()) {
    auto it = doc.find(std::string(key));
    if (it == doc.end()) return "null\n";
    return it->dump(2) + "\n";
  }
  return doc.dump(2) + "\n";
}

int run(int argc, char** argv) {
  // argc may be 0, and then there is no program name to skip.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto inv = parse_args(args);
  if (!inv) return usage_failure(inv.error());
  if (inv->version) {
    return print_result(CommandId::Help, fmt::format("brenk {}\n", kClientVersion));
  }
  if (inv->help || inv->command == CommandId::Help) {
    return print_result(inv->command,
                        inv->help ? help_text(inv->command) : help_text());
  }
  // Shutting down never starts a daemon just to stop it.
  const bool may_start = !inv->no_start && inv->command != CommandId::Shutdown;
  auto ep = find_endpoint(inv->socket, may_start);
  if (!ep) return report(inv->command, ep.error());
  for (const auto& r : kRoutes) {
    if (r.id == inv->command) return r.fn(*inv, *ep);
  }
  return report(inv->command, "not a command");
}

}  // namespace brenk::client
