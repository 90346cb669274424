#include "client/shell_words.h"

#include <cctype>

namespace brenk::client {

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
  if (words.size() == 1) return words.front();
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += shell_quote(w);
  }
  return out;
}

}  // namespace brenk::client
