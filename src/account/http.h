#pragma once
// The transport under post_json: one HTTP POST on a new connection, its
// status and reply body. libcurl carries it on Linux (posix/), WinHTTP on
// Windows (win32/); the rules below and the texts of http.cc are the same
// for both.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/client.h"
#include "util/result.h"

namespace brenk::account {

struct HttpPost {
  std::string url;
  // Sent as given, in this order; nothing else is chosen for the caller
  // beyond what HTTP itself needs (Host, Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  PostLimits limits;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;  // the bytes as received
};

// POSTs `request.body` to `request.url`. Only https is spoken, plus plain
// http to a loopback host (check_target); certificates are verified against
// the system's authorities, or, when SSL_CERT_FILE is set, against exactly
// the ones that file holds; redirects are never followed; this machine is
// never reached through a proxy. A reply of any status is an HttpReply; its
// body over kMaxReplyBytes, a refused URL, a transport failure and each limit
// of `request.limits` fail with a text. Blocks; never throws.
Result<HttpReply> http_post(const HttpPost& request);

// True for a numeric loopback address and for "localhost" (any case), which
// the HTTP libraries answer with the loopback addresses themselves.
bool is_loopback_host(std::string host);

// The scheme and host of an account service URL are acceptable: https, or
// http to a loopback host. The error says which rule was broken.
Status check_target(std::string_view scheme, std::string_view host);

enum class LimitReached { kConnect, kSilence, kOverall };

// "timed out: ..." naming the limit and its length.
std::string limit_text(LimitReached which, const PostLimits& limits);

// The reply body went past kMaxReplyBytes.
std::string reply_too_long_text();

}  // namespace brenk::account
