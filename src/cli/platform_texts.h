#pragma once
// The answers that depend on what this build of brenkd can do on its
// platform, in one table. The Windows build has neither the service manager
// commands nor a terminal listing there, and keeps its fixed answers; the
// Linux build manages a systemd user service and lists terminals, and says
// plainly what it does not include (the peer-to-peer overlay and a release
// channel).
#include <string_view>

namespace brenk::cli {

struct PlatformTexts {
  // Each a whole line, newline included.
  std::string_view pair;
  std::string_view update;
  std::string_view serve_needs_overlay;  // serving without --no-relay
  // Lines of the usage text between the command lines and "--version";
  // empty where the usage has none.
  std::string_view usage_extra;
  // Whether "-h" and "--help" print the usage on standard output (exit 0).
  bool help_option;
#ifdef _WIN32
  std::string_view service;
  std::string_view terms;
  std::string_view init_service;
#endif
};

inline constexpr PlatformTexts kPlatformTexts = {
#ifdef _WIN32
    .pair = "brenkd pair: pairing is only supported on Unix\n",
    .update = "brenkd update: self-update is only supported on macOS and Linux\n",
    .serve_needs_overlay =
        "brenkd: the peer-to-peer overlay is only supported on Unix; run `brenkd --no-relay` for "
        "a local-only daemon\n",
    .usage_extra = "",
    .help_option = false,
    .service = "brenkd service: only supported on macOS and Linux\n",
    .terms = "brenkd terms: listing is only supported on Unix\n",
    .init_service = "brenkd --init: service install is only supported on macOS and Linux.\n",
#else
    .pair =
        "brenkd pair: this build has no peer-to-peer overlay; use `brenkd peers` to manage the "
        "allowlist\n",
    .update =
        "brenkd update: this build has no release channel; update brenkd the way it was "
        "installed (its package, or a new build)\n",
    .serve_needs_overlay =
        "brenkd: this build has no peer-to-peer overlay, so it cannot use a relay; run `brenkd "
        "--no-relay` for a local-only daemon\n",
    .usage_extra =
        "  brenkd login | logout [-v|-vv]\n"
        "  brenkd --help | -h\n",
    .help_option = true,
#endif
};

}  // namespace brenk::cli
