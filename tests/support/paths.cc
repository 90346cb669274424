#include "support/paths.h"

// The build gives this file, and only this file, the absolute paths.
#ifndef BRENKD_PATH
#error "BRENKD_PATH must name the brenkd under test"
#endif
#ifndef BRENK_SOURCE_DIR
#error "BRENK_SOURCE_DIR must name the source tree"
#endif

namespace brenk::testing {

const char* brenkd_path() { return BRENKD_PATH; }

const char* client_path() {
#ifdef BRENK_CLIENT_PATH
  return BRENK_CLIENT_PATH;
#else
  return "";
#endif
}

const char* source_dir() { return BRENK_SOURCE_DIR; }

}  // namespace brenk::testing
