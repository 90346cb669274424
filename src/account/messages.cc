/*
 * Sends user-facing lines straight to standard error, flushed at once so that prompts without a
 * line break appear before input is read.
 */
#include "account/messages.h"

#include <fmt/format.h>

#include <cstdio>

namespace brenk::account {

void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string unreachable_message(std::string_view reason) {
  return fmt::format("can't reach the account service ({}) — check connectivity and retry", reason);
}

}  // namespace brenk::account
