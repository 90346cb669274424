#pragma once
// The one way the node talks to the account service: a JSON POST whose answer
// is judged by its HTTP status and JSON body. Used by login, logout and the
// daemon's heartbeat; nothing is shared between calls, so any thread may call.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::account {

// Where the account service lives unless BRENK_API_URL says otherwise. A
// deployment setting: scheme and host only, no trailing "/".
inline constexpr std::string_view kDefaultBaseUrl = "https://api.brenk.dev";

// The program version sent with every heartbeat.
inline constexpr std::string_view kProgramVersion = "0.1.14";

// Endpoint paths, appended literally to the base URL.
inline constexpr std::string_view kOtpRequestPath = "/v1/auth/otp/request";
inline constexpr std::string_view kOtpVerifyPath = "/v1/auth/otp/verify";
inline constexpr std::string_view kHeartbeatPath = "/v1/heartbeat";
inline constexpr std::string_view kRevokePath = "/v1/revoke";

// Limits of one exchange.
inline constexpr long kConnectTimeoutMs = 10'000;
inline constexpr long kSilenceTimeoutMs = 15'000;  // longest wait for data from the service
inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

// The service answered: any HTTP status (2xx, 4xx and 5xx alike) and the reply
// body parsed as JSON, or null when the body is empty or not JSON.
struct Answered {
  std::uint16_t status = 0;
  nlohmann::json body;
};

// Answered, or the text of why no answer was obtained (no connection, TLS
// failure, time-out, refused URL, unreadable or oversized reply body, or
// libcurl, loaded on the first request, missing: the text names it).
using AccountReply = Result<Answered>;

// BRENK_API_URL when it is set, valid UTF-8 and not empty (taken as is),
// otherwise kDefaultBaseUrl; in both cases without any trailing "/".
std::string account_base_url();

// POSTs `body` as compact JSON to account_base_url() + `path`, with
// "Content-Type: application/json" and, when `token` is given,
// "Authorization: Bearer {token}". Only https is spoken, plus plain http to a
// loopback address; certificates are verified (SSL_CERT_FILE, when set, names
// the trusted authorities); redirects are never followed. Connecting may take
// 10 s, each wait for data 15 s; a reply body over 10 MiB fails. Blocks the
// calling thread; never throws.
AccountReply post_json(std::string_view path, const nlohmann::json& body,
                       const std::optional<std::string>& token);

// Compact JSON text of a value as the callers show it in messages (keys in
// byte order, non-ASCII as is).
std::string compact_json(const nlohmann::json& value);

}  // namespace brenk::account
