#pragma once
// Quoting: a user's text in a message, and an argument on a Windows command
// line.
#include <string>
#include <string_view>

namespace brenk::util {

// The quoted form used in messages that repeat a user's text: enclosed in
// double quotes, with backslash escapes for '"', '\', NUL, tab, carriage
// return and newline, and "\u{hex}" for the other control characters, so that
// a hostile argument cannot move the cursor or hide itself in a terminal.
std::string quoted(std::string_view text);

// `arg` as one argument of a Windows command line, which CommandLineToArgvW
// and the C runtime's parser read back unchanged: as it is when it is not
// empty and holds none of `needs_quotes` (which must hold at least the blanks
// and the double quote); otherwise in double quotes, with each double quote
// and the backslashes before it (or before the closing quote) escaped by a
// backslash. Only ASCII bytes matter, so UTF-8 passes through. A caller adds
// to `needs_quotes` what its own reader also takes specially: cmd.exe's
// operators, for a line typed at its prompt.
std::string windows_quoted(std::string_view arg, std::string_view needs_quotes);

}  // namespace brenk::util
