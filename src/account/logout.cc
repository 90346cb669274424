#include "account/logout.h"

#include <fmt/format.h>

#include "account/client.h"
#include "account/messages.h"
#include "state/config.h"
#include "state/state_dir.h"
#include "util/log.h"

namespace brenk::account {

Status logout() {
  auto config = state::load_config();
  if (!config) return fail(config.error());
  if (!config->token) {
    say("brenkd: not signed in (no token in brenkd.json)\n");
    return ok();
  }
  const std::string token = std::move(*config->token);

  auto reply = post_json(kRevokePath, nlohmann::json::object(), token);
  if (!reply) {
    say(fmt::format("brenkd: revoke unreachable ({}) — signing out locally anyway\n",
                    reply.error()));
  } else if (reply->status != 204) {
    say(fmt::format("brenkd: revoke answered {} ({}) — signing out locally anyway\n", reply->status,
                    compact_json(reply->body)));
  } else {
    log::account().debug("revoke answered HTTP 204");
  }

  // Signing out is applied to the file as it is now, under its lock: a
  // heartbeat that read the token before this point can no longer write it
  // back afterwards (it re-checks the token under the same lock).
  auto dir = state::state_dir();
  if (!dir) return fail(dir.error());
  auto saved = state::update_config(*dir, [](state::NodeConfig& c) -> Result<bool> {
    c.token.reset();
    c.entitlement.reset();
    return true;
  });
  if (!saved) return fail(saved.error());
  say("brenkd: signed out (node identity kept — `brenkd login` re-uses this device slot)\n");
  return ok();
}

}  // namespace brenk::account
