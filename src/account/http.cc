/*
 * Screens an account service URL by scheme and host, and builds the timeout and size failure
 * texts. check_target looks at the scheme first and asks is_loopback_host only for plain http, so
 * an https host passes unexamined. limit_text takes its lengths from the caller's own limits.
 */
#include "account/http.h"

#include <fmt/format.h>

#include <cctype>

#include "platform/net.h"

namespace brenk::account {
namespace {

// "15 seconds", "1 second", "300 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Only whole seconds are shown as seconds: 2000 gives "2 seconds", while 2500 gives "2500 ms"
  // rather than a rounded figure.
  if (ms % 1000 != 0) return fmt::format("{} ms", ms);
  return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
}

}  // namespace

bool is_loopback_host(std::string host) {
  if (platform::is_loopback_address(host)) return true;
  if (host.starts_with('[')) return false;  // a bracketed address that is not loopback
  // The HTTP libraries answer "localhost" with the loopback addresses
  // themselves, without asking a resolver that could be told otherwise.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The whole name must match, so "LOCALHOST" passes but "localhost.example" does not.
  return host == "localhost";
}

Status check_target(std::string_view scheme, std::string_view host) {
  if (scheme != "https" && scheme != "http") {
    return fail("unsupported scheme \"{}\" in account service URL (https only)", scheme);
  }
  if (scheme == "http" && !is_loopback_host(std::string(host))) {
    return fail("refusing plain http to {}: the account service is reached over https", host);
  }
  return {};
}

std::string limit_text(LimitReached which, const PostLimits& limits) {
  switch (which) {
    case LimitReached::kConnect:
      return fmt::format("timed out: no connection to the account service within {}",
                         describe_limit(limits.connect));
    case LimitReached::kSilence:
      return fmt::format("timed out: no data from the account service for {}",
                         describe_limit(limits.silence));
    case LimitReached::kOverall:
      // Leaves the switch for the return below, which also gives the function a result on its last
      // path.
      break;
  }
  return fmt::format("timed out: no complete reply from the account service within {}",
                     describe_limit(limits.overall));
}

std::string reply_too_long_text() {
  return fmt::format("the account service's reply body exceeds {} bytes", kMaxReplyBytes);
}

}  // namespace brenk::account
