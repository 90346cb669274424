/*
 * Builds the strings a Windows process is started with: the program's path, its command line and
 * its environment block. Variables travel as a list of name and value pairs:
 * parse_environment_block makes one, overlay merges another into it and sorts it, and
 * environment_block writes it out in the order given. find_program searches the PATH and PATHEXT
 * of the list it is handed, not those of this process. command_line takes the resolved path,
 * because its extension decides which arguments are accepted. Nothing is kept between calls.
 */
#include "platform/win32/pty_command_win32.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/program_win32.h"
#include "platform/win32/wide.h"

namespace brenk::platform::win32 {
namespace {

// Ordinal comparison without regard to case, the order Windows keeps
// environment blocks in.
int compare_names(std::wstring_view a, std::wstring_view b) {
  const int r = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                       static_cast<int>(b.size()), TRUE);
  // CompareStringOrdinal answers 1, 2 or 3 for less, equal or greater; taking off CSTR_EQUAL (2)
  // gives the usual -1, 0 or 1.
  return r - CSTR_EQUAL;
}

bool is_file(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// PATH's entries: ";"-separated, a double-quoted stretch may hold ";" (the
// quotes themselves are not part of the directory).
std::vector<std::wstring> split_path_list(std::wstring_view list) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool quoted = false;
  for (const wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last entry has no ";" after it. An empty list therefore gives one empty entry, which the
  // callers skip.
  out.push_back(std::move(cur));
  return out;
}

std::wstring lower_ascii(std::wstring s) {
  for (auto& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

// The colon counts as well, so "C:tool" is taken as a path and not searched for on PATH.
bool has_directory_part(std::string_view program) {
  return program.find_first_of("\\/:") != std::string_view::npos;
}

}  // namespace

EnvVars overlay(EnvVars base, const EnvVars& over) {
  for (const auto& [name, value] : over) {
    // A match keeps the spelling of the name in base: Path=A overlaid with PATH=B gives Path=B.
    // Names appended earlier in the loop are found too, so the last of several equal names in
    // `over` wins.
    auto it = std::find_if(base.begin(), base.end(),
                           [&](const auto& kv) { return compare_names(kv.first, name) == 0; });
    if (it != base.end())
      it->second = value;
    else
      base.emplace_back(name, value);
  }
  std::stable_sort(base.begin(), base.end(), [](const auto& a, const auto& b) {
    return compare_names(a.first, b.first) < 0;
  });
  return base;
}

std::optional<std::wstring> lookup(const EnvVars& vars, std::wstring_view name) {
  for (const auto& [n, v] : vars) {
    if (compare_names(n, name) == 0) return v;
  }
  return std::nullopt;
}

std::wstring environment_block(const EnvVars& vars) {
  std::wstring block;
  for (const auto& [name, value] : vars) {
    // The search for "=" starts at index 1, so names such as "=C:" pass. A later "=" would move
    // the point where the name ends when the block is read, and a NUL would cut the entry short;
    // such variables are left out without an error.
    if (name.empty() || name.find(L'=', 1) != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos || value.find(L'\0') != std::wstring::npos) {
      continue;
    }
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // An empty block still needs its two terminating NULs.
  if (block.empty()) block += L'\0';
  // Each entry ends in its own NUL and this one ends the block: A=1 alone becomes "A=1" and two
  // NULs.
  block += L'\0';
  return block;
}

EnvVars parse_environment_block(const wchar_t* block) {
  EnvVars out;
  if (block == nullptr) return out;
  // Steps over each entry and its NUL; the empty string after the last one ends the walk.
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    const std::wstring_view entry(p);
    // The "=C:=C:\dir" entries: their name begins with the "=".
    const size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    out.emplace_back(std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1)));
  }
  return out;
}

Result<std::wstring> find_program(std::string_view program, const EnvVars& env) {
  const std::wstring name = to_wide(program);
  if (program.empty()) return fail(windows_error_text(ERROR_FILE_NOT_FOUND));
  // A program given with a directory is taken exactly as written: no extension is tried and PATH
  // is not read.
  if (has_directory_part(program)) {
    if (is_file(name)) return name;
    return fail(windows_error_text(ERROR_FILE_NOT_FOUND));
  }
  // The empty extension comes first, so "tool.exe" is found as it stands, and a file named just
  // "tool" is preferred to "tool.exe" beside it.
  std::vector<std::wstring> exts{L""};
  const auto pathext = lookup(env, L"PATHEXT");
  for (auto& e : split_path_list(pathext ? *pathext : L".EXE")) {
    if (!e.empty()) exts.push_back(std::move(e));
  }
  const auto path = lookup(env, L"PATH");
  for (auto dir : split_path_list(path ? *path : L"")) {
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    // All extensions are tried in one directory before the next. With PATHEXT=.EXE;.CMD, t.cmd in
    // the first directory wins over t.exe in the second.
    for (const auto& e : exts) {
      std::wstring candidate = dir + name + e;
      if (is_file(candidate)) return candidate;
    }
  }
  return fail(windows_error_text(ERROR_FILE_NOT_FOUND));
}

Result<std::wstring> command_line(const std::wstring& program_path,
                                  const std::vector<std::string>& args) {
  const std::wstring lower = lower_ascii(program_path);
  // Batch files are run by cmd.exe, which reads the line again by its own rules, and there "%"
  // expands even inside double quotes. Quoting for the C runtime's parser does not cover that, so
  // the argument 50% is refused for a .cmd but accepted for an .exe.
  const bool batch = lower.ends_with(L".bat") || lower.ends_with(L".cmd");
  std::string line = quote_argument(from_wide(program_path));
  for (const auto& a : args) {
    if (batch && a.find_first_of("\"%!^&|<>()\r\n") != std::string::npos) {
      return fail("argument {} cannot be passed safely to a batch file", quote_argument(a));
    }
    line += ' ';
    line += quote_argument(a);
  }
  return to_wide(line);
}

}  // namespace brenk::platform::win32
