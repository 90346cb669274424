#pragma once

namespace brenk::client {

// The whole of `brenk`: parses the command line and runs one command.
// Exit status: 0 on success, 1 for a reported failure, 2 for a usage error;
// `new` and `attach` end with the session's exit code when it exits.
int run(int argc, char** argv);

}  // namespace brenk::client
