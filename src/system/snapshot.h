#pragma once
// The machine description carried by every HelloOk.
#include "platform/system_facts.h"
#include "wire/messages.h"

namespace brenk::system {

// The system object. The machine facts are gathered on the first call of the
// process (callers arriving meanwhile wait for it) and kept; every call reads
// the uptime afresh. Thread-safe.
wire::SystemInfo system_snapshot();

// The system object for given facts and uptime (what system_snapshot builds).
wire::SystemInfo to_system_info(const platform::SystemFacts& facts, uint64_t uptime_secs);

}  // namespace brenk::system
