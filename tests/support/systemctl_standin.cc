/*
 * Writes a shell script that plays systemctl. Each call is logged before anything else, so refused
 * calls are recorded too; then marker files beside the script decide whether it fails, and only
 * after that is `show` answered.
 */
#include "support/systemctl_standin.h"

#include <fstream>

namespace brenk::testing {

void write_systemctl_standin(const std::filesystem::path& bin_dir,
                             const std::filesystem::path& log) {
  namespace fs = std::filesystem;
  fs::create_directories(bin_dir);
  const fs::path script = bin_dir / "systemctl";
  std::ofstream out(script, std::ios::trunc);
  // The loop `for unit; do :; done` leaves the last argument in $unit, so options between `show`
  // and the unit's name make no difference.
  out << "#!/bin/sh\n"
      << "bin='" << bin_dir.string() << "'\n"
      << "printf '%s\\n' \"$*\" >> '" << log.string() << "'\n"
      << "if [ -e \"$bin/no-manager\" ]; then\n"
      << "  echo 'Failed to connect to bus: No medium found' >&2; exit 1\n"
      << "fi\n"
      << "[ \"$1\" = --user ] && shift\n"
      << "verb=$1\n"
      << "if [ -e \"$bin/fail-$verb\" ]; then\n"
      << "  echo \"Failed to $verb: stand-in refused\" >&2; exit 1\n"
      << "fi\n"
      << "if [ \"$verb\" = show ]; then\n"
      << "  for unit; do :; done\n"
      << "  case $unit in\n"
      << "    brenkd.socket) sub=listening ;;\n"
      << "    brenkd.service) sub=running ;;\n"
      << "    *) echo Version=252; exit 0 ;;\n"
      << "  esac\n"
      << "  file=\"$HOME/.config/systemd/user/$unit\"\n"
      << "  if [ -e \"$file\" ]; then\n"
      << "    printf 'LoadState=loaded\\nUnitFileState=enabled\\nActiveState=active\\n'\n"
      << "    printf 'SubState=%s\\nFragmentPath=%s\\n' \"$sub\" \"$file\"\n"
      << "  else\n"
      << "    printf 'LoadState=not-found\\nUnitFileState=\\nActiveState=inactive\\n'\n"
      << "    printf 'SubState=dead\\nFragmentPath=\\n'\n"
      << "  fi\n"
      << "fi\n"
      << "exit 0\n";
  // Closed first so that the whole text is written out, and because Linux refuses to execute a
  // file that is still open for writing.
  out.close();
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace brenk::testing
