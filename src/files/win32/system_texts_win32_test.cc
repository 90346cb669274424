// Windows words its messages in the user's language, so the expected texts
// are the system's own for the codes it must answer with.
#include <windows.h>

#include "files/system_texts_test.h"
#include "platform/os_error.h"

namespace brenk::files {

const SystemTexts& system_texts() {
  using platform::os_error_text;
  static const SystemTexts texts{
      .missing = os_error_text(ERROR_FILE_NOT_FOUND),
      .missing_parent = os_error_text(ERROR_PATH_NOT_FOUND),
      .bad_position = os_error_text(ERROR_INVALID_PARAMETER),
      .exists = os_error_text(ERROR_ALREADY_EXISTS),
      // The file's name is found taken on the way up.
      .below_file = os_error_text(ERROR_ALREADY_EXISTS),
      .empty_path = os_error_text(ERROR_PATH_NOT_FOUND),
      // A directory cannot be opened as a file at all.
      .pull_directory = "cannot open file: " + os_error_text(ERROR_ACCESS_DENIED),
      .push_directory = "cannot open file: " + os_error_text(ERROR_ACCESS_DENIED),
      .preview_directory = "cannot read file: " + os_error_text(ERROR_ACCESS_DENIED),
  };
  return texts;
}

}  // namespace brenk::files
