#pragma once
// The daemon's report to the account service: once at start-up, then hourly.
#include <string_view>

#include "util/result.h"

namespace brenk::account {

inline constexpr std::string_view kHeartbeatThreadName = "brenkd-heartbeat";

// Seconds between the end of one beat and the start of the next.
inline constexpr int kHeartbeatPeriodSecs = 3600;

// One beat. Signed out (no token) or without brenkd.key: nothing is sent and
// nothing created. 200 with a new entitlement stores it; 401 "revoked" drops
// the credential (with a notice on standard error); any other answer is the
// failure "heartbeat HTTP {status}: {body}". A reply is applied only while
// brenkd.json still holds the token the beat was sent with, under the file's
// cross-process lock, so a logout or login that happened meanwhile is never
// undone.
Status heartbeat_once();

// Starts the detached heartbeat thread unless BRENK_HEARTBEAT is exactly "0".
// Failures are logged at debug level under brenkd::account and retried an
// hour later; the thread lives until the process ends.
void start_heartbeat();

}  // namespace brenk::account
