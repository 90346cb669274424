#pragma once
// Failures are values: every fallible operation returns Result<T> (a value or
// a human-readable error text). Callers add context by prefixing "{}: {}".
// tl::expected has std::expected's member names, so C++23 is a rename.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace brenk {

// [[nodiscard]]: a failure dropped on the floor is a fault the build rejects
// (-Werror=unused-result). A caller that may ignore one says so with a void
// cast and a comment giving the reason. Everything else is tl::expected's own:
// the constructors (a value, an unexpected error), *, ->, error(),
// has_value(). `E` is the failure's type: a text for Result, a system error
// or a failure record elsewhere.
template <class T, class E>
class [[nodiscard]] Expected : public tl::expected<T, E> {
 public:
  using Base = tl::expected<T, E>;
  using Base::Base;
  using Base::operator=;
  Expected() = default;
  Expected(const Base& b) : Base(b) {}
  Expected(Base&& b) : Base(std::move(b)) {}
};

// A value or a human-readable error text (fail(...)).
template <class T>
using Result = Expected<T, std::string>;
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
