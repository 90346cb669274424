#pragma once

namespace brenk::cli {

// The whole program: parses the command line, runs exactly one command and
// returns the process exit status.
int run(int argc, char** argv);

}  // namespace brenk::cli
