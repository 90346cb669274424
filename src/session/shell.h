#pragma once
// Choosing what a new session runs, with which arguments and where.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::session {

// Where resolve_shell looks, in order of preference.
struct ShellCandidates {
  std::optional<std::string> brenk_shell;  // BRENK_SHELL
  std::optional<std::string> shell;        // SHELL
  std::optional<std::string> login_shell;  // the user's account entry
};

// The first candidate that is set, not empty and names an existing file that
// is not a directory; otherwise "/bin/sh". The text is used unchanged.
std::string resolve_shell(const ShellCandidates& candidates);
// The same, with the candidates read from the environment and the account.
std::string resolve_shell();

// Where resolve_shell looks on Windows, in order of preference.
struct WindowsShellCandidates {
  std::optional<std::string> brenk_shell;    // BRENK_SHELL
  std::optional<std::string> path;           // PATH, searched for pwsh.exe
  std::optional<std::string> program_files;  // ProgramFiles: PowerShell\7\pwsh.exe
  std::optional<std::string> system_root;    // SystemRoot: Windows PowerShell
  std::optional<std::string> comspec;        // COMSPEC, used without a test
};

// BRENK_SHELL when it names an existing file that is not a directory; else
// the first directory of PATH (";"-separated, a double-quoted part may hold
// ";") that holds pwsh.exe; else PowerShell 7 under ProgramFiles; else
// Windows PowerShell under SystemRoot; else COMSPEC when it is not empty;
// else "cmd.exe".
std::string resolve_windows_shell(const WindowsShellCandidates& candidates);

// Whether the program gets the login-shell arguments: false for the Windows
// shells cmd, pwsh and powershell (with or without ".exe", any ASCII case),
// true for everything else and for a path without a file name.
bool takes_posix_flags(std::string_view program);

// The working directory for a requested one: "~" and "~/rest" are taken from
// `home`; a candidate that is an existing directory is the answer; anything
// else (absent, blank, missing, not a directory) answers `home`. A "~" form
// without a home answers nothing.
std::optional<std::string> resolve_cwd(const std::optional<std::string>& requested,
                                       const std::optional<std::string>& home);
// The same with `home` the profile directory (platform::profile_dir).
std::optional<std::string> resolve_cwd(const std::optional<std::string>& requested);

// Where a session's program starts. Linux: resolve_cwd's answer when it is a
// directory. Windows: resolve_cwd with `home` taken from HOME when that
// answer is a directory, else USERPROFILE when it names one. Nothing (the
// daemon's own working directory) otherwise.
std::optional<std::string> session_working_dir(const std::optional<std::string>& requested);

// 2 MiB for kinds that contain "ai", 512 KiB for the others.
uint64_t default_ring_bytes(std::string_view kind);

// The arguments after the program and whether a command went with them.
struct ShellArgs {
  std::vector<std::string> args;
  bool exec_in_args = false;
};

// Non-posix programs get no arguments. A posix program gets "-ilc" and the
// command when exec_cmd ends in a line end and something remains once the
// trailing CR/LF are removed; otherwise "-il" (the command, if any, is then
// typed into the terminal as sent).
ShellArgs shell_args(bool posix, const std::optional<std::string>& exec_cmd);

// Unicode white space removed from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace brenk::session
