#pragma once
// `brenkd login`: signs the node in with a code e-mailed to the account
// address and enrolls this machine as one of the account's devices. Prompts
// and messages go to standard error; standard output is not used.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::account {

// Prefix of every enrollment proof message. The account service checks proofs
// with the same text, so it never varies; exactly 20 ASCII bytes.
inline constexpr std::string_view kProofContext = "brenk-node-enroll-v1";
static_assert(kProofContext.size() == 20);

// The whole sign-in: identity, address, code request, code loop, verify, and
// storing `token` and `entitlement` in brenkd.json. Returns the one failure
// text the command line prints after "brenkd login: ".
Status login();

// Writes `prompt` to standard error (no line break, flushed) and reads one
// line from standard input, returned without the white space at both ends.
// Failures: "stdin closed (aborted)" at end of input before any byte;
// "read stdin: {reason}" for a read error or a line that is not UTF-8.
Result<std::string> prompt_line(std::string_view prompt);

// The failure text for an answer the caller did not expect, decoded from the
// reply's `error` (rate_limited, code_expired, invalid_proof,
// device_limit_reached with the device list, or any other word).
std::string describe_account_error(std::uint16_t status, const nlohmann::json& body);

// The account step of `brenkd --init`: skipped with --no-account or when
// standard input is not a terminal, otherwise runs login() and reports a
// failure without failing the init.
void run_account_step(bool no_account);

// The machine's host name, or nothing when it cannot be read or is not UTF-8.
std::optional<std::string> host_label();

// Pieces of the flow, exposed for tests.

// White space at both ends removed, ASCII letters lower-cased.
std::string normalize_email(std::string_view typed);
// At least 3 bytes and an "@".
bool is_acceptable_email(std::string_view email);
// The ASCII digits of what was typed, in order.
std::string code_digits(std::string_view typed);
// kProofContext, email, ":", code, ":", endpoint id text; nothing else.
std::string enrollment_proof_message(std::string_view email, std::string_view code,
                                     std::string_view endpoint_id);

}  // namespace brenk::account
