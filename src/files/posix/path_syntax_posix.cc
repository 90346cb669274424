// Path syntax and the temporary directory on POSIX systems.
#include <cstdlib>

#include "files/path_text.h"
#include "files/transfer.h"

namespace brenk::files {

bool is_separator(char c) { return c == '/'; }

size_t root_length(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

char preferred_separator() { return '/'; }

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

}  // namespace brenk::files
