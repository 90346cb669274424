/*
 * Turns a list of argument strings into one CliCommand by looking words up in constant rule
 * tables. parse_command picks a grammar by the first word and gives it a Cursor; read_rules then
 * matches word after word, and each matched rule writes to a state struct and may take the next
 * word as its value. The grammar's parser checks the finished state and copies it into the
 * command's argument struct. The first error ends the parse and travels back as a failed Status or
 * Result. No rule table names "--socket", so extract_socket has to run first and its `rest` be
 * what parse_command reads.
 */
#include "cli/args.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

#include "cli/platform_texts.h"
#include "state/relay.h"
#include "util/quote.h"

namespace brenk::cli {
namespace {

// The arguments a grammar reads, consumed left to right.
class Cursor {
 public:
  // Holds only a view: the caller's strings must outlive the cursor.
  explicit Cursor(std::span<const std::string> args) : args_(args) {}
  bool done() const { return next_ >= args_.size(); }
  // Call only while done() is false, as the index is not checked here. The reference points into
  // the caller's strings, so it stays valid while the cursor moves on.
  const std::string& take() { return args_[next_++]; }
  // The next argument whatever it is (an option's value), or nothing.
  std::optional<std::string> take_value() {
    // An option that stands last on the line has no value; the rule that asked turns this into its
    // own error message.
    if (done()) return std::nullopt;
    // This is a copy, so rules may move from the result without changing the caller's arguments.
    return args_[next_++];
  }

 private:
  std::span<const std::string> args_;
  size_t next_ = 0;
};

// One line of a grammar: the exact argument and what it does. An argument
// that no line of the grammar names is that grammar's "unknown" error.
template <class S>
struct Rule {
  // Compared as a whole word: there is no prefix matching and no splitting of "--name=value".
  std::string_view word;
  // A plain function pointer, which lets the tables be constexpr. `rest` stands just after the
  // matched word, so a rule can take its value from there.
  Status (*apply)(S& state, Cursor& rest);
};

// Field and value are template parameters, so each instantiation is a separate function with the
// signature that Rule::apply needs. Giving the same flag twice changes nothing further.
template <class S, bool S::*Field, bool Value>
Status set_flag(S& s, Cursor&) {
  s.*Field = Value;
  return ok();
}

template <class S, unsigned N>
Status add_verbosity(S& s, Cursor&) {
  // The sum is formed as unsigned and clamped before it is narrowed: 254 + 2 gives 256 and is
  // stored as 255, where a plain uint8_t addition would wrap to 0.
  s.verbosity = static_cast<uint8_t>(std::min<unsigned>(255, s.verbosity + N));
  return ok();
}

// Runs the cursor to its end. `state` may be partly filled when this fails, so the callers return
// the error and drop the state.
template <class S>
Status read_rules(std::span<const Rule<S>> rules, S& state, Cursor& cur,
                  const std::function<std::string(std::string_view)>& unknown) {
  while (!cur.done()) {
    const std::string& arg = cur.take();
    // A linear search in which the first matching row would win, so a word should stand only once
    // in a table.
    auto rule =
        std::find_if(rules.begin(), rules.end(), [&](const Rule<S>& r) { return r.word == arg; });
    if (rule == rules.end()) return fail(unknown(arg));
    // The rule may have moved the cursor past a value. With "--relay --no-relay" the second word
    // becomes the URL and is never looked up as a switch.
    if (auto st = rule->apply(state, cur); !st) return st;
  }
  return ok();
}

// ---- serve / init --------------------------------------------------------

struct ServeInitState {
  // Serve and init share this state because --init may come after other flags, so which of the two
  // is meant is known only once all words are read.
  std::vector<std::string> authorized_keys;
  // Empty optional means that --relay was not given, which differs from an empty string given as
  // its value.
  std::optional<std::string> relay;
  bool insecure_relay = false;
  bool no_relay = false;
  bool force = false;
  // This and `copy` start true because their flags can only switch them off.
  bool service = true;
  bool copy = true;
  bool no_account = false;
  // Decides whether the result becomes InitArgs or ServeArgs.
  bool init = false;
  uint8_t verbosity = 0;
};
using SI = ServeInitState;

// A repeated --relay replaces the earlier value.
Status take_relay(SI& s, Cursor& cur) {
  auto v = cur.take_value();
  if (!v) return fail("--relay requires a <url> argument");
  s.relay = std::move(*v);
  return ok();
}

// Unlike --relay, a repeated option adds to the list, and the keys keep their order.
Status take_authorized_key(SI& s, Cursor& cur) {
  auto v = cur.take_value();
  if (!v) return fail("--authorized-key requires an <EndpointId>");
  s.authorized_keys.push_back(std::move(*v));
  return ok();
}

// "-v" and "-vv" are separate rows, so "-vvv" matches nothing and is reported as unknown.
constexpr Rule<SI> kServeInitRules[] = {
    {"-v", add_verbosity<SI, 1>},
    {"-vv", add_verbosity<SI, 2>},
    {"--verbose", add_verbosity<SI, 1>},
    {"-y", set_flag<SI, &SI::force, true>},
    {"--yes", set_flag<SI, &SI::force, true>},
    {"--force", set_flag<SI, &SI::force, true>},
    {"--init", set_flag<SI, &SI::init, true>},
    {"--relay", take_relay},
    {"--no-relay", set_flag<SI, &SI::no_relay, true>},
    {"--insecure-relay", set_flag<SI, &SI::insecure_relay, true>},
    {"--authorized-key", take_authorized_key},
    {"--no-service", set_flag<SI, &SI::service, false>},
    {"--no-copy", set_flag<SI, &SI::copy, false>},
    {"--no-account", set_flag<SI, &SI::no_account, true>},
};

// Combinations are judged only after the whole line is read, so the result does not depend on
// whether --init comes first or last. An unknown word or missing value is therefore reported
// before any conflict.
Result<CliCommand> parse_serve_or_init(Cursor& cur) {
  SI s;
  auto st = read_rules<SI>(kServeInitRules, s, cur, [](std::string_view arg) {
    return fmt::format("unknown argument: {}", arg);
  });
  if (!st) return fail(st.error());
  if (s.init) {
    // Checked before the keys: a line with both --no-relay and --authorized-key gets this message.
    if (s.no_relay) {
      return fail(
          "--no-relay cannot be combined with --init (it is a serve-time switch, not stored in "
          "brenkd.json)");
    }
    if (!s.authorized_keys.empty()) {
      return fail(
          "--authorized-key cannot be combined with --init (it is not stored in brenkd.json; use "
          "`brenkd pair`)");
    }
    // The fields are filled by position, and five adjacent ones are bools. Reordering InitArgs
    // without changing this line would still compile but swap their meanings.
    return CliCommand{
        InitArgs{std::move(s.relay), s.insecure_relay, s.force, s.service, s.copy, s.no_account},
        s.verbosity};
  }
  if (s.no_account) return fail("--no-account is only meaningful with --init");
  // --force, --no-service and --no-copy are accepted and mean nothing here.
  return CliCommand{
      ServeArgs{std::move(s.authorized_keys), std::move(s.relay), s.insecure_relay, s.no_relay},
      s.verbosity};
}

// ---- pair ------------------------------------------------------------------

struct PairState {
  PairArgs args;
  uint8_t verbosity = 0;
};

// An unsigned 32-bit decimal: an optional single "+", then digits only.
std::optional<uint32_t> parse_u32(std::string_view text) {
  // Only one sign is dropped: "+30" becomes "30", while "++1" keeps a "+" that the digit test
  // rejects.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tested after the sign is removed, so that both "" and "+" are refused.
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps v at 4294967295 or less before the next multiplication, so
    // the 64-bit sum stays below 42949672960 and cannot wrap however long the text is.
    // "4294967296" fails at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

Status take_window_secs(PairState& s, Cursor& cur) {
  auto v = cur.take_value();
  if (!v) return fail("--window-secs requires a <n> argument");
  auto n = parse_u32(*v);
  if (!n) return fail("--window-secs: not a number: {}", util::quoted(*v));
  // "0" and "+0" are valid numbers to parse_u32, so they are refused here with a different
  // message. This keeps window_secs at 1 or more when present.
  if (*n == 0) return fail("--window-secs must be >= 1");
  s.args.window_secs = *n;
  return ok();
}

constexpr Rule<PairState> kPairRules[] = {
    {"-v", add_verbosity<PairState, 1>},
    {"-vv", add_verbosity<PairState, 2>},
    {"--verbose", add_verbosity<PairState, 1>},
    {"--window-secs", take_window_secs},
};

// Without --window-secs the optional stays empty, and no default number is filled in here.
Result<CliCommand> parse_pair(Cursor& cur) {
  PairState s;
  auto st = read_rules<PairState>(kPairRules, s, cur, [](std::string_view arg) {
    return fmt::format("unknown `pair` argument: {}", arg);
  });
  if (!st) return fail(st.error());
  return CliCommand{s.args, s.verbosity};
}

// ---- service -----------------------------------------------------------------

struct ServiceState {
  bool start = true;
  bool copy = true;
  uint8_t verbosity = 0;
};

constexpr Rule<ServiceState> kServiceRules[] = {
    {"--no-start", set_flag<ServiceState, &ServiceState::start, false>},
    {"--no-copy", set_flag<ServiceState, &ServiceState::copy, false>},
    {"-v", add_verbosity<ServiceState, 1>},
    {"-vv", add_verbosity<ServiceState, 2>},
    {"--verbose", add_verbosity<ServiceState, 1>},
};

// Several words may map to one action: "remove" and "rm" give the same result as "uninstall".
constexpr std::pair<std::string_view, ServiceAction> kServiceActions[] = {
    {"install", ServiceAction::Install},  {"uninstall", ServiceAction::Uninstall},
    {"remove", ServiceAction::Uninstall}, {"rm", ServiceAction::Uninstall},
    {"status", ServiceAction::Status},    {"restart", ServiceAction::Restart},
};

Result<CliCommand> parse_service(Cursor& cur) {
  // The action has to come first. In "service --no-start install" the word "--no-start" is taken
  // as the action, and "install" then fails as an unknown argument.
  auto word = cur.take_value();
  if (!word) return fail("service requires an action: install | uninstall | status | restart");
  ServiceState s;
  // The flags are read before the action word is judged.
  auto st = read_rules<ServiceState>(kServiceRules, s, cur, [](std::string_view arg) {
    return fmt::format("unknown `service` argument: {}", arg);
  });
  // Hence "service bogus --bogus" complains about "--bogus" and not about the action.
  if (!st) return fail(st.error());
  auto action = std::find_if(std::begin(kServiceActions), std::end(kServiceActions),
                             [&](const auto& a) { return a.first == *word; });
  if (action == std::end(kServiceActions)) {
    return fail("unknown `service` action {} (expected: install | uninstall | status | restart)",
                util::quoted(*word));
  }
  // For actions other than install both switches stay true whatever flags were given, so "service
  // rm --no-start" yields the same command as "service rm".
  ServiceArgs args{action->second, true, true};
  if (action->second == ServiceAction::Install) {
    args.start = s.start;
    args.copy = s.copy;
  }
  return CliCommand{args, s.verbosity};
}

// ---- login / logout --------------------------------------------------------

struct VerbosityOnly {
  // A struct rather than a bare number because add_verbosity writes to a member of this name.
  uint8_t verbosity = 0;
};

constexpr Rule<VerbosityOnly> kVerbosityRules[] = {
    {"-v", add_verbosity<VerbosityOnly, 1>},
    {"-vv", add_verbosity<VerbosityOnly, 2>},
    {"--verbose", add_verbosity<VerbosityOnly, 1>},
};

// `Args` only sets which alternative the command holds; `word` appears only in the error text.
template <class Args>
Result<CliCommand> parse_account_command(Cursor& cur, std::string_view word) {
  VerbosityOnly s;
  auto st = read_rules<VerbosityOnly>(kVerbosityRules, s, cur, [word](std::string_view arg) {
    return fmt::format("unknown `{}` argument: {}", word, arg);
  });
  if (!st) return fail(st.error());
  return CliCommand{Args{}, s.verbosity};
}

Result<CliCommand> parse_login(Cursor& cur) {
  return parse_account_command<LoginArgs>(cur, "login");
}
Result<CliCommand> parse_logout(Cursor& cur) {
  return parse_account_command<LogoutArgs>(cur, "logout");
}

// ---- update --------------------------------------------------------------------

struct UpdateState {
  UpdateArgs args;
  uint8_t verbosity = 0;
};

// The switches lie inside `args`, which set_flag cannot reach with a pointer to a direct member of
// UpdateState. That is why this grammar has small functions of its own.
Status update_check(UpdateState& s, Cursor&) {
  s.args.check = true;
  return ok();
}
Status update_force(UpdateState& s, Cursor&) {
  s.args.force = true;
  return ok();
}
Status update_no_restart(UpdateState& s, Cursor&) {
  s.args.restart = false;
  return ok();
}

constexpr Rule<UpdateState> kUpdateRules[] = {
    {"--check", update_check},
    {"--dry-run", update_check},
    {"--force", update_force},
    {"--no-restart", update_no_restart},
    {"-v", add_verbosity<UpdateState, 1>},
    {"-vv", add_verbosity<UpdateState, 2>},
    {"--verbose", add_verbosity<UpdateState, 1>},
};

Result<CliCommand> parse_update(Cursor& cur) {
  UpdateState s;
  auto st = read_rules<UpdateState>(kUpdateRules, s, cur, [](std::string_view arg) {
    return fmt::format("unknown `update` argument: {}", arg);
  });
  if (!st) return fail(st.error());
  return CliCommand{s.args, s.verbosity};
}

// ---- peers -----------------------------------------------------------------------

Status peers_json(PeersArgs& s, Cursor&) {
  // PeersArgs serves as the parse state itself, as this grammar has no verbosity to keep beside
  // it.
  s.json = true;
  return ok();
}

// The first argument after "peers" picks the action.
constexpr Rule<PeersArgs> kPeersFirst[] = {
    {"list",
     [](PeersArgs& s, Cursor&) -> Status {
       s.action = PeersAction::List;
       return ok();
     }},
    {"ls",
     [](PeersArgs& s, Cursor&) -> Status {
       s.action = PeersAction::List;
       return ok();
     }},
    {"--json",
     [](PeersArgs& s, Cursor&) -> Status {
       // "--json" in first place also selects the list, so "peers --json" equals "peers list
       // --json".
       s.action = PeersAction::List;
       s.json = true;
       return ok();
     }},
    {"remove",
     [](PeersArgs& s, Cursor&) -> Status {
       s.action = PeersAction::Remove;
       return ok();
     }},
    {"rm",
     [](PeersArgs& s, Cursor&) -> Status {
       s.action = PeersAction::Remove;
       return ok();
     }},
    {"delete",
     [](PeersArgs& s, Cursor&) -> Status {
       s.action = PeersAction::Remove;
       return ok();
     }},
};

// The action words are not repeated here, so "peers list list" is an error.
constexpr Rule<PeersArgs> kPeersListRules[] = {{"--json", peers_json}};

std::string unknown_peers_argument(std::string_view arg) {
  return fmt::format("unknown `peers` argument: {}", arg);
}

Result<CliCommand> parse_peers(Cursor& cur) {
  PeersArgs s;
  // A bare "peers" is the default PeersArgs: a plain list.
  if (cur.done()) return CliCommand{s, 0};
  const std::string& first = cur.take();
  // Only one word is matched here, not the whole line through read_rules, because the action
  // decides how the rest is read.
  auto rule = std::find_if(std::begin(kPeersFirst), std::end(kPeersFirst),
                           [&](const auto& r) { return r.word == first; });
  if (rule == std::end(kPeersFirst)) return fail(unknown_peers_argument(first));
  if (auto st = rule->apply(s, cur); !st) return fail(st.error());
  if (s.action == PeersAction::List) {
    auto st = read_rules<PeersArgs>(kPeersListRules, s, cur, unknown_peers_argument);
    if (!st) return fail(st.error());
    return CliCommand{s, 0};
  }
  // Every remaining argument is a prefix, also one that looks like an option.
  while (!cur.done()) s.prefixes.push_back(cur.take());
  // Keeps the rule that a remove command carries at least one prefix.
  if (s.prefixes.empty()) return fail("peers remove requires at least one <EndpointId|prefix>");
  return CliCommand{s, 0};
}

// ---- terms -------------------------------------------------------------------------

struct TermsState {
  TermsArgs args;
  uint8_t verbosity = 0;
};

// Lets "list" and "ls" stand at any place and any number of times, as in "terms ls --json list".
Status terms_nothing(TermsState&, Cursor&) { return ok(); }
Status terms_json(TermsState& s, Cursor&) {
  s.args.json = true;
  return ok();
}

constexpr Rule<TermsState> kTermsRules[] = {
    {"list", terms_nothing},
    {"ls", terms_nothing},
    {"--json", terms_json},
    {"-v", add_verbosity<TermsState, 1>},
    {"-vv", add_verbosity<TermsState, 2>},
    {"--verbose", add_verbosity<TermsState, 1>},
};

Result<CliCommand> parse_terms(Cursor& cur) {
  TermsState s;
  auto st = read_rules<TermsState>(kTermsRules, s, cur, [](std::string_view arg) {
    return fmt::format("unknown `terms` argument: {}", arg);
  });
  if (!st) return fail(st.error());
  return CliCommand{s.args, s.verbosity};
}

// ---- subcommands -----------------------------------------------------------------

struct Subcommand {
  std::string_view word;
  // Receives a cursor that already stands after the subcommand word.
  Result<CliCommand> (*parse)(Cursor& rest);
};

// A first argument that is none of these selects the serve/init grammar,
// which then reads every argument from the first on.
constexpr Subcommand kSubcommands[] = {
    {"pair", parse_pair},     {"service", parse_service}, {"login", parse_login},
    {"logout", parse_logout}, {"update", parse_update},   {"peers", parse_peers},
    {"terms", parse_terms},
};

// Indexed by the variant in CliCommand::args, so the order must equal the order of its
// alternatives: index 0 is ServeArgs, 4 is ServiceArgs, 8 is PairArgs. A new alternative needs its
// name at the same position.
constexpr std::string_view kCommandNames[] = {"serve", "--init", "login",  "logout", "service",
                                              "peers", "terms",  "update", "pair"};

}  // namespace

std::string_view command_name(const CliCommand& command) {
  return kCommandNames[command.args.index()];
}

// Looks at raw words without knowing the grammar, so an option's value counts too: "--relay
// --version" gives true.
bool scan_version(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "-V" || a == "--version"; });
}

bool help_requested(std::span<const std::string> args) {
  // Where the build has no help option, the two words get no special treatment.
  if (!kPlatformTexts.help_option) return false;
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "-h" || a == "--help"; });
}

Result<SocketSplit> extract_socket(std::span<const std::string> args) {
  SocketSplit out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--socket") {
      if (i + 1 >= args.size()) return fail("--socket requires a <path> argument");
      // Takes the next word even if it looks like an option, and the increment keeps it out of
      // `rest`.
      out.socket_path = args[++i];
    } else if (a.starts_with("--socket=")) {
      // 9 is the length of "--socket=". With nothing after the sign the path is present but empty.
      out.socket_path = a.substr(9);
    } else {
      out.rest.push_back(a);
    }
  }
  return out;
}

Result<CliCommand> parse_command(std::span<const std::string> args) {
  // front() must not be called on an empty span; no arguments at all means serve with its
  // defaults.
  if (!args.empty()) {
    for (const auto& sub : kSubcommands) {
      // Only the first word can name a subcommand. "-v peers" goes to the serve grammar, which
      // rejects "peers".
      if (sub.word == args.front()) {
        Cursor rest(args.subspan(1));
        return sub.parse(rest);
      }
    }
  }
  Cursor all(args);
  return parse_serve_or_init(all);
}

std::string usage_text() {
  std::string text =
      "usage:\n"
      "  brenkd [--socket <path>] [--relay <url>] [--no-relay] [--insecure-relay] "
      "[--authorized-key <EndpointId>]... [-v|-vv]\n"
      "  brenkd --init [--relay <url>] [--insecure-relay] [--no-service] [--no-copy] [--force] "
      "[-v|-vv]\n"
      "  brenkd service install [--no-start] [--no-copy] | uninstall | status | restart\n"
      "  brenkd [--socket <path>] pair [--window-secs <n>] [-v|-vv]\n"
      "  brenkd [--socket <path>] peers [list [--json] | remove <EndpointId|prefix>...]\n"
      "  brenkd [--socket <path>] terms [list] [--json]\n"
      "  brenkd update [--check] [--force] [--no-restart]\n";
  // Platform lines go between the update line and the version line; their text has to bring its
  // own line ends.
  text += kPlatformTexts.usage_extra;
  text +=
      "  brenkd --version | -V\n"
      "\n"
      "--socket <path>  bind/dial this AF_UNIX socket file instead of\n"
      "                   ~/.brenk/daemon.sock (the daemon's pid lock + session\n"
      "                   state still live under ~/.brenk).\n"
      "  --no-relay       local-only daemon: skip the default relay\n"
      "                   (";
  // The URL is asked for on each call, so the text shows the default in force at that moment.
  text += fmt::format("{}; override default via {})\n", state::default_relay_url(),
                      state::kRelayUrlVariable);
  return text;
}

void print_usage() {
  const std::string text = usage_text();
  // Written by length in one call, so the text is not treated as a format string.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace brenk::cli
