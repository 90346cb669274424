#pragma once
// Facts about and actions on the daemon's own process.
#include <optional>
#include <string>

namespace brenk::platform {

// Ends the process at once with `code`: standard streams are flushed, nothing
// else runs (no static destructors while other threads are still working).
[[noreturn]] void exit_process(int code);

// Hands memory that the allocator holds but no longer uses back to the
// system (after a large buffer was freed).
void release_free_memory();

// Names the calling thread for the system (at most 15 characters are kept).
void set_thread_name(const char* name);

// The login shell of the user's account entry, when there is one.
std::optional<std::string> login_shell();

}  // namespace brenk::platform
