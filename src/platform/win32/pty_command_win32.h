#pragma once
// How a session's program is prepared for CreateProcessW: its environment
// block, where the program is found, and its command line. Apart from the
// console so that they can be tested on their own.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace brenk::platform::win32 {

// An environment as (name, value) pairs. Names compare without regard to
// case, as Windows treats them; a name that starts with "=" (the per-drive
// working directories "=C:") is kept as it is.
using EnvVars = std::vector<std::pair<std::wstring, std::wstring>>;

// Every variable of `over` laid over `base`: one with the name of an
// existing one replaces its value (the existing spelling of the name is
// kept), the others are added. The result is sorted as CreateProcessW
// expects: by name, case-insensitively, in code-unit order.
EnvVars overlay(EnvVars base, const EnvVars& over);

// The value of `name` in `vars`, compared without regard to case.
std::optional<std::wstring> lookup(const EnvVars& vars, std::wstring_view name);

// "NAME=value\0" for each, then one more "\0". Pairs whose name is empty or
// holds "=" after its first character, or whose text holds a NUL, cannot be
// written into a block and are left out.
std::wstring environment_block(const EnvVars& vars);

// The pairs of a block as GetEnvironmentStringsW gives it.
EnvVars parse_environment_block(const wchar_t* block);

// Where `program` is: a name with a directory part ("\", "/" or a drive) is
// used as given; a bare name is looked up in the directories of `env`'s PATH
// (";"-separated, double quotes around a part that holds ";"), first as
// named and then with each extension of its PATHEXT appended (".EXE" when
// PATHEXT is not set). Error: the system's text for a missing file.
Result<std::wstring> find_program(std::string_view program, const EnvVars& env);

// The command line for `program_path` and `args`, each quoted so that the
// program's C runtime (and CommandLineToArgvW) splits it back into exactly
// these words: a word with no space, tab, newline, vertical tab or double
// quote stays as it is; any other word goes in double quotes, where each
// double quote is escaped by a backslash and the backslashes before a double
// quote (or before the closing quote) are doubled. No text can end a word
// early or start another.
//
// A batch file (".bat", ".cmd") is run by cmd.exe, which reads its command
// line again by rules of its own ("&", "|", "%" and the others act inside
// quotes as well): arguments holding any of those characters are refused
// rather than passed, since no quoting makes them safe there.
Result<std::wstring> command_line(const std::wstring& program_path,
                                  const std::vector<std::string>& args);

}  // namespace brenk::platform::win32
