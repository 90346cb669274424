#include "session/thread.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace brenk::session {

void start_detached(const char* name, std::function<void()> body) {
  try {
    std::thread t([name, body = std::move(body)] {
      if (name) platform::set_thread_name(name);
      body();
    });
    t.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "brenkd: cannot start a thread: %s\n", e.what());
    platform::exit_process(1);
  }
}

}  // namespace brenk::session
