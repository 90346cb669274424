#pragma once
// Facts about and actions on the daemon's own process.
#include <cstdint>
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

// Raises the soft limit of open descriptors to the hard limit, so that the
// daemon can hold the terminals of many sessions. Returns the soft limit as it
// was, for the programs the daemon starts (Command::descriptor_limit); nullopt
// when the limit cannot be read. A limit that cannot be raised stays.
std::optional<uint64_t> raise_descriptor_limit();

// The login shell of the user's account entry, when there is one.
std::optional<std::string> login_shell();

// This process's id.
uint32_t current_pid();

}  // namespace brenk::platform
