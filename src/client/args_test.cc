/*
 * Checks the command line parser and the help texts through the public functions only. Two tables
 * drive parse_args, one with lines that must parse and one with lines that must be refused along
 * with their exact messages. The remaining tests cover the placement of global options, the ways
 * to ask for help or the version, and fragments the help texts must contain. No daemon or terminal
 * is needed, since all of it works on strings.
 */
#include "client/args.h"

#include <gtest/gtest.h>

namespace brenk::client {
namespace {

using Args = std::vector<std::string>;

// Each row gives the complete expected result, so an option that is wrongly recorded fails the
// test just as a missing one does.
TEST(ClientArgs, ParsesCommandsOptionsAndOperands) {
  struct Case {
    // Shown in the trace of a failing row.
    const char* name;
    Args args;
    CommandId command;
    Args operands;
    // Long names, also where the row types a short form: "-r" is expected as "read-only".
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Case cases[] = {
      {"plain new", {"new"}, CommandId::New, {}, {}, {}},
      {"new with options and command",
       {"new", "--cwd", "/tmp", "--shell=/bin/sh", "-d", "--", "make", "-j2", "--cwd"},
       CommandId::New,
       {"make", "-j2", "--cwd"},
       {"detached"},
       {{"cwd", "/tmp"}, {"shell", "/bin/sh"}}},
      // Without "--" the first word starts the command, which is taken verbatim.
      {"new command without --",
       {"new", "ls", "-la", "--help"},
       CommandId::New,
       {"ls", "-la", "--help"},
       {},
       {}},
      {"attach alias and read-only",
       {"a", "-r", "3f2a"},
       CommandId::Attach,
       {"3f2a"},
       {"read-only"},
       {}},
      {"attach detach key",
       {"attach", "--detach-key", "^a"},
       CommandId::Attach,
       {},
       {},
       {{"detach-key", "^a"}}},
      {"ls json", {"list", "--json"}, CommandId::Ls, {}, {"json"}, {}},
      {"kill ids", {"kill", "ab", "cd"}, CommandId::Kill, {"ab", "cd"}, {}, {}},
      {"kill all", {"kill", "--all"}, CommandId::Kill, {}, {"all"}, {}},
      {"pull resume",
       {"pull", "--resume", "/r/f", "l"},
       CommandId::Pull,
       {"/r/f", "l"},
       {"resume"},
       {}},
      {"push", {"push", "f"}, CommandId::Push, {"f"}, {}, {}},
      {"ls-dir no path", {"ls-dir"}, CommandId::LsDir, {}, {}, {}},
      {"operand that looks like an option after --",
       {"cat", "--", "-x"},
       CommandId::Cat,
       {"-x"},
       {},
       {}},
      {"info", {"info"}, CommandId::Info, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = parse_args(c.args);
    // Stops the whole test at the first row that does not parse, because the lines below read
    // through `inv`.
    ASSERT_TRUE(inv) << inv.error().message;
    EXPECT_EQ(inv->command, c.command);
    EXPECT_EQ(inv->operands, c.operands);
    // The sizes are compared as well as the entries: has() alone would not notice an extra flag.
    EXPECT_EQ(inv->flags.size(), c.flags.size());
    for (const auto& f : c.flags) EXPECT_TRUE(inv->has(f)) << f;
    EXPECT_EQ(inv->values.size(), c.values.size());
    // value() gives an optional, so a missing option compares unequal to the expected string and
    // does not crash the test.
    for (const auto& [k, v] : c.values) EXPECT_EQ(inv->value(k), v) << k;
    // Matters most for the row `new ls -la --help`, where --help belongs to the session's command
    // and must not ask for brenk's own help.
    EXPECT_FALSE(inv->help);
  }
}

// Three orders and both spellings of --socket have to give the same result. In the last one,
// options stand on both sides of the command word.
TEST(ClientArgs, GlobalOptionsStandBeforeOrAfterTheCommand) {
  for (const Args& args :
       {Args{"--socket", "/s", "--no-start", "ls"}, Args{"ls", "--socket=/s", "--no-start"},
        Args{"--no-start", "ls", "--socket", "/s"}}) {
    auto inv = parse_args(args);
    ASSERT_TRUE(inv) << inv.error().message;
    EXPECT_EQ(inv->command, CommandId::Ls);
    EXPECT_EQ(inv->socket, "/s");
    EXPECT_TRUE(inv->no_start);
  }
}

TEST(ClientArgs, HelpAndVersion) {
  auto top = parse_args({"--help"});
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->help);
  // No command word was given, so this is the default of Invocation, which selects the overall
  // help text.
  EXPECT_EQ(top->command, CommandId::Help);

  // Help for a command needs none of its operands.
  auto pull = parse_args({"pull", "--help"});
  ASSERT_TRUE(pull);
  EXPECT_TRUE(pull->help);
  EXPECT_EQ(pull->command, CommandId::Pull);

  // The word form has to end in the same state as `brenk ls-dir --help`: the named command with
  // `help` set.
  auto via_word = parse_args({"help", "ls-dir"});
  ASSERT_TRUE(via_word);
  EXPECT_TRUE(via_word->help);
  EXPECT_EQ(via_word->command, CommandId::LsDir);

  auto version = parse_args({"-V"});
  // Succeeds although no command is given, since the version is answered before that check.
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->version);
}

// Compares messages in full, so rewording one in parse_args means changing its row here.
TEST(ClientArgs, RejectsWhatDoesNotFit) {
  struct Case {
    Args args;
    std::string message;
    // Empty when the error arose before a command was recognised, or when the word itself is
    // unknown, as in `help nope`.
    std::optional<CommandId> command;
  };
  const Case cases[] = {
      {{}, "a command is required", std::nullopt},
      {{"frobnicate"}, "unknown command \"frobnicate\"", std::nullopt},
      {{"--bogus", "ls"}, "unknown option \"--bogus\"", std::nullopt},
      {{"ls", "--bogus"}, "unknown option \"--bogus\" for `brenk ls`", CommandId::Ls},
      {{"ls", "extra"}, "unexpected argument \"extra\" for `brenk ls`", CommandId::Ls},
      {{"pull"}, "`brenk pull` needs more arguments", CommandId::Pull},
      {{"pull", "a", "b", "c"}, "unexpected argument \"c\" for `brenk pull`", CommandId::Pull},
      {{"attach", "a", "b"}, "unexpected argument \"b\" for `brenk attach`", CommandId::Attach},
      {{"new", "--cwd"}, "--cwd requires DIR", CommandId::New},
      {{"ls", "--json=yes"}, "--json takes no value", CommandId::Ls},
      {{"kill"}, "`brenk kill` needs session ids or --all", CommandId::Kill},
      {{"kill", "--all", "ab"}, "`brenk kill` takes either session ids or --all", CommandId::Kill},
      {{"--socket"}, "--socket requires a PATH", std::nullopt},
      {{"help", "nope"}, "unknown command \"nope\"", std::nullopt},
      // A control character in an echoed argument is escaped.
      {{"x\x1b[2J"}, "unknown command \"x\\u{1b}[2J\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows have no names here, so the arguments themselves identify the one that failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto inv = parse_args(c.args);
    // Has to hold before error() is read, which is only valid on a failed result.
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error().message, c.message);
    EXPECT_EQ(inv.error().command, c.command);
  }
}

// Looks for fragments, not whole pages, so the wording and layout around them can change freely.
TEST(ClientArgs, HelpTextsDescribeEveryCommandAndOption) {
  const std::string top = help_text();
  for (auto word : {"new", "attach", "ls", "kill", "shutdown", "pull", "push", "ls-dir", "stat",
                    "cat", "info", "--socket PATH", "--no-start", "Ctrl-\\"}) {
    EXPECT_NE(top.find(word), std::string::npos) << word;
  }
  const std::string attach = help_text(CommandId::Attach);
  // The second fragment also fixes how a short and a long form are joined in the options column.
  for (auto word : {"usage: brenk attach [--read-only] [--detach-key KEY] [ID]", "-r, --read-only",
                    "--detach-key KEY", "--socket PATH"}) {
    EXPECT_NE(attach.find(word), std::string::npos) << word;
  }
#ifdef _WIN32
  // No signals on Windows: the console's events stand for them.
  EXPECT_EQ(attach.find("SIGUSR1"), std::string::npos);
  EXPECT_NE(top.find("Ctrl-Break"), std::string::npos);
#else
  EXPECT_NE(attach.find("SIGUSR1"), std::string::npos);
  // Comes from the exit status section, which the overall help ends with and which differs by
  // platform.
  EXPECT_NE(top.find("SIGHUP, SIGINT, SIGTERM"), std::string::npos);
#endif
  EXPECT_NE(help_text(CommandId::Pull).find("--resume"), std::string::npos);
  // An exact comparison, which would catch a trailing space after a command with an empty
  // synopsis.
  EXPECT_EQ(usage_line(CommandId::Shutdown), "usage: brenk shutdown");
}

}  // namespace
}  // namespace brenk::client
