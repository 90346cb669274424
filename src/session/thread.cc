/*
 * Hands the body to the platform layer to run detached; a failed start ends the process with
 * status 1, so callers get no error to handle.
 */
#include "session/thread.h"

#include <cstdio>
#include <utility>

#include "platform/process.h"
#include "platform/thread.h"

namespace brenk::session {

void start_detached(const char* name, std::function<void()> body, size_t stack_bytes) {
  auto started = platform::start_detached_thread(name, std::move(body), stack_bytes);
  if (!started) {
    std::fprintf(stderr, "brenkd: cannot start a thread: %s\n", started.error().c_str());
    platform::exit_process(1);
  }
}

}  // namespace brenk::session
