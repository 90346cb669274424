#include "state/relay.h"

#include <cstdlib>

#include "util/utf8.h"

namespace brenk::state {

std::string default_relay_url() {
  const char* value = std::getenv(std::string(kRelayUrlVariable).c_str());
  if (value != nullptr && util::is_valid_utf8(value)) {
    std::string_view trimmed = util::trim_whitespace(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kBuiltinRelayUrl);
}

}  // namespace brenk::state
