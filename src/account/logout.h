#pragma once
// `brenkd logout`: asks the account service to revoke the node's token and
// forgets it locally in every case; the node identity (brenkd.key) is kept so
// that a later login re-uses the same device slot.
#include "util/result.h"

namespace brenk::account {

// Messages go to standard error. Fails only when brenkd.json cannot be loaded
// or saved (with that text); an unreachable or refusing service is reported
// and signing out goes on.
Status logout();

}  // namespace brenk::account
