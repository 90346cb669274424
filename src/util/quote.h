#pragma once
// The quoted form used in messages that repeat a user's text: enclosed in
// double quotes, with backslash escapes for '"', '\', NUL, tab, carriage
// return and newline, and "\u{hex}" for the other control characters, so that
// a hostile argument cannot move the cursor or hide itself in a terminal.
#include <string>
#include <string_view>

namespace brenk::util {

std::string quoted(std::string_view text);

}  // namespace brenk::util
