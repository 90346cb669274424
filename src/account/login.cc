/*
 * Signs a node in by proving that one person holds both the mailbox and this machine's identity
 * key. login() loads the identity, asks for an address, has a code mailed, then signs address,
 * code and endpoint id together and posts them until the service accepts or ends the attempt. Only
 * an accepted reply with a string token reaches brenkd.json. The typed code passes through several
 * strings, and each step wipes its own once it is finished with it.
 */
#include "account/login.h"

#include <cstdlib>

#include "account/client.h"
#include "account/messages.h"
#include "account/reply_fields.h"
#include "account/text.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/secure_wipe.h"
#include "state/config.h"
#include "state/identity.h"
#include "state/state_dir.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::account {
namespace {

// What a user typed can hold the e-mailed code: wipe it once used.
void wipe(std::string& s) {
  // The overwrite must come before clear(), which only resets the length and leaves the old
  // characters in the buffer.
  if (!s.empty()) platform::secure_wipe(s.data(), s.size());
  s.clear();
}

}  // namespace

Result<std::string> prompt_line(std::string_view prompt) {
  say(prompt);
  auto read = platform::read_stdin_line();
  if (!read) return fail("read stdin: {}", read.error());
  // Two layers are unpacked here: the outer result reports a read error, the inner optional is
  // empty at end of input. A bare Enter is neither; it comes back as an empty string.
  if (!*read) return fail("stdin closed (aborted)");
  // Used in place: a copy of a short line would leave its bytes behind.
  std::string& line = **read;
  if (!util::is_valid_utf8(line)) {
    wipe(line);
    return fail("read stdin: stream did not contain valid UTF-8");
  }
  // The result is a second copy of what was typed, so a caller that asked for a code has to wipe
  // it as well.
  std::string trimmed(util::trim_whitespace(line));
  wipe(line);
  return trimmed;
}

std::string normalize_email(std::string_view typed) {
  std::string email(util::trim_whitespace(typed));
  for (char& c : email) {
    // Comparing against the ASCII range keeps the result independent of the locale and leaves the
    // bytes of multi-byte UTF-8 characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return email;
}

bool is_acceptable_email(std::string_view email) {
  return email.size() >= 3 && email.find('@') != std::string_view::npos;
}

std::string code_digits(std::string_view typed) {
  std::string digits;
  for (const char c : typed) {
    // Separators are dropped, so "093-532" becomes "093532". The length is not checked here;
    // login() does that.
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

std::string enrollment_proof_message(std::string_view email, std::string_view code,
                                     std::string_view endpoint_id) {
  std::string m;
  m.reserve(kProofContext.size() + email.size() + code.size() + endpoint_id.size() + 2);
  m.append(kProofContext).append(email).append(":").append(code).append(":").append(endpoint_id);
  return m;
}

std::optional<std::string> host_label() {
  auto label = platform::host_name();
  if (!label || !util::is_valid_utf8(*label)) return std::nullopt;
  return label;
}

std::string describe_account_error(std::uint16_t status, const nlohmann::json& body) {
  const nlohmann::json* e = member(body, "error");
  // The type test has to precede get_ref, which throws on a mismatch. An empty word is handled
  // like a missing one, since it would leave a hole in the message.
  if (e == nullptr || !e->is_string() || e->get_ref<const std::string&>().empty()) {
    return fmt::format("the account service answered unexpectedly (HTTP {})", status);
  }
  const std::string& error = e->get_ref<const std::string&>();
  if (error == "rate_limited") {
    return fmt::format("too many attempts — try again in {}s", count_or(body, "retryAfter", 60));
  }
  if (error == "code_expired") {
    return "that code expired or was used up — run `brenkd login` again";
  }
  if (error == "invalid_proof") {
    return "this node's identity key didn't match — retry, or report a bug";
  }
  if (error == "device_limit_reached") {
    std::string text =
        fmt::format("this account already has its {} devices:\n", count_or(body, "cap", 3));
    if (const nlohmann::json* devices = member(body, "devices");
        devices != nullptr && devices->is_array()) {
      // Entries come from the service and may have any shape. A missing label falls back to the
      // endpoint id and then to "?", so an odd entry still gets its line.
      for (const auto& device : *devices) {
        std::string kind = string_or(device, "kind", {}).value_or("?");
        auto name = string_or(device, "label", {});
        if (!name) name = string_or(device, "endpointId", {});
        // The kind is padded to 4 characters, counted as code points.
        const size_t width = code_point_count(kind);
        // The test also protects the unsigned subtraction: "tablet" has width 6, and 4 - 6 would
        // wrap to a huge count. For "é" the width is 1, so three spaces are added although it
        // takes two bytes.
        if (width < 4) kind.append(4 - width, ' ');
        text += fmt::format("    {} {}\n", kind, name.value_or("?"));
      }
    }
    text += "  remove one in the app (Settings → Devices), then `brenkd login`";
    return text;
  }
  return fmt::format("the account service answered {} (HTTP {})", error, status);
}

Status login() {
  auto dir = state::state_dir();
  if (!dir) return fail(dir.error());

  // The identity is obtained under the lock of brenkd.json: a migrated legacy
  // nodeKey is saved in the same step, and the key file's temporary
  // (brenkd.tmp) is never written while the daemon's heartbeat saves
  // brenkd.json through the same temporary.
  std::optional<state::NodeIdentity> identity;
  auto prepared = state::update_config(*dir, [&](state::NodeConfig& config) -> Result<bool> {
    auto ensured = state::ensure_identity(config);
    if (!ensured) return fail(ensured.error());
    // Copied out of the callback because signing happens later, after the update has returned.
    identity.emplace(ensured->identity);
    return ensured->config_changed;
  });
  if (!prepared) return fail(prepared.error());
  const std::string endpoint = identity->endpoint_text();

  auto typed = prompt_line("Account email: ");
  if (!typed) return fail(typed.error());
  // This one normalized form goes into the code request, the signed message and the verify body.
  // They have to agree, or the proof would cover a different address from the one sent.
  const std::string email = normalize_email(*typed);
  if (!is_acceptable_email(email)) return fail("not a valid email address");

  log::account().debug("requesting a sign-in code");
  auto requested = post_json(kOtpRequestPath, {{"email", email}}, std::nullopt);
  if (!requested) return fail(unreachable_message(requested.error()));
  // Only 202 means a code is on its way; any other status, even another 2xx, ends the sign-in.
  if (requested->status != 202) {
    return fail(describe_account_error(requested->status, requested->body));
  }
  say(fmt::format("  → We emailed a code to {}\n", email));

  nlohmann::json verified;
  std::optional<std::string> label;
  // Repeats after a wrong digit count or an invalid_code answer. Attempts are not counted here:
  // the service ends the loop by answering with some other error.
  for (;;) {
    auto line = prompt_line("Enter code: ");
    if (!line) return fail(line.error());
    std::string code = code_digits(*line);
    wipe(*line);
    // Caught before anything is signed or posted, so a slip such as "093-53" (5 digits) costs no
    // request.
    if (code.size() != 6) {
      wipe(code);
      say("  the code is 6 digits (like 093-532)\n");
      continue;
    }
    std::string message = enrollment_proof_message(email, code, endpoint);
    auto signature =
        identity->sign(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    // Wiped before the signature is checked, so the failure path does not keep the code either.
    wipe(message);
    if (!signature) {
      wipe(code);
      return fail(signature.error());
    }
    label = host_label();
    nlohmann::json body = {{"code", code},
                           {"email", email},
                           {"endpointId", endpoint},
                           {"kind", "node"},
                           {"label", label ? nlohmann::json(*label) : nlohmann::json(nullptr)},
                           {"proof", util::base64url_encode_nopad(*signature)}};
    wipe(code);
    auto reply = post_json(kOtpVerifyPath, body, std::nullopt);
    // get_ref reaches the string inside the JSON value; get would wipe a copy. It has to wait
    // until post_json has used the body, and it precedes the error check so that a failed request
    // is covered too.
    wipe(body["code"].get_ref<std::string&>());
    if (!reply) return fail(unreachable_message(reply.error()));
    log::account().debug("verify answered HTTP {}", reply->status);
    if (reply->status == 200) {
      verified = std::move(reply->body);
      break;
    }
    // The error word decides, not the status: invalid_code under any status other than 200 asks
    // again.
    if (const nlohmann::json* e = member(reply->body, "error");
        e != nullptr && e->is_string() && e->get_ref<const std::string&>() == "invalid_code") {
      say(fmt::format("  that code isn't right — {} attempt(s) left\n",
                      count_or(reply->body, "attemptsLeft", 0)));
      continue;
    }
    return fail(describe_account_error(reply->status, reply->body));
  }

  const nlohmann::json* token = member(verified, "token");
  // Checked before the update below, so a malformed answer leaves the stored sign-in as it was.
  if (token == nullptr || !token->is_string()) {
    return fail("malformed verify response: {}", compact_json(verified));
  }
  std::optional<nlohmann::json> entitlement;
  if (const nlohmann::json* e = member(verified, "entitlement"); e != nullptr && !e->is_null()) {
    entitlement = *e;
  }
  // Re-read under the lock and change only the two members this flow owns, so
  // whatever else reached brenkd.json meanwhile is kept.
  auto stored = state::update_config(*dir, [&](state::NodeConfig& config) -> Result<bool> {
    config.token = token->get<std::string>();
    // Assigned even when empty: a reply without an entitlement, or with a null one, clears what an
    // earlier sign-in stored.
    config.entitlement = entitlement;
    return true;
  });
  if (!stored) return fail(stored.error());

  // Used for the closing message only; it stays "free" when there is no entitlement or its plan is
  // not a string.
  std::string plan = "free";
  if (entitlement) {
    if (auto p = string_or(*entitlement, "plan", {})) plan = *p;
  }
  say(fmt::format("\n  ✓ Node {} registered to {} ({} plan)\n", label.value_or("(unnamed)"), email,
                  plan));
  return ok();
}

void run_account_step(bool no_account) {
  if (no_account) {
    say("brenkd:   account   skipped (--no-account); run `brenkd login` to register\n");
    return;
  }
  // login() prompts on standard input, so under a script it would consume input meant for
  // something else or wait for an answer.
  if (!platform::is_terminal(platform::StdStream::In)) {
    say("brenkd:   account   skipped (non-interactive); run `brenkd login` to register\n");
    return;
  }
  say("\n");
  if (auto st = login(); !st) {
    say(fmt::format("brenkd: enrollment failed: {}\n", st.error()));
    say("brenkd: the node is initialized — run `brenkd login` to retry\n");
  }
}

}  // namespace brenk::account
