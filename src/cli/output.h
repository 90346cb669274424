#pragma once
// The user-facing lines of the command line. Everything goes to standard
// error except the version line, the peer table and its JSON.
#include <string_view>

namespace brenk::cli {

// Writes all of `text` to standard error / standard output. A stream that is
// not open at all discards the text; any other write failure ends the
// process with status 1, since the user would otherwise miss the outcome.
void write_err(std::string_view text);
void write_out(std::string_view text);

}  // namespace brenk::cli
