#pragma once
// Threads that nobody joins: output pumps, kill waiters, the idle monitor and
// the shutdown timer. A thread that cannot be started is a broken invariant:
// one line on standard error and the process ends.
#include <functional>

namespace brenk::session {

// `name` (at most 15 characters) names the thread for the system; nullptr
// leaves it unnamed.
void start_detached(const char* name, std::function<void()> body);

}  // namespace brenk::session
