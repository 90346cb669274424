#pragma once
// Naming sessions for people: fresh ids, short ids in listings, and finding
// the session a person means by a prefix of its id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/uuid.h"
#include "wire/messages.h"

namespace brenk::client {

// A random (version 4) UUID for a new session. Random ids differ in their
// first digits, so the short ids that people type stay short; time-ordered
// ids of sessions started together would share most of their prefix.
Uuid new_session_uuid();

// Each session's displayed id: the shortest prefix of its canonical text, at
// least 8 characters, that no other listed session shares.
std::vector<std::string> short_ids(const std::vector<wire::SessionInfo>& sessions);

// The session that `id` names: a whole UUID in any accepted text form, or a
// prefix of the id's hexadecimal digits (hyphens optional, either case) that
// exactly one session has. Without `id`: the most recently spawned session
// that is still alive. Errors: "no session matches \"ab\"",
// "\"ab\" matches 2 sessions; give more of the id:" followed by one line per
// match (its short id and what it runs), "not a session id: \"x\"",
// "there are no sessions (`brenk new` starts one)".
Result<wire::SessionInfo> pick_session(const std::vector<wire::SessionInfo>& sessions,
                                       std::optional<std::string_view> id);

// Oldest first; sessions spawned in the same millisecond by id.
void sort_sessions(std::vector<wire::SessionInfo>& sessions);

}  // namespace brenk::client
