/*
 * Turns the words after `brenk` into an Invocation or a UsageError, and writes the usage lines and
 * help pages. Both sides read one static table, in which a row holds a command's words, operand
 * limits, options and help text. parse_args makes a single pass over the arguments: the first
 * operand picks the row, and that row then decides which options are known, which of them take a
 * value and how many operands fit. Rules that the table cannot express, such as ids or --all for
 * `kill`, are checked after the pass. The global options are not in the table: parse_args handles
 * them itself and kGlobalOptionsHelp describes them, so a change to one needs the other.
 */
#include "client/args.h"

#include <fmt/format.h>

#include <array>

#include "util/quote.h"

namespace brenk::client {
namespace {

// One option of one command. Rows are filled by position, so the order of the members matters. The
// views point at string literals, which live as long as the program.
struct OptionSpec {
  std::string_view name;   // long name, without "--"
  char short_name;         // 0 when there is none
  // Also steers the parser: an option with a placeholder takes its value after "=" or from the
  // next argument, one without refuses any value.
  std::string_view value;  // placeholder of the value ("DIR"); empty for a flag
  std::string_view help;
};

// One row of the command table, again filled by position. A member added in the middle shifts the
// initialisers of every row.
struct CommandSpec {
  CommandId id;
  std::string_view name;
  std::string_view alias;     // a second word for the same command, or empty
  // Written by hand next to `options`; nothing derives one from the other, so a new option has to
  // be entered in both.
  std::string_view synopsis;  // what follows "brenk NAME"
  std::string_view summary;   // one line for the overview
  std::string_view details;   // the paragraph of `brenk NAME --help`
  size_t min_operands;
  size_t max_operands;  // kMany for no limit
  // Makes parse_args stop looking for options at the first operand, so that `brenk new ls -la`
  // hands "-la" to the session's command.
  bool verbatim_rest;   // the first operand and all after it are taken verbatim
  std::vector<OptionSpec> options;
};

// The largest size_t, compared by name in parse_args before the upper limit is applied.
constexpr size_t kMany = static_cast<size_t>(-1);

// Shared by the rows of `new` and `attach`, so both help pages describe the key in the same words.
constexpr std::string_view kDetachKeyHelp =
    "the key that detaches: ^X for Ctrl-X (default ^\\, or $BRENK_DETACH_KEY), or none";

// Built on the first call and constant from then on, which is why the lookups below can hand out
// pointers and references into it. The order of the rows is the order of the command list in
// `brenk --help`, and Help has to stay last because command_entry falls back on the last row.
const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> kCommands = {
      {CommandId::New,
       "new",
       "",
       "[--cwd DIR] [--shell PROG] [--detached] [--detach-key KEY] [-- COMMAND...]",
       "start a session and attach to it",
       "Starts a terminal session in the daemon and attaches this terminal to it. The\n"
       "session runs PROG (default: the daemon's choice of shell) in DIR (default: the\n"
       "current directory). With COMMAND the shell runs that command instead of an\n"
       "interactive prompt: one word is shell text (\"make test && echo ok\"), several\n"
       "words are quoted and run as they stand. brenk ends with the session's exit code.\n"
       "Without a terminal on standard input only a COMMAND can run: it gets no input (it\n"
       "reads the end of input), and its output and exit code are brenk's. Programs in a\n"
       "session see its id in $BRENK_SESSION; run inside a session, brenk warns that it\n"
       "nests (the outer brenk takes the detach key first) and goes on.",
       0,
       kMany,
       true,
       {{"cwd", 0, "DIR", "the session's working directory"},
        {"shell", 0, "PROG", "the program to run instead of the default shell"},
        {"detached", 'd', "", "do not attach; print the new session's id and return"},
        {"detach-key", 0, "KEY", kDetachKeyHelp}}},
      {CommandId::Attach,
       "attach",
       "a",
       "[--read-only] [--detach-key KEY] [ID]",
       "attach to a session (without ID: the most recent one)",
       "Attaches this terminal to a running session and replays what it has kept of the\n"
       "session's output. ID is a unique prefix of the session's id (see `brenk ls`).\n"
       "When the connection drops, brenk reconnects and resumes from the last byte it\n"
       "received. The detach key leaves the session running"
#ifdef _WIN32
       ".\nA terminal that falls behind a flood of output is caught up by such a resume.\n"
#else
       "; sending brenk the signal\n"
       "SIGUSR1 makes it drop its connection and resume it, as after a network failure\n"
       "(a way to try resuming). A terminal that falls behind a flood of output is caught\n"
       "up the same way. "
#endif
       "Attaching needs a terminal on standard input. A read-only attach\n"
       "says so when it starts. Inside a session ($BRENK_SESSION set) brenk warns that it\n"
       "nests and goes on. An ID that is the prefix of several ids is refused, and the\n"
       "error lists those sessions.",
       0,
       1,
       false,
       {{"read-only", 'r', "", "watch only: keys are not sent and the input is never taken"},
        {"detach-key", 0, "KEY", kDetachKeyHelp}}},
      {CommandId::Ls,
       "ls",
       "list",
       "[--json]",
       "list sessions",
       "Lists the daemon's sessions, oldest first: short id, kind, process id, whether the\n"
       "program still runs, output bytes so far, age, CPU and memory of its process tree,\n"
       "what it runs (its command, else its kind, such as \"shell\") and its working\n"
       "directory (\"-\" when none was asked for: the daemon's home directory).",
       0,
       0,
       false,
       {{"json", 0, "", "print the sessions as a JSON array instead of a table"}}},
      {CommandId::Kill,
       "kill",
       "",
       "ID... | --all",
       "end sessions",
       "Ends the named sessions (each ID a unique prefix of a session's id), or all of\n"
       "them with --all, and waits until they are gone.",
       0,
       kMany,
       false,
       {{"all", 0, "", "end every session"}}},
      {CommandId::Shutdown,
       "shutdown",
       "",
       "",
       "end every session and the daemon",
       "Ends every session and then the daemon. Never starts a daemon.",
       0,
       0,
       false,
       {}},
      {CommandId::Pull,
       "pull",
       "",
       "[--resume | --force] REMOTE [LOCAL]",
       "copy a file from the daemon's side",
       "Copies the file REMOTE from the daemon's side to LOCAL (default: its name in the\n"
       "current directory; an existing directory receives it under its name). The data\n"
       "goes to LOCAL.brenk-part first and is renamed to LOCAL when complete. A relative\n"
       "REMOTE starts at the daemon's home directory. An existing LOCAL is not replaced\n"
       "unless --force or --resume is given. A transfer that fails part way keeps the\n"
       "part file and prints the command that resumes it.",
       1,
       2,
       false,
       {{"resume", 0, "", "continue from the bytes already in LOCAL.brenk-part"},
        {"force", 'f', "", "replace LOCAL when it exists"}}},
      {CommandId::Push,
       "push",
       "",
       "[--resume] LOCAL [REMOTE]",
       "copy a file to the daemon's side",
       "Copies the local file LOCAL to REMOTE on the daemon's side (default: its name in\n"
       "the daemon's home directory; an existing directory receives it under its name).\n"
       "The data goes to REMOTE.brenk-part first and is renamed to REMOTE when complete.\n"
       "A relative REMOTE starts at the daemon's home directory. A transfer that fails\n"
       "part way keeps the part file and prints the command that resumes it.",
       1,
       2,
       false,
       {{"resume", 0, "", "continue from the bytes already in REMOTE.brenk-part"}}},
      {CommandId::LsDir,
       "ls-dir",
       "",
       "[--json] [PATH]",
       "list a directory on the daemon's side",
       "Lists the directory PATH on the daemon's side (default: its home directory),\n"
       "directories first. A relative PATH starts at the daemon's home directory.",
       0,
       1,
       false,
       {{"json", 0, "", "print the entries as a JSON array"}}},
      {CommandId::Stat,
       "stat",
       "",
       "[--json] PATH",
       "describe a path on the daemon's side",
       "Shows whether PATH on the daemon's side is a directory or a file, and its size.",
       1,
       1,
       false,
       {{"json", 0, "", "print the entry as JSON"}}},
      {CommandId::Cat,
       "cat",
       "",
       "PATH",
       "print a text file from the daemon's side",
       "Prints the text file PATH from the daemon's side. Binary files and files over\n"
       "2 MiB are refused; copy those with `brenk pull`.",
       1,
       1,
       false,
       {}},
      {CommandId::Info,
       "info",
       "",
       "[--json]",
       "describe the machine and the daemon",
       "Shows the daemon's version, process id and epoch, its number of sessions, and the\n"
       "machine it runs on.",
       0,
       0,
       false,
       {{"json", 0, "", "print the daemon's handshake reply as JSON"}}},
      {CommandId::Help,
       "help",
       "",
       "[COMMAND]",
       "describe brenk or one command",
       "Describes brenk, or one command.",
       0,
       1,
       false,
       {}},
  };
  return kCommands;
}

// Finds the row by id, not by position, so the enum and the table may be ordered differently. An
// id without a row gets the last one, Help, and the returned reference is therefore valid for any
// id.
const CommandSpec& command_entry(CommandId id) {
  for (const auto& c : commands()) {
    if (c.id == id) return c;
  }
  return commands().back();
}

// Looks up a name or alias by exact match; prefixes of a command word are not accepted. Gives null
// for an unknown word, which the callers turn into an error.
const CommandSpec* find_command(std::string_view word) {
  for (const auto& c : commands()) {
    // The check for an empty alias matters: an empty argument counts as an operand in parse_args
    // and arrives here, and would otherwise match the first command that has no alias.
    if (c.name == word || (!c.alias.empty() && c.alias == word)) return &c;
  }
  return nullptr;
}

// Expects the name without its dashes and without "=value". Only the full name matches, so
// "--read" does not stand for "--read-only".
const OptionSpec* find_long(const CommandSpec& c, std::string_view name) {
  for (const auto& o : c.options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const OptionSpec* find_short(const CommandSpec& c, char s) {
  for (const auto& o : c.options) {
    // Options without a short form hold 0 here, and the first test keeps a NUL character from
    // matching them.
    if (o.short_name != 0 && o.short_name == s) return &o;
  }
  return nullptr;
}

// Returns the unexpected wrapper, so parse_args can return the result directly as its Expected.
// Without a `cmd` the error concerns the command line as a whole.
tl::unexpected<UsageError> usage_error(std::string msg, std::optional<CommandId> cmd) {
  return tl::unexpected<UsageError>(UsageError{std::move(msg), cmd});
}

// Builds the left column of a command's help: "-r, --read-only" for a flag with a short form,
// "--detach-key KEY" for an option with a value.
std::string option_label(const OptionSpec& o) {
  std::string label;
  if (o.short_name != 0) label = fmt::format("-{}, ", o.short_name);
  label += fmt::format("--{}", o.name);
  if (!o.value.empty()) label += fmt::format(" {}", o.value);
  return label;
}

constexpr std::string_view kGlobalOptionsHelp =
    "  --socket PATH     the daemon's socket (default: $BRENK_SOCKET, else\n"
    "                    ~/.brenk/daemon.sock)\n"
    "  --no-start        do not start brenkd when no daemon answers\n"
    "  -h, --help        show this help\n"
    "  -V, --version     show brenk's version\n";

// The cases have to agree with what run_attached returns: the session's own status, 0 after a
// detach, 1 on failure, and 128 plus the number of the signal that stopped brenk, so 143 for
// SIGTERM (15).
constexpr std::string_view kExitStatusHelp =
    "\nExit status of `brenk new` and `brenk attach`:\n"
    "  N     the session ended with exit code N (0..255); on a terminal brenk says so\n"
    "        in one line: \"[brenk: session 3f2a9c1e ended, exit code N]\"\n"
    "  255   also: the exit code is outside 0..255, or the daemon ended the session\n"
    "        (`brenk kill --all`; `brenk shutdown`: \"[brenk: the daemon shut down]\")\n"
    "  0     detached: the session goes on (`brenk attach` resumes it)\n"
#ifdef _WIN32
    // The console's events, numbered as the signals they stand for elsewhere.
    "  130   Ctrl-Break; 129: the console window was closed; 143: logoff or shutdown;\n"
    "        the session goes on\n"
#else
    "  128+S brenk itself got signal S (SIGHUP, SIGINT, SIGTERM); the session goes on\n"
#endif
    "  1     brenk failed: the session is lost with its daemon, it ended unseen, or the\n"
    "        daemon cannot be reached (the message says which)\n"
    "  2     the command line is wrong\n"
    "Other commands exit 0 on success, 1 on failure and 2 for a wrong command line.\n";

}  // namespace

// The view points into a string literal of the table and stays valid after the call.
std::string_view command_name(CommandId id) { return command_entry(id).name; }

std::string usage_line(CommandId id) {
  if (id == CommandId::Help) return "usage: brenk [--socket PATH] [--no-start] COMMAND [ARGS...]";
  const auto& c = command_entry(id);
  // `shutdown` has neither operands nor options; the separate case avoids a trailing space after
  // its name.
  if (c.synopsis.empty()) return fmt::format("usage: brenk {}", c.name);
  return fmt::format("usage: brenk {} {}", c.name, c.synopsis);
}

std::string help_text() {
  std::string out =
      "brenk: keep terminal sessions alive in brenkd, attach to them from any terminal,\n"
      "and move files over the daemon's socket.\n\n";
  out += usage_line(CommandId::Help);
  out += "\n\nCommands:\n";
  for (const auto& c : commands()) {
    // The names are padded to nine columns, one more than the longest of them, "shutdown". A
    // longer name would not be cut but would push its summary out of line.
    out += fmt::format("  {:<9} {}\n", c.name, c.summary);
  }
  out += "\nOptions of every command:\n";
  out += kGlobalOptionsHelp;
  out +=
      "\nStart a shell that outlives this terminal with `brenk new`; detach with Ctrl-\\ and\n"
      "come back with `brenk attach`. When no daemon answers, brenk starts\n"
      "`brenkd --no-relay` (the one next to brenk, else from PATH). `brenk COMMAND --help`\n"
      "describes one command.\n";
  out += kExitStatusHelp;
  return out;
}

std::string help_text(CommandId id) {
  // Help has no page of its own: `brenk help` and `brenk help help` both lead to the overall text.
  if (id == CommandId::Help) return help_text();
  const auto& c = command_entry(id);
  std::string out = usage_line(id);
  // Seven spaces put the note under the "brenk" that follows "usage: ".
  if (!c.alias.empty()) out += fmt::format("\n       (also: brenk {})", c.alias);
  out += "\n\n";
  out += c.details;
  out += "\n";
  // `shutdown` and `cat` have no options of their own, so their pages go straight to the common
  // ones.
  if (!c.options.empty()) {
    out += "\nOptions:\n";
    for (const auto& o : c.options) {
      out += fmt::format("  {:<22} {}\n", option_label(o), o.help);
    }
  }
  out += "\nOptions of every command:\n";
  out += kGlobalOptionsHelp;
  // Only these two commands attach to a session and pass on its exit code; for the others the
  // closing line of the overall help is enough.
  if (id == CommandId::New || id == CommandId::Attach) out += kExitStatusHelp;
  return out;
}

// Stops at the first error. On success the operand counts have been checked, except when help or
// version was asked for: then `operands` may be too few or too many, and the caller has to look at
// those two fields first.
Expected<Invocation, UsageError> parse_args(const std::vector<std::string>& args) {
  // Starts with the command Help, which is what `brenk --help` keeps, since no command word
  // replaces it.
  Invocation inv;
  const CommandSpec* cmd = nullptr;
  bool operands_only = false;  // after "--", or inside the verbatim command of `new`

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The command known before this argument is handled, for errors in global options: `ls
    // --socket` reports Ls, while a lone `--socket` reports no command.
    const std::optional<CommandId> where =
        cmd != nullptr ? std::optional<CommandId>(cmd->id) : std::nullopt;

    // An empty argument and a single "-" are too short to be options and count as operands.
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      // The first operand is the command word, even after "--". In `brenk -- ls --json` the word
      // "ls" still selects the command, but "--json" is then an operand, and `ls` refuses it.
      if (cmd == nullptr) {
        cmd = find_command(arg);
        if (cmd == nullptr)
          return usage_error(fmt::format("unknown command {}", util::quoted(arg)), std::nullopt);
        inv.command = cmd->id;
        continue;
      }
      inv.operands.push_back(arg);
      // Set after the first operand is stored, so options of `new` are still recognised up to that
      // word and none after it.
      if (cmd->verbatim_rest) operands_only = true;
      continue;
    }
    // Swallowed here only the first time; a second "--" is caught by the operand branch above and
    // kept as an operand.
    if (arg == "--") {
      operands_only = true;
      continue;
    }

    // Global options first, so they work before and after the command word.
    if (arg == "--socket") {
      if (i + 1 >= args.size()) return usage_error("--socket requires a PATH", where);
      // Takes the next argument whatever it looks like, and the increment keeps the loop from
      // reading it again. When the option is repeated, the last path wins.
      inv.socket = args[++i];
      continue;
    }
    if (arg.starts_with("--socket=")) {
      // Nine is the length of "--socket=". Nothing after the "=" gives an empty path, which is
      // still a set value, unlike an absent option.
      inv.socket = arg.substr(9);
      continue;
    }
    if (arg == "--no-start") {
      inv.no_start = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // The pass goes on, so the command word may still follow, as in `brenk --help pull`, and an
      // unknown option after it is still an error.
      inv.help = true;
      continue;
    }
    if (arg == "-V" || arg == "--version") {
      inv.version = true;
      continue;
    }
    // Without a command there is no list of options to search, so `brenk --json ls` is refused
    // although `brenk ls --json` is fine.
    if (cmd == nullptr)
      return usage_error(fmt::format("unknown option {}", util::quoted(arg)), std::nullopt);

    // The command's own options: --name, --name=value, --name value, -x.
    const OptionSpec* opt = nullptr;
    // Optional so that "--cwd=", an empty value, differs from "--cwd", which takes its value from
    // the next argument.
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      std::string_view body = std::string_view(arg).substr(2);
      // Splits at the first "=" only: "--cwd=a=b" gives the name "cwd" and the value "a=b".
      if (auto eq = body.find('='); eq != std::string_view::npos) {
        inline_value = std::string(body.substr(eq + 1));
        body = body.substr(0, eq);
      }
      opt = find_long(*cmd, body);
    } else if (arg.size() == 2) {
      // Only a dash and one letter get here; short options cannot be joined, so "-rx" leaves `opt`
      // null and is reported as unknown.
      opt = find_short(*cmd, arg[1]);
    }
    if (opt == nullptr) {
      return usage_error(
          fmt::format("unknown option {} for `brenk {}`", util::quoted(arg), cmd->name), cmd->id);
    }
    if (opt->value.empty()) {
      if (inline_value) {
        return usage_error(fmt::format("--{} takes no value", opt->name), cmd->id);
      }
      // Stored under the long name also when the short form was typed, so "-d" is found as
      // "detached". Repeating a flag changes nothing.
      inv.flags.emplace(opt->name);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        return usage_error(fmt::format("--{} requires {}", opt->name, opt->value), cmd->id);
      }
      inline_value = args[++i];
    }
    // Assignment, not emplace, so that the last of several values for one option is kept.
    inv.values[std::string(opt->name)] = std::move(*inline_value);
  }

  // Comes before the checks on the command and its operands, so that `brenk --version` and `brenk
  // pull --help` succeed without them.
  if (inv.help || inv.version) return inv;
  if (cmd == nullptr) return usage_error("a command is required", std::nullopt);

  const size_t n = inv.operands.size();
  if (n < cmd->min_operands) {
    return usage_error(fmt::format("`brenk {}` needs more arguments", cmd->name), cmd->id);
  }
  if (cmd->max_operands != kMany && n > cmd->max_operands) {
    // Names the first operand past the limit: for `pull a b c` the limit is 2 and operands[2] is
    // "c". The index is in range because n is greater than the limit.
    return usage_error(fmt::format("unexpected argument {} for `brenk {}`",
                                   util::quoted(inv.operands[cmd->max_operands]), cmd->name),
                       cmd->id);
  }
  // The table allows `kill` zero operands because --all needs none; the rule that exactly one of
  // the two forms is given is kept here.
  if (cmd->id == CommandId::Kill) {
    if (inv.has("all") && n > 0) {
      return usage_error("`brenk kill` takes either session ids or --all", cmd->id);
    }
    if (!inv.has("all") && n == 0) {
      return usage_error("`brenk kill` needs session ids or --all", cmd->id);
    }
  }
  // Rewrites `brenk help pull` into what `brenk pull --help` gives, so callers see one form. The
  // operand is cleared because it named the command and is not an argument to it. A plain `brenk
  // help` skips this and returns command Help with `help` still false.
  if (cmd->id == CommandId::Help && n == 1) {
    const CommandSpec* about = find_command(inv.operands[0]);
    if (about == nullptr) {
      return usage_error(fmt::format("unknown command {}", util::quoted(inv.operands[0])),
                         std::nullopt);
    }
    inv.command = about->id;
    inv.help = true;
    inv.operands.clear();
  }
  return inv;
}

}  // namespace brenk::client
