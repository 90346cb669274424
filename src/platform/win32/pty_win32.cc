#include "platform/pty.h"

namespace brenk::platform {

// Pseudo-consoles come with the terminal-session backend; until then a Spawn
// is answered with this text instead of starting anything.
Result<std::unique_ptr<PseudoTerminal>> open_pty(uint16_t, uint16_t) {
  return fail("terminal sessions are not available in this build of brenkd yet");
}

}  // namespace brenk::platform
