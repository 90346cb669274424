#pragma once
// Failures are values: every fallible operation returns Result<T> (a value or
// a human-readable error text). Callers add context by prefixing "{}: {}".
// tl::expected has std::expected's member names, so C++23 is a rename.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace brenk {

template <class T>
using Result = tl::expected<T, std::string>;
using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string msg) {
  return tl::unexpected<std::string>(std::move(msg));
}

template <class... Args>
tl::unexpected<std::string> fail(fmt::format_string<Args...> f, Args&&... args) {
  return tl::unexpected<std::string>(fmt::format(f, std::forward<Args>(args)...));
}

inline Status ok() { return {}; }

}  // namespace brenk
