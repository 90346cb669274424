#pragma once
// The process's standard input, output and error, for the command line's
// prompts and answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::platform {

enum class StdStream : uint8_t { In, Out, Err };

// True when the stream is a terminal (a console on Windows).
bool is_terminal(StdStream s);

enum class StdWrite {
  Written,  // every byte was written
  NotOpen,  // the process has no such stream at all
  Failed,   // the stream is there but the write failed
};

// Writes all of `text` to standard output or error, retrying partial and
// interrupted writes. Bytes written earlier through stdio are flushed first,
// so lines keep their order. Thread-safe (a text may interleave with another
// thread's).
StdWrite write_standard(StdStream s, std::string_view text);

// One byte from standard input, read without buffering so nothing after it
// is taken from a shared input; nullopt at its end. Error: the system's text.
Result<std::optional<char>> read_stdin_byte();

// One line from standard input through stdio (the newline included when
// there was one); nullopt at its end with nothing read. The buffers the line
// passed through are wiped, since a line may hold a secret. Error: the
// system's text.
Result<std::optional<std::string>> read_stdin_line();

}  // namespace brenk::platform
