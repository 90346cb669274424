#pragma once
#include <string>
#include <string_view>

namespace brenk::state {

// The relay service a node uses when neither the command line nor
// brenkd.json names one. A deployment setting: BRENK_RELAY_URL overrides it.
inline constexpr std::string_view kBuiltinRelayUrl = "https://relay.brenk.dev";
inline constexpr std::string_view kRelayUrlVariable = "BRENK_RELAY_URL";

// BRENK_RELAY_URL trimmed of white space when it is set, valid UTF-8 and not
// empty after trimming; otherwise kBuiltinRelayUrl. Read on every call.
std::string default_relay_url();

}  // namespace brenk::state
