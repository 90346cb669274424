/*
 * Checks the command line functions through their public interface, mostly with tables of cases.
 * Each loop puts the row's name or arguments into a SCOPED_TRACE, so a failure tells which row it
 * belongs to. Accepted lines are compared with a whole expected CliCommand and rejected ones with
 * the exact message, so a changed wording or default shows up here. The usage test alone changes
 * the process environment, and it puts the old value back before it checks anything.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "cli/platform_texts.h"
#include "platform/process.h"

namespace brenk::cli {
namespace {

// Builds owning strings, so that the table rows do not depend on the lifetime of the initializer
// list. A({}) gives an empty command line.
std::vector<std::string> A(std::initializer_list<const char*> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// These two build expected values; called without arguments they stand for the defaults of each
// mode with verbosity 0.
CliCommand serve(ServeArgs a = {}, uint8_t v = 0) { return CliCommand{std::move(a), v}; }
CliCommand init(InitArgs a = {}, uint8_t v = 0) { return CliCommand{std::move(a), v}; }

TEST(ScanVersion, FindsTheFlagAnywhere) {
  struct Case {
    std::vector<std::string> args;
    // The rows show that position and meaning do not matter, even for a word that is another
    // option's value. Only whole words count, so "--versions" and "-VV" do not match.
    bool want;
  } cases[] = {
      {A({"-V"}), true},
      {A({"--relay", "--version"}), true},
      {A({"peers", "remove", "-V"}), true},
      {A({"--bogus", "-V"}), true},
      {A({"--socket", "-V"}), true},
      {A({"-v", "--versions", "-VV"}), false},
      {A({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(scan_version(c.args), c.want);
  }
}

TEST(ExtractSocket, RemovesEveryFormAndKeepsTheRest) {
  struct Case {
    std::vector<std::string> args;
    // Optional, to tell "no --socket given" from "--socket=", which yields an empty path.
    std::optional<std::string> want_path;
    // What is left must keep its order: taking "--socket /s" out of the middle of a peers command
    // leaves "peers", "list".
    std::vector<std::string> want_rest;
  } cases[] = {
      {A({"--socket", "/s"}), "/s", A({})},
      {A({"--socket="}), "", A({})},
      {A({"--socket=/a", "--socket", "/b"}), "/b", A({})},
      {A({"--socket", "/b", "--socket=/a"}), "/a", A({})},
      {A({"peers", "--socket", "/s", "list"}), "/s", A({"peers", "list"})},
      {A({"--socket", "--no-relay"}), "--no-relay", A({})},
      {A({"--sockets", "x", "--socket/x"}), std::nullopt, A({"--sockets", "x", "--socket/x"})},
      {A({}), std::nullopt, A({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = extract_socket(c.args);
    // An ASSERT rather than an EXPECT, since the lines below read the value, which a failed result
    // does not have. It ends the test, so later rows are not run.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->socket_path, c.want_path);
    EXPECT_EQ(r->rest, c.want_rest);
  }
  // Apart from the table because it must fail: "--socket" stands last and has no word after it.
  // The temporary vector lives until the call returns, which is enough as the message is not a
  // view of it.
  auto r = extract_socket(A({"--no-relay", "--socket"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "--socket requires a <path> argument");
}

TEST(ParseCommand, AcceptsEveryGrammar) {
  // 200 times "-vv" would add up to 400, well past the limit of 255, so a wrapping counter would
  // show.
  std::vector<std::string> many_vv(200, "-vv");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Fields are given in declaration order; a row that leaves some out relies on the defaults in
    // the structs.
    CliCommand want;
  } cases[] = {
      {"nothing is serve", A({}), serve()},
      {"serve flags",
       A({"--no-relay", "--relay", "r", "--insecure-relay", "--authorized-key", "k1",
          "--authorized-key", "k2", "-v"}),
       serve({A({"k1", "k2"}), "r", true, true}, 1)},
      {"relay takes the next word whatever it is", A({"--relay", "--no-relay"}),
       serve({{}, "--no-relay", false, false})},
      {"later relay wins", A({"--relay", "a", "--relay", "b"}), serve({{}, "b", false, false})},
      {"init-only switches are no-ops in serve",
       A({"--force", "-y", "--yes", "--no-service", "--no-copy"}), serve()},
      {"verbosity accumulates", A({"-v", "-vv", "--verbose"}), serve({}, 4)},
      {"verbosity saturates", many_vv, serve({}, 255)},
      {"init defaults", A({"--init"}), init()},
      {"init flags in any order",
       A({"--no-account", "--relay", "u", "--init", "--insecure-relay", "--no-service", "--no-copy",
          "-y", "-vv"}),
       init({"u", true, true, false, false, true}, 2)},
      {"pair", A({"pair", "--window-secs", "+30", "-v"}), CliCommand{PairArgs{30}, 1}},
      {"pair later window wins", A({"pair", "--window-secs", "5", "--window-secs", "4294967295"}),
       CliCommand{PairArgs{4294967295u}, 0}},
      {"pair bare", A({"pair"}), CliCommand{PairArgs{}, 0}},
      {"service install", A({"service", "install", "--no-start", "--no-copy", "-v"}),
       CliCommand{ServiceArgs{ServiceAction::Install, false, false}, 1}},
      {"service flags dropped for others", A({"service", "rm", "--no-start", "--no-copy"}),
       CliCommand{ServiceArgs{ServiceAction::Uninstall, true, true}, 0}},
      {"service remove", A({"service", "remove"}),
       CliCommand{ServiceArgs{ServiceAction::Uninstall}, 0}},
      {"service uninstall", A({"service", "uninstall"}),
       CliCommand{ServiceArgs{ServiceAction::Uninstall}, 0}},
      {"service status", A({"service", "status"}),
       CliCommand{ServiceArgs{ServiceAction::Status}, 0}},
      {"service restart", A({"service", "restart", "-vv"}),
       CliCommand{ServiceArgs{ServiceAction::Restart}, 2}},
      {"login", A({"login", "-v"}), CliCommand{LoginArgs{}, 1}},
      {"logout", A({"logout"}), CliCommand{LogoutArgs{}, 0}},
      {"update", A({"update", "--dry-run", "--force", "--no-restart", "--verbose"}),
       CliCommand{UpdateArgs{true, true, false}, 1}},
      {"update check", A({"update", "--check"}), CliCommand{UpdateArgs{true, false, true}, 0}},
      {"peers bare", A({"peers"}), CliCommand{PeersArgs{}, 0}},
      {"peers ls", A({"peers", "ls"}), CliCommand{PeersArgs{}, 0}},
      {"peers --json", A({"peers", "--json", "--json"}),
       CliCommand{PeersArgs{PeersAction::List, true, {}}, 0}},
      {"peers list --json", A({"peers", "list", "--json"}),
       CliCommand{PeersArgs{PeersAction::List, true, {}}, 0}},
      {"peers rm takes options verbatim", A({"peers", "rm", "--json", "-v", " ab "}),
       CliCommand{PeersArgs{PeersAction::Remove, false, A({"--json", "-v", " ab "})}, 0}},
      {"peers delete", A({"peers", "delete", "x"}),
       CliCommand{PeersArgs{PeersAction::Remove, false, A({"x"})}, 0}},
      {"terms", A({"terms", "ls", "--json", "list", "-v"}), CliCommand{TermsArgs{true}, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_command(c.args);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Compared on its own so that a wrong kind of command shows as two index numbers.
    EXPECT_EQ(r->args.index(), c.want.args.index());
    // Covers all the fields at once, but a failure here prints only true or false. The checks
    // around it give readable numbers for the kind and the verbosity.
    EXPECT_TRUE(*r == c.want);
    EXPECT_EQ(r->verbosity, c.want.verbosity);
  }
}

TEST(ParseCommand, ReportsEveryErrorMessage) {
  struct Case {
    std::vector<std::string> args;
    // The full message, not a part of it. Several rows hold two faults and so fix the order of the
    // checks: "--init --authorized-key k --no-relay" must report --no-relay, and "service bogus
    // --bogus" must report the flag.
    const char* want;
  } cases[] = {
      {A({"-vvv"}), "unknown argument: -vvv"},
      {A({"-v", "peers"}), "unknown argument: peers"},
      {A({"--init", "bogus"}), "unknown argument: bogus"},
      {A({"--relay"}), "--relay requires a <url> argument"},
      {A({"--authorized-key"}), "--authorized-key requires an <EndpointId>"},
      {A({"--init", "--authorized-key", "k", "--no-relay"}),
       "--no-relay cannot be combined with --init (it is a serve-time switch, not stored in "
       "brenkd.json)"},
      {A({"--init", "--authorized-key", "k"}),
       "--authorized-key cannot be combined with --init (it is not stored in brenkd.json; use "
       "`brenkd pair`)"},
      {A({"--no-account"}), "--no-account is only meaningful with --init"},
      {A({"--bogus", "--relay"}), "unknown argument: --bogus"},  // first error wins
      {A({"pair", "list"}), "unknown `pair` argument: list"},
      {A({"pair", "--window-secs"}), "--window-secs requires a <n> argument"},
      {A({"pair", "--window-secs", "-5"}), "--window-secs: not a number: \"-5\""},
      {A({"pair", "--window-secs", ""}), "--window-secs: not a number: \"\""},
      {A({"pair", "--window-secs", "+"}), "--window-secs: not a number: \"+\""},
      {A({"pair", "--window-secs", "++1"}), "--window-secs: not a number: \"++1\""},
      {A({"pair", "--window-secs", "ten"}), "--window-secs: not a number: \"ten\""},
      {A({"pair", "--window-secs", "4294967296"}), "--window-secs: not a number: \"4294967296\""},
      {A({"pair", "--window-secs", "1\"\\\n"}), "--window-secs: not a number: \"1\\\"\\\\\\n\""},
      {A({"pair", "--window-secs", "0"}), "--window-secs must be >= 1"},
      {A({"pair", "--window-secs", "+0"}), "--window-secs must be >= 1"},
      {A({"service"}), "service requires an action: install | uninstall | status | restart"},
      {A({"service", "--no-start", "install"}), "unknown `service` argument: install"},
      {A({"service", "bogus", "--bogus"}), "unknown `service` argument: --bogus"},
      {A({"service", "start"}),
       "unknown `service` action \"start\" (expected: install | uninstall | status | restart)"},
      {A({"login", "now"}), "unknown `login` argument: now"},
      {A({"logout", "-y"}), "unknown `logout` argument: -y"},
      {A({"update", "--yes"}), "unknown `update` argument: --yes"},
      {A({"peers", "show"}), "unknown `peers` argument: show"},
      {A({"peers", "list", "-v"}), "unknown `peers` argument: -v"},
      {A({"peers", "-v"}), "unknown `peers` argument: -v"},
      {A({"peers", "remove"}), "peers remove requires at least one <EndpointId|prefix>"},
      {A({"peers", "rm"}), "peers remove requires at least one <EndpointId|prefix>"},
      {A({"terms", "--all"}), "unknown `terms` argument: --all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse_command(c.args);
    // Stops before error() is read from a parse that unexpectedly succeeded.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

// The relay URL in the text depends on an environment variable, so the test sets a known value,
// takes the text and then restores the variable.
TEST(Usage, EndsWithTheEffectiveRelayUrl) {
  const char* old = std::getenv("BRENK_RELAY_URL");
  // Copied at once, because the pointer from getenv may no longer be valid after the environment
  // is changed.
  std::string saved = old ? old : "";
  // The spaces around the URL are deliberate: the expected text below has none, so the default
  // must come back trimmed.
  platform::set_env("BRENK_RELAY_URL", " https://relay.test ");
  // Taken while the test value is in force; the checks below work on this copy after the variable
  // is restored.
  const std::string text = usage_text();
  // `old` is used only as a yes or no here, never read again. It tells a variable that was set but
  // empty from one that was not set, which `saved` alone could not do.
  if (old) {
    platform::set_env("BRENK_RELAY_URL", saved);
  } else {
    // Setting it to an empty string instead would leave a variable behind that did not exist
    // before.
    platform::unset_env("BRENK_RELAY_URL");
  }
  // Only the start and the end are compared word for word; the middle is covered by the line count
  // and the search below.
  EXPECT_TRUE(text.starts_with("usage:\n  brenkd [--socket <path>] [--relay <url>]"));
  EXPECT_TRUE(text.ends_with(
      "\n  --no-relay       local-only daemon: skip the default relay\n"
      "                   (https://relay.test; override default via BRENK_RELAY_URL)\n"));
  // Fifteen lines, and where the build has them the login/logout and --help lines.
  const auto extra =
      std::count(kPlatformTexts.usage_extra.begin(), kPlatformTexts.usage_extra.end(), '\n');
  // Eight lines come before the platform's extra text and seven after it. A line added to the
  // usage text has to be counted here too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15 + extra);
  // Also holds when the extra text is empty, since an empty string is found at position 0.
  EXPECT_NE(text.find(kPlatformTexts.usage_extra), std::string::npos);
}

}  // namespace
}  // namespace brenk::cli
