// The process entry: arguments, logging, and exactly one command.
#include "cli/run.h"

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "account/heartbeat.h"
#include "account/login.h"
#include "account/logout.h"
#include "cli/args.h"
#include "cli/init.h"
#include "cli/logging.h"
#include "cli/output.h"
#include "cli/peers_cmd.h"
#include "cli/platform_texts.h"
#include "cli/service_cmd.h"
#include "cli/terms_cmd.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "server/serve.h"
#include "state/config.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace brenk::cli {
namespace {

int run_serve(const ServeArgs& args) {
  // The heartbeat starts first, so it runs even when the daemon does not.
  account::start_heartbeat();
  auto config = state::load_config();
  if (!config) {
    write_err(fmt::format("brenkd: {}\n", config.error()));
    return 1;
  }
  if (args.no_relay) {
    // The relay, its TLS switch and the authorised keys only matter to the
    // peer-to-peer overlay, which this platform does not have.
    log::main().debug("serving without relay ({} authorized key(s) ignored)",
                      args.authorized_keys.size());
    // A daemon that could not serve (no endpoint, no state directory) or
    // stopped on a failure has said why and ends with 1; a second daemon of
    // the same user leaves quietly with 0, as one that was asked to stop.
    return server::serve() == server::ServeEnd::Failed ? 1 : 0;
  }
  write_err(kPlatformTexts.serve_needs_overlay);
  return 1;
}

int run_login(const LoginArgs&) {
  if (auto st = account::login(); !st) {
    write_err(fmt::format("brenkd {}: {}\n", "login", st.error()));
    return 1;
  }
  return 0;
}

int run_logout(const LogoutArgs&) {
  if (auto st = account::logout(); !st) {
    write_err(fmt::format("brenkd {}: {}\n", "logout", st.error()));
    return 1;
  }
  return 0;
}

int unsupported(std::string_view line) {
  write_err(line);
  return 1;
}

int run_service(const ServiceArgs& a) {
#ifdef _WIN32
  (void)a;
  return unsupported(kPlatformTexts.service);
#else
  return service_command(a);
#endif
}
int run_terms(const TermsArgs& a) {
#ifdef _WIN32
  (void)a;
  return unsupported(kPlatformTexts.terms);
#else
  return terms_command(a);
#endif
}
int run_update(const UpdateArgs&) { return unsupported(kPlatformTexts.update); }
int run_pair(const PairArgs&) { return unsupported(kPlatformTexts.pair); }

// One handler per command kind.
struct Dispatch {
  int operator()(const ServeArgs& a) const { return run_serve(a); }
  int operator()(const InitArgs& a) const { return run_init(a); }
  int operator()(const LoginArgs& a) const { return run_login(a); }
  int operator()(const LogoutArgs& a) const { return run_logout(a); }
  int operator()(const ServiceArgs& a) const { return run_service(a); }
  int operator()(const PeersArgs& a) const { return peers_command(a); }
  int operator()(const TermsArgs& a) const { return run_terms(a); }
  int operator()(const UpdateArgs& a) const { return run_update(a); }
  int operator()(const PairArgs& a) const { return run_pair(a); }
};

int report_parse_error(std::string_view error) {
  write_err(fmt::format("brenkd: {}\n", error));
  write_err(usage_text());
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  if (auto code = platform::run_console_shim_if_asked()) return *code;
  // Every argument must be Unicode before anything else happens.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!util::is_valid_utf8(arg)) {
      write_err(
          fmt::format("brenkd: argument {} is not valid Unicode: {}\n", i, util::quoted(arg)));
      return 1;
    }
    args.emplace_back(arg);
  }

  if (scan_version(args)) {
    write_out(fmt::format("brenkd {}\n", kProgramVersion));
    return 0;
  }

  auto split = extract_socket(args);
  if (!split) return report_parse_error(split.error());
  if (split->socket_path) {
    // Still single-threaded: nothing reads the environment concurrently.
    platform::set_env("BRENK_SOCKET", *split->socket_path);
  }

  auto command = parse_command(split->rest);
  if (!command && help_requested(split->rest)) {
    write_out(usage_text());
    return 0;
  }
  if (!command) return report_parse_error(command.error());

  if (command->verbosity >= 1) {
    install_logging(command->verbosity);
  } else {
    discard_library_logging();
  }
  log::main().debug("command {} (verbosity {})", command_name(*command), command->verbosity);
  return std::visit(Dispatch{}, command->args);
}

}  // namespace brenk::cli
