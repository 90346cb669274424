#pragma once
// `brenkd terms`: the daemon's terminal sessions, asked for through its
// socket.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "wire/messages.h"

namespace brenk::cli {

// The table of `brenkd terms`: a header and one row per session in the order
// given (short id, kind, pid, alive, output bytes, age, CPU, memory).
std::string terms_table(const std::vector<wire::SessionInfo>& sessions, int64_t now_millis);

// Lists the sessions as a table on standard output, or as one JSON document
// ({"sessions": [...]}, each entry as ListSessions gives it) with --json.
// "brenkd terms: no daemon is running ..." (exit 1) when nothing answers.
int terms_command(const TermsArgs& args);

}  // namespace brenk::cli
