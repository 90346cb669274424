/*
 * Supplies the Linux error wording that the module's shared tests compare replies with, including
 * whole messages where the failing step matters: pulling from a directory fails at the read,
 * pushing into one at the open.
 */
#include "files/system_texts_test.h"

namespace brenk::files {

const SystemTexts& system_texts() {
  static const SystemTexts texts{
      .missing = "No such file or directory (os error 2)",
      .missing_parent = "No such file or directory (os error 2)",
      .bad_position = "Invalid argument (os error 22)",
      .exists = "File exists (os error 17)",
      .below_file = "Not a directory (os error 20)",
      .empty_path = "No such file or directory (os error 2)",
      .pull_directory = "cannot read file: Is a directory (os error 21)",
      .push_directory = "cannot open file: Is a directory (os error 21)",
      .preview_directory = "cannot read file: Is a directory (os error 21)",
  };
  return texts;
}

}  // namespace brenk::files
