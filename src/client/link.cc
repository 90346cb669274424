/*
 * Builds the command line for starting a daemon and the error message for one that does not
 * answer. Both functions only assemble text from their arguments and touch no process or socket.
 */
#include "client/link.h"

#include <fmt/format.h>

namespace brenk::client {

std::vector<std::string> daemon_command(const std::filesystem::path& brenkd,
                                        const std::filesystem::path& socket, bool pass_socket) {
  std::vector<std::string> words = {brenkd.string()};
  if (pass_socket) {
    words.emplace_back("--socket");
    words.push_back(socket.string());
  }
  words.emplace_back("--no-relay");
  return words;
}

std::string start_failure_text(const std::filesystem::path& brenkd,
                               const std::filesystem::path& socket,
                               std::string_view connect_error, std::string daemon_err) {
  // Trimming comes before the emptiness test below, so output of nothing but line ends and spaces
  // adds no "brenkd said" part.
  while (!daemon_err.empty() &&
         (daemon_err.back() == '\n' || daemon_err.back() == '\r' || daemon_err.back() == ' ')) {
    daemon_err.pop_back();
  }
  std::string msg = fmt::format("started {} but no daemon answers on {} ({})", brenkd.string(),
                                socket.string(), connect_error);
  if (!daemon_err.empty()) msg += fmt::format("; brenkd said: {}", daemon_err);
  return msg;
}

}  // namespace brenk::client
