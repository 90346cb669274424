#include "cli/init.h"

#include "account/login.h"
#include "cli/output.h"
#include "cli/platform_texts.h"
#include "cli/service_cmd.h"
#include "platform/console.h"
#include "state/config.h"
#include "state/identity.h"
#include "state/state_dir.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::cli {
namespace {

namespace fs = std::filesystem;

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

enum class Answer { Yes, No, EndOfInput };

// Reads one line from standard input (up to and including "\n"). Read byte
// by byte so that nothing after the line is taken from a shared input.
Result<Answer> read_answer() {
  std::string line;
  while (true) {
    auto c = platform::read_stdin_byte();
    if (!c) return fail("reading stdin: {}", c.error());
    if (!*c) break;
    line += **c;
    if (**c == '\n') break;
  }
  if (line.empty()) return Answer::EndOfInput;
  if (!util::is_valid_utf8(line)) return fail("reading stdin: stream did not contain valid UTF-8");
  std::string answer(util::trim_whitespace(line));
  for (char& ch : answer) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

int init_failed(std::string_view error) {
  write_err(fmt::format("brenkd --init: {}\n", error));
  return 1;
}

// "brenkd:" then three spaces and the label padded to ten characters, so
// that every value starts in the 21st column.
std::string summary_line(std::string_view label, std::string_view value) {
  return fmt::format("brenkd:   {:<10}{}\n", label, value);
}

// The closing line when init also installs the service: what happened.
std::string init_service_line(bool copy) {
#ifdef _WIN32
  (void)copy;
  return std::string(kPlatformTexts.init_service);
#else
  auto installed = install_service(copy, /*start=*/true);
  if (!installed)
    return fmt::format("brenkd --init: service not installed: {}\n", installed.error());
  return fmt::format(
      "brenkd --init: service installed ({}): {} is enabled and listening; the daemon starts on "
      "the first connection\n",
      installed->executable.string(), kSocketUnitName);
#endif
}

}  // namespace

int run_init(const InitArgs& args) {
  auto dir = state::state_dir();
  if (!dir) return init_failed(dir.error());
  const fs::path config_file = *dir / state::kConfigFileName;
  const bool existed = metadata_readable(config_file);

  if (existed && !args.force) {
    write_err(
        fmt::format("brenkd --init: {}: already exists. Overwrite? (node identity is kept) [y/N] ",
                    config_file.string()));
    auto answer = read_answer();
    if (!answer) return init_failed(answer.error());
    if (*answer == Answer::EndOfInput) {
      write_err("(no input \u2014 pass --force to overwrite non-interactively)\n");
    }
    if (*answer != Answer::Yes) {
      write_err(
          fmt::format("brenkd --init: aborted \u2014 {} left unchanged\n", config_file.string()));
      return 0;
    }
  }

  // Load, change and save happen under the configuration's lock, so that a
  // running daemon's heartbeat cannot write back an older copy in between.
  std::optional<state::NodeIdentity> identity;
  bool identity_new = false;
  state::NodeConfig written;
  auto update = state::update_config(*dir, [&](state::NodeConfig& config) -> Result<bool> {
    if (args.relay) {
      config.relay = args.relay;
      config.insecure_relay = args.insecure_relay;
    } else if (args.insecure_relay) {
      config.insecure_relay = true;
    }
    auto key = state::key_path();
    if (!key) return fail(key.error());
    identity_new = !metadata_readable(*key) && !config.node_key;
    auto ensured = state::ensure_identity(config);
    if (!ensured) return fail(ensured.error());
    identity.emplace(std::move(ensured->identity));
    written = config;
    return true;  // init always rewrites the file
  });
  if (!update) return init_failed(update.error());
  log::main().debug("init wrote {} (identity {})", update->path.string(),
                    identity_new ? "new" : "preserved");

  const std::string endpoint = identity->endpoint_text();
  std::string summary = fmt::format("brenkd: {} {}\n", existed ? "re-initialized" : "initialized",
                                    update->path.string());
  if (written.relay) {
    summary += summary_line(
        "relay",
        *written.relay + (written.insecure_relay ? "  (insecure TLS \u2014 dev only)" : ""));
  } else {
    summary += summary_line("relay", "(none \u2014 local AF_UNIX socket only)");
  }
  summary += summary_line("identity", fmt::format("{} ({})", state::short_endpoint_id(endpoint),
                                                  identity_new ? "new" : "preserved"));
  summary += summary_line("endpoint", endpoint);
  write_err(summary);

  if (!args.no_account && platform::is_terminal(platform::StdStream::In)) {
    // Said before the account step asks for an address.
    write_err(
        "brenkd:   account   the e-mail address names your account: a one-time sign-in code is "
        "sent there, and this node is registered to that account (--no-account skips this)\n");
  }
  account::run_account_step(args.no_account);

  if (args.service) {
    write_err(init_service_line(args.copy));
  } else {
    write_err(
        "\nNext: install the service (`brenkd service install`) or run `brenkd` directly, then "
        "`brenkd pair`.\n");
  }
  return 0;
}

}  // namespace brenk::cli
