#pragma once
// The one way this program starts a thread: named for the system (so `ps`,
// `top` and /proc show what each thread is), then either joined by its owner
// or detached.
#include <cstddef>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "util/result.h"

namespace brenk::platform {

enum class ThreadEnd {
  Joined,    // the caller keeps the Thread and joins it
  Detached,  // nobody waits for it; it ends on its own
};

// A started thread that its owner joins. Empty after join(), after a move,
// and when it was started detached.
class Thread {
 public:
  Thread() = default;
  explicit Thread(std::thread t) : thread_(std::move(t)) {}
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept {
    join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  // Joins a thread that was not joined yet, so none outlives its owner
  // unnoticed.
  ~Thread() { join(); }

  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread to end. Does nothing when empty.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Names the calling thread for the system (at most 15 bytes are kept).
void set_thread_name(const char* name);

// Starts `body` (a callable taking nothing; it may own move-only state) on a
// new thread named `name` (at most 15 bytes are kept; nullptr keeps the name
// of the starting thread). The name is in place before this returns and
// before `body` runs. Error: the system's text for why no thread could be
// started ("Resource temporarily unavailable (os error 11)"). Thread-safe.
template <class Body>
Result<Thread> start_thread(const char* name, Body body, ThreadEnd end) {
  std::thread t;
  try {
    if (name == nullptr) {
      t = std::thread(std::move(body));
    } else {
      // The thread names itself (a detached thread may have ended before a
      // name set from here reached it) and this waits for that. The promise
      // moves into the thread, so its state outlives a caller that returns
      // the moment it is told.
      std::promise<void> named;
      std::future<void> named_future = named.get_future();
      t = std::thread([name, named = std::move(named), body = std::move(body)]() mutable {
        set_thread_name(name);
        named.set_value();
        body();
      });
      named_future.wait();
    }
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  if (end == ThreadEnd::Detached) {
    t.detach();
    return Thread();
  }
  return Thread(std::move(t));
}

// Starts `body` on a new detached thread with a stack of `stack_bytes` (0:
// the system's default, usually 8 MiB), named `name` by itself as it starts
// (nullptr: the starting thread's name), without waiting for that. For the
// threads kept one per session: hundreds of them each holding page tables
// for megabytes of stack they never touch would cost more than they do.
// Error: the system's text for why no thread could be started.
Status start_detached_thread(const char* name, std::function<void()> body, size_t stack_bytes);

}  // namespace brenk::platform
