/*
 * Picks the relay address from the environment, falling back to the built-in one.
 */
#include "state/relay.h"

#include "platform/process.h"
#include "util/utf8.h"

namespace brenk::state {

std::string default_relay_url() {
  const std::optional<std::string> value = platform::get_env(std::string(kRelayUrlVariable));
  if (value && util::is_valid_utf8(*value)) {
    std::string_view trimmed = util::trim_whitespace(*value);
    // trimmed points into value, so it is copied before value goes.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kBuiltinRelayUrl);
}

}  // namespace brenk::state
