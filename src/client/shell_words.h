#pragma once
// The command of `brenk new -- COMMAND...` as the text the session's shell
// runs.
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

}  // namespace brenk::client
