#pragma once
// An operating-system handle that only the platform backend interprets: a
// descriptor on POSIX, a HANDLE or SOCKET on Windows. Code outside the
// platform layer may hold and pass one, never look inside.
#include <cstdint>

namespace brenk::platform {

enum class OsHandle : std::intptr_t { Invalid = -1 };

}  // namespace brenk::platform
