/*
 * Reports this node to the account service and folds the answer into the stored configuration. A
 * detached thread loops over single beats, logging a failed one and sleeping before the next. A
 * beat loads the configuration, then the key file, and ends quietly if the token or key is absent;
 * otherwise it posts the endpoint id and program version. The token copied before the request ties
 * the reply to that sign-in: both update callbacks compare it again before changing anything.
 */
#include "account/heartbeat.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "account/client.h"
#include "account/messages.h"
#include "account/reply_fields.h"
#include "platform/process.h"
#include "platform/secure_wipe.h"
#include "platform/thread.h"
#include "state/config.h"
#include "state/identity.h"
#include "state/read_file.h"
#include "state/state_dir.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::account {
namespace {

// The identity in brenkd.key, never creating one: the heartbeat only reports a
// node that was initialised or signed in. Nothing when there is no key file.
Result<std::optional<state::NodeIdentity>> load_existing_identity(
    const std::filesystem::path& path) {
  std::error_code ec;
  // With an error_code, exists() answers false instead of throwing, so a path that cannot be
  // examined also counts as having no key.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto bytes = state::read_whole_file(path);
  if (!bytes) {
    // The file can vanish between the check above and the read; that is still "no key", not a
    // failure.
    if (bytes.error().not_found) return std::nullopt;
    return fail(bytes.error().text);
  }
  // The copy below has no bounds check of its own, so the length must match first: 33 bytes, say a
  // key plus a newline, are refused. The rejected bytes are wiped too, as they may hold key
  // material.
  if (bytes->size() != 32) {
    platform::secure_wipe(bytes->data(), bytes->size());
    return fail("{}: expected 32 key bytes", path.string());
  }
  state::Ed25519Seed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  platform::secure_wipe(bytes->data(), bytes->size());
  auto identity = state::NodeIdentity::from_seed(seed);
  // Wiped before the result is examined, so the failure path leaves no seed behind either.
  platform::secure_wipe(seed.data(), seed.size());
  if (!identity) return fail(identity.error());
  return std::optional<state::NodeIdentity>(std::move(*identity));
}

[[noreturn]] void heartbeat_loop() {
  // The sleep follows the beat, so a beat lasting 40 seconds puts the next start 3640 seconds
  // after its own.
  for (;;) {
    if (auto st = heartbeat_once(); !st) log::account().debug("heartbeat: {}", st.error());
    std::this_thread::sleep_for(std::chrono::seconds(kHeartbeatPeriodSecs));
  }
}

}  // namespace

Status heartbeat_once() {
  auto config = state::load_config();
  if (!config) return fail(config.error());
  if (!config->token) {
    log::account().trace("heartbeat: not signed in, nothing sent");
    return ok();
  }
  const std::string token = *config->token;

  auto path = state::key_path();
  if (!path) return fail(path.error());
  auto identity = load_existing_identity(*path);
  if (!identity) return fail(identity.error());
  if (!*identity) {
    log::account().trace("heartbeat: no node key, nothing sent");
    return ok();
  }

  auto reply = post_json(
      kHeartbeatPath,
      {{"endpointId", (*identity)->endpoint_text()}, {"version", std::string(kProgramVersion)}},
      token);
  if (!reply) return fail(reply.error());

  auto dir = state::state_dir();
  if (!dir) return fail(dir.error());

  if (reply->status == 200) {
    const nlohmann::json* entitlement = member(reply->body, "entitlement");
    // A missing or null entitlement leaves the stored one in place; it does not clear it.
    if (entitlement == nullptr || entitlement->is_null() || config->entitlement == *entitlement) {
      log::account().debug("heartbeat: entitlement unchanged");
      return ok();
    }
    // Applied to the file as it is now, and only while it still holds the
    // token this beat was sent with: a logout or a new login since then wins.
    bool stale = false;
    // Returning false means nothing to save, for two different reasons; `stale` tells them apart
    // for the log line below.
    auto updated = state::update_config(*dir, [&](state::NodeConfig& c) -> Result<bool> {
      if (c.token != token) {
        stale = true;
        return false;
      }
      if (c.entitlement == *entitlement) return false;
      c.entitlement = *entitlement;
      return true;
    });
    if (!updated) return fail(updated.error());
    log::account().debug(stale            ? "heartbeat: the credential changed during the beat, "
                                            "reply not applied"
                         : updated->saved ? "heartbeat: entitlement updated"
                                          : "heartbeat: entitlement unchanged");
    return ok();
  }

  if (reply->status == 401) {
    // The type test must precede get_ref, which throws on a non-string. A 401 with any other error
    // keeps the credential and ends as the failure at the bottom.
    if (const nlohmann::json* e = member(reply->body, "error");
        e != nullptr && e->is_string() && e->get_ref<const std::string&>() == "revoked") {
      auto dropped = state::update_config(*dir, [&](state::NodeConfig& c) -> Result<bool> {
        if (c.token != token) return false;  // signed out or signed in anew meanwhile
        // With the token gone, later beats stop before sending, but the thread keeps looping and
        // can pick up a new login.
        c.token.reset();
        c.entitlement.reset();
        return true;
      });
      if (!dropped) return fail(dropped.error());
      if (dropped->saved) {
        say("brenkd: this node was revoked from its account — credential dropped (run `brenkd "
            "login` to re-register)\n");
      } else {
        log::account().debug(
            "heartbeat: the credential changed during the beat, reply not applied");
      }
      return ok();
    }
  }
  // An empty body prints as null, as in "heartbeat HTTP 503: null".
  return fail("heartbeat HTTP {}: {}", reply->status, compact_json(reply->body));
}

void start_heartbeat() {
  if (platform::get_env("BRENK_HEARTBEAT") == "0") {
    return;
  }
  // Named before start_heartbeat returns. Linux keeps 15 bytes of a thread
  // name, so "brenkd-heartbeat" shows as "brenkd-heartbea".
  const std::string name(kHeartbeatThreadName);
  // A thread that cannot be started only costs the heartbeat.
  if (auto started = platform::start_thread(name.c_str(), heartbeat_loop,
                                            platform::ThreadEnd::Detached);
      !started) {
    log::account().debug("heartbeat thread: {}", started.error());
  }
}

}  // namespace brenk::account
