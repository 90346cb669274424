// Minimal entry point until the full command line lands: "--no-relay" serves.
#include "cli/run.h"

#include <cstdio>
#include <cstring>

#include "server/serve.h"

namespace brenk::cli {

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-relay") == 0) {
      server::serve();
      return 0;
    }
  }
  std::fputs("brenkd: only --no-relay is supported in this build\n", stderr);
  return 1;
}

}  // namespace brenk::cli
