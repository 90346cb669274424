#pragma once
// Threads that nobody joins: output pumps, kill waiters, the idle monitor and
// the shutdown timer. A thread that cannot be started is a broken invariant:
// one line on standard error and the process ends.
#include <cstddef>
#include <functional>

namespace brenk::session {

// `name` (at most 15 characters) names the thread for the system; nullptr
// leaves it unnamed. `stack_bytes` (0: the system's default, usually 8 MiB)
// sizes the thread's stack: a thread per session that needs little of it
// asks for little, so that hundreds of them do not each hold page tables for
// megabytes of address space.
void start_detached(const char* name, std::function<void()> body, size_t stack_bytes = 0);

}  // namespace brenk::session
