#include "client/shell_words.h"

#include <cctype>

#include "util/quote.h"

namespace brenk::client {
namespace {

// One word as it stands, several words each quoted, joined by spaces.
std::string command_text(const std::vector<std::string>& words,
                         std::string (*quote)(const std::string&)) {
  if (words.size() == 1) return words.front();
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += quote(w);
  }
  return out;
}

}  // namespace

std::string shell_quote(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == '=' ||
          c == '@' || c == '%' || c == '+' || c == ',')) {
      plain = false;
      break;
    }
  }
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string shell_command(const std::vector<std::string>& words) {
  return command_text(words, shell_quote);
}

std::string cmd_quote(const std::string& word) {
  // Inside double quotes cmd.exe takes its operators as they are.
  return util::windows_quoted(word, " \t\"&|<>^()");
}

std::string cmd_command(const std::vector<std::string>& words) {
  return command_text(words, cmd_quote);
}

CommandSpawn command_spawn(const std::vector<std::string>& words,
                           const std::optional<std::string>& shell_option) {
#ifdef _WIN32
  // The daemon types a command into a Windows shell's console as it is sent,
  // and there only a carriage return is Enter. So that the session runs the
  // command and ends with its status, as `sh -c` does on Linux, brenk asks
  // for cmd.exe, whose syntax it knows, and types one line: the command,
  // then an exit with its status. One line, so that nothing is left waiting
  // in the console's input for a command that reads it. cmd.exe expands
  // %errorlevel% when it reads the line, before the command ran; `call`
  // expands the line once more when it runs, and the caret (removed by the
  // first reading) keeps the first expansion from seeing the name.
  // A shell named with --shell is given the command with Enter and no exit:
  // its own syntax for that is unknown here.
  if (shell_option) return CommandSpawn{shell_option, cmd_command(words) + "\r"};
  return CommandSpawn{"cmd.exe", cmd_command(words) + " & call exit /b %^errorlevel%\r"};
#else
  // A line end makes a POSIX shell run the text with -c instead of typing
  // it at its prompt.
  return CommandSpawn{shell_option, shell_command(words) + "\n"};
#endif
}

}  // namespace brenk::client
