#pragma once
// The interactive part of `brenk new` and `brenk attach`: the terminal in raw
// mode, keys to the session, output to the screen, window sizes, the detach
// key, and resuming after a lost connection.
#include <optional>
#include <string_view>

#include "client/attachment.h"
#include "client/connection.h"
#include "client/detach_key.h"
#include "util/uuid.h"
#include "wire/messages.h"

namespace brenk::client {

struct AttachPlan {
  std::string_view command;  // "new" or "attach", for messages
  Endpoint endpoint;
  Uuid uuid;
  AttachMode mode = AttachMode::Writer;
  DetachKey key;
  // For `new`: the Spawn to send on the first connection instead of Attach.
  std::optional<wire::Spawn> spawn;
};

// Runs until the session exits (brenk's status is then the session's exit
// code), the person detaches (0), a stop signal arrives (128 + signal; the
// session keeps running) or the connection cannot be resumed (1). The
// terminal's modes are restored on every one of these paths.
int run_attached(Connection first, const AttachPlan& plan);

}  // namespace brenk::client
