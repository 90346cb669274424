#pragma once
// The command of `brenk new -- COMMAND...` as the text the session's shell
// runs.
#include <optional>
#include <string>
#include <vector>

namespace brenk::client {

// One word is shell text and is used as it stands ("make test && echo ok"),
// as tmux does; several words are each quoted so that the shell runs them as
// they stand (`brenk new -- ls "my dir"` lists "my dir").
std::string shell_command(const std::vector<std::string>& words);

// `word` quoted for a POSIX shell when it needs it: unchanged when it holds
// only letters, digits and -_./:=@%+, ; otherwise in single quotes, with each
// single quote written as '\''.
std::string shell_quote(const std::string& word);

// The same for a Windows command line typed at cmd.exe's prompt: one word as
// it stands, several words each quoted by cmd_quote.
std::string cmd_command(const std::vector<std::string>& words);

// `word` quoted for cmd.exe and the C runtime's parser of the program it
// starts: unchanged when it is not empty and holds nothing either of them
// reads specially (blanks, quotes, & | < > ^ ( )); otherwise in double
// quotes, inside which cmd.exe takes those characters as they are, with each
// quote written as \" and the backslashes before a quote (or before the
// closing one) doubled. A % cannot be kept from cmd.exe's expansion at its
// prompt and is left as it is.
std::string cmd_quote(const std::string& word);

// What `brenk new -- COMMAND...` asks the daemon for: the session's program
// (nullopt: the daemon's choice) and the text given as its execCmd.
struct CommandSpawn {
  std::optional<std::string> shell;
  std::string exec_cmd;
};
CommandSpawn command_spawn(const std::vector<std::string>& words,
                           const std::optional<std::string>& shell_option);

}  // namespace brenk::client
