#pragma once
// The one way the node talks to the account service: a JSON POST whose answer
// is judged by its HTTP status and JSON body. Used by login, logout and the
// daemon's heartbeat; nothing is shared between calls, so any thread may call.
#include <chrono>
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

// Time limits of one exchange; the defaults are the ones the node uses.
struct PostLimits {
  // Establishing the connection, TLS handshake included.
  std::chrono::milliseconds connect{10'000};
  // The longest wait for data from the service; every byte starts it anew.
  std::chrono::milliseconds silence{15'000};
  // The whole exchange, however lively: a service that sends a byte now and
  // then never trips the silence limit.
  std::chrono::milliseconds overall{60'000};
};

inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

// The service answered: any HTTP status (2xx, 4xx and 5xx alike) and the reply
// body parsed as JSON, or null when the body is empty or not JSON.
struct Answered {
  std::uint16_t status = 0;
  nlohmann::json body;
};

// Answered, or the text of why no answer was obtained (no connection, TLS
// failure, time-out naming the limit reached, refused URL, unreadable,
// oversized or too deeply nested reply body, or libcurl, loaded on the first
// request, missing: the text names it).
using AccountReply = Result<Answered>;

// BRENK_API_URL when it is set, valid UTF-8 and not empty (taken as is),
// otherwise kDefaultBaseUrl; in both cases without any trailing "/".
std::string account_base_url();

// POSTs `body` as compact JSON to account_base_url() + `path`, with
// "Content-Type: application/json" and, when `token` is given,
// "Authorization: Bearer {token}". Only https is spoken, plus plain http to a
// loopback address; certificates are verified (SSL_CERT_FILE, when set, names
// the trusted authorities); redirects are never followed. `limits` bound the
// connection, each wait for data and the whole exchange. A reply body over
// 10 MiB fails, and so does one whose arrays and objects nest deeper than the
// reply object plus what brenkd.json holds (its values are stored there as
// received); any other body that is not JSON is null. Blocks the calling
// thread; never throws.
AccountReply post_json(std::string_view path, const nlohmann::json& body,
                       const std::optional<std::string>& token, const PostLimits& limits = {});

// Compact JSON text of a value as the callers show it in messages (keys in
// byte order, non-ASCII as is).
std::string compact_json(const nlohmann::json& value);

}  // namespace brenk::account
