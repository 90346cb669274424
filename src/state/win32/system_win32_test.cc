#include <windows.h>

#include "platform/os_error.h"
#include "state/system_test.h"

namespace brenk::state {

namespace fs = std::filesystem;

// A directory cannot be opened as a file at all.
std::string directory_read_text() { return platform::os_error_text(ERROR_ACCESS_DENIED); }

bool is_private_file(const fs::path& p) { return fs::is_regular_file(p); }

bool is_private_dir(const fs::path& p) { return fs::is_directory(p); }

bool make_endless_file(const fs::path&) { return false; }

}  // namespace brenk::state
