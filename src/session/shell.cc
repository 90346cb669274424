/*
 * Settles which shell a new session runs, its arguments, its working directory and its default
 * ring size. The decisions are made by functions that take their candidates as parameters; thin
 * overloads fill those in from the environment, the account or the profile directory. No state is
 * kept between calls. Paths are judged by the file system at the time of the call, so one that
 * passed may be gone when it is used.
 */
#include "session/shell.h"

#include <cstdlib>
#include <filesystem>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/profile_dir.h"

namespace brenk::session {
namespace {

std::optional<std::string> env(const char* name) { return platform::get_env(name); }

// Both follow a final symbolic link, and anything that cannot be looked at
// counts as absent.
bool is_file_not_dir(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(platform::path_from_utf8(path), ec);
  // Both tests use the one status fetched above, so they cannot disagree about a file that changes
  // meanwhile. Anything that exists and is not a directory passes; execute permission is not
  // looked at.
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool is_dir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::path_from_utf8(path), ec);
}

// Decodes the UTF-8 character starting at s[i]; 0xFFFD and length 1 when the
// bytes are not valid UTF-8.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  // The lead byte gives the number of continuation bytes. A stray continuation byte (0x80 to 0xBF)
  // or a byte from 0xF8 up gives -1.
  int extra = c >= 0xF8 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. For E3
  // 80 80 this starts with 3, then the loop makes 0xC0 and 0x3000, the ideographic space.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Set only after every continuation byte has passed, so a failed decode leaves the length at 1.
  len = static_cast<size_t>(extra) + 1;
  return cp;
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  // 0xFFFD is not in the set, so bytes that cannot be decoded stop the trimming and stay in the
  // text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Trims forwards, then backwards. The result is a view into the caller's text, so it must not
// outlive that text; blank input gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 0;
    char32_t c = decode_at(text, begin, len);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    size_t len = 0;
    char32_t c = decode_at(text, start, len);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80, the
    // step back lands on the space with length 1; without this test the stray byte would be cut
    // off along with it.
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string resolve_shell(const ShellCandidates& c) {
  for (const auto* cand : {&c.brenk_shell, &c.shell, &c.login_shell}) {
    if (*cand && !(*cand)->empty() && is_file_not_dir(**cand)) return **cand;
  }
  // The fallback is not checked for existence.
  return "/bin/sh";
}

std::string resolve_windows_shell(const WindowsShellCandidates& c) {
  namespace fs = std::filesystem;
  auto join = [](const std::string& base, std::initializer_list<const char*> parts) {
    fs::path p = platform::path_from_utf8(base);
    for (const char* part : parts) p /= part;
    return platform::utf8_path(p);
  };
  if (c.brenk_shell && !c.brenk_shell->empty() && is_file_not_dir(*c.brenk_shell)) {
    return *c.brenk_shell;
  }
  if (c.path) {
    std::string dir;
    bool quoted = false;
    // One pass over the text; the character after the last one ends the
    // last directory.
    for (size_t i = 0; i <= c.path->size(); ++i) {
      const char ch = i < c.path->size() ? (*c.path)[i] : ';';
      // Quotes only switch the mode and never enter the directory name: "C:\a;b";D:\c gives C:\a;b
      // and D:\c.
      if (ch == '"') {
        quoted = !quoted;
      } else if (ch == ';' && (!quoted || i == c.path->size())) {
        // The end of the text closes the last directory even when a quote was left open. Empty
        // entries, as in ";;", are skipped, because joining one would give a bare pwsh.exe, looked
        // up in the current directory.
        if (!dir.empty()) {
          std::string candidate = join(dir, {"pwsh.exe"});
          if (is_file_not_dir(candidate)) return candidate;
        }
        dir.clear();
      } else {
        dir.push_back(ch);
      }
    }
  }
  if (c.program_files) {
    std::string candidate = join(*c.program_files, {"PowerShell", "7", "pwsh.exe"});
    if (is_file_not_dir(candidate)) return candidate;
  }
  if (c.system_root) {
    std::string candidate =
        join(*c.system_root, {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"});
    if (is_file_not_dir(candidate)) return candidate;
  }
  if (c.comspec && !c.comspec->empty()) return *c.comspec;
  return "cmd.exe";
}

std::string resolve_shell() {
#ifdef _WIN32
  return resolve_windows_shell(WindowsShellCandidates{env("BRENK_SHELL"), env("PATH"),
                                                      env("ProgramFiles"), env("SystemRoot"),
                                                      env("COMSPEC")});
#else
  return resolve_shell(ShellCandidates{env("BRENK_SHELL"), env("SHELL"), platform::login_shell()});
#endif
}

bool takes_posix_flags(std::string_view program) {
  // The file name as a path library sees it: the last component, ignoring
  // empty and "." components; ".." or nothing means there is none.
  std::string_view last;
  size_t i = 0;
#ifdef _WIN32
  // "C:pwsh.exe" names pwsh.exe in drive C's working directory.
  if (program.size() >= 2 && program[1] == ':') i = 2;
  constexpr const char* kSeparators = "/\\";
#else
  constexpr const char* kSeparators = "/";
#endif
  // The bound includes size(), so a trailing separator gives one last empty component, which is
  // ignored: "/usr/bin/fish/" still ends with last = "fish".
  while (i <= program.size()) {
    size_t j = program.find_first_of(kSeparators, i);
    if (j == std::string_view::npos) j = program.size();
    std::string_view comp = program.substr(i, j - i);
    if (!comp.empty() && comp != ".") last = comp;
    i = j + 1;
  }
  if (last.empty() || last == "..") return true;
  std::string lower(last);
  // Folds ASCII letters only, independent of the locale.
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const char* win : {"cmd", "cmd.exe", "pwsh", "pwsh.exe", "powershell", "powershell.exe"}) {
    if (lower == win) return false;
  }
  return true;
}

std::optional<std::string> resolve_cwd(const std::optional<std::string>& requested,
                                       const std::optional<std::string>& home) {
  if (requested) {
    std::string_view t = trim_unicode_space(*requested);
    if (!t.empty()) {
      std::string candidate;
      if (t == "~") {
        if (!home) return std::nullopt;
        candidate = *home;
      } else if (t.substr(0, 2) == "~/") {
        if (!home) return std::nullopt;
        // The "~/" is cut off before joining, so with home /home/u the text "~/src" gives
        // /home/u/src.
        candidate = platform::utf8_path(platform::path_from_utf8(*home) /
                                        platform::path_from_utf8(std::string(t.substr(2))));
      } else {
        // Other "~" forms, such as "~name", are not expanded. A relative path is tested against
        // this process's working directory.
        candidate = std::string(t);
      }
      if (is_dir(candidate)) return candidate;
    }
  }
  // Home is returned without a directory test, so a caller that needs an existing directory has to
  // check it.
  return home;
}

std::optional<std::string> resolve_cwd(const std::optional<std::string>& requested) {
  std::optional<std::string> home;
  // When the profile directory cannot be found, home stays empty and the "~" forms answer nothing.
  if (auto dir = platform::profile_dir()) home = platform::utf8_path(*dir);
  return resolve_cwd(requested, home);
}

std::optional<std::string> session_working_dir(const std::optional<std::string>& requested) {
#ifdef _WIN32
  if (auto cwd = resolve_cwd(requested, env("HOME")); cwd && is_dir(*cwd)) return cwd;
  if (auto profile = env("USERPROFILE"); profile && !profile->empty() && is_dir(*profile)) {
    return profile;
  }
#else
  // The second is_dir covers the case where resolve_cwd fell back to an untested home.
  if (auto cwd = resolve_cwd(requested); cwd && is_dir(*cwd)) return cwd;
#endif
  return std::nullopt;
}

uint64_t default_ring_bytes(std::string_view kind) {
  // Matches the lower-case letters anywhere in the kind: "ai-term" gets the larger ring, "AI-term"
  // does not.
  return kind.find("ai") != std::string_view::npos ? 2097152 : 524288;
}

ShellArgs shell_args(bool posix, const std::optional<std::string>& exec_cmd) {
  ShellArgs out;
  if (!posix) return out;
  // The trailing line end decides: "make\n" becomes -ilc with "make", while "make" without one
  // gives plain -il.
  if (exec_cmd && !exec_cmd->empty() && (exec_cmd->back() == '\r' || exec_cmd->back() == '\n')) {
    std::string_view cmd(*exec_cmd);
    while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == '\n')) cmd.remove_suffix(1);
    // A command of line ends only leaves nothing to run and falls through to -il. Inner line ends
    // survive, so "a\nb\n" is passed as the single argument "a\nb".
    if (!cmd.empty()) {
      out.args = {"-ilc", std::string(cmd)};
      // Tells the caller that the command already went with the arguments; typing it into the
      // terminal as well would run it twice.
      out.exec_in_args = true;
      return out;
    }
  }
  out.args = {"-il"};
  return out;
}

}  // namespace brenk::session
