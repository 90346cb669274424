#pragma once
// How a Windows command line is put together from separate arguments, for
// run_program and its tests.
#include <string>
#include <string_view>
#include <vector>

namespace brenk::platform::win32 {

// `arg` quoted so that CommandLineToArgvW and the C runtime's parser give it
// back unchanged: as it is when it has no space, tab, newline, vertical tab
// or double quote and is not empty; otherwise in double quotes, with each
// double quote and the backslashes before it (or before the closing quote)
// escaped by a backslash. Works on UTF-8 (only ASCII bytes matter).
std::string quote_argument(std::string_view arg);

// The arguments quoted and joined by single spaces.
std::string command_line(const std::vector<std::string>& argv);

}  // namespace brenk::platform::win32
