#pragma once
// Writing the account flows' lines for the user, all on standard error.
#include <string>
#include <string_view>

namespace brenk::account {

// Writes `text` to standard error as is and flushes it.
void say(std::string_view text);

// "can't reach the account service ({reason}) — check connectivity and retry"
std::string unreachable_message(std::string_view reason);

}  // namespace brenk::account
