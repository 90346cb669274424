#pragma once
// Facts about and actions on the daemon's own process.
#include <cstddef>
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

// This process's id, as other processes see it.
uint32_t current_pid();

// The machine's host name; nullopt when the system does not give one.
std::optional<std::string> host_name();

// A variable of this process's environment as UTF-8 text; nullopt when it is
// not set. (On Windows the C library's getenv gives the ANSI code page, so a
// path with a letter outside it would come back changed.)
std::optional<std::string> get_env(const std::string& name);

// Sets or removes a variable of this process's environment (programs it
// starts inherit it). Like every change of the environment, not safe while
// another thread may read it: call at start-up, or in tests.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// A write to a connection whose peer has gone fails with an error instead
// of ending the process. Process-wide, lasts until the process ends.
void ignore_broken_pipes();

// How the memory allocator should trade memory for speed. Hints: an
// allocator without such settings ignores them.
struct AllocatorTuning {
  int arenas = 0;                 // at most this many per-thread heaps; 0: the default
  std::size_t mmap_threshold = 0;  // blocks this large get their own mapping; 0: the default
  std::size_t trim_threshold = 0;  // free memory at the heap top kept up to this; 0: the default
};

// Applies `tuning` process-wide. Call before other threads start.
void tune_allocator(const AllocatorTuning& tuning);

// Raises the soft limit of open descriptors to the hard limit, so that the
// daemon can hold the terminals of many sessions. Returns the soft limit as it
// was, for the programs the daemon starts (Command::descriptor_limit); nullopt
// when the limit cannot be read. A limit that cannot be raised stays.
std::optional<uint64_t> raise_descriptor_limit();

// The login shell of the user's account entry, when there is one.
std::optional<std::string> login_shell();

}  // namespace brenk::platform
