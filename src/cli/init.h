#pragma once
#include "cli/args.h"

namespace brenk::cli {

// `brenkd --init`: asks before overwriting an existing brenkd.json (unless
// forced), applies the relay options, makes sure the node has its key
// (migrating a legacy nodeKey), rewrites brenkd.json, prints the summary and
// runs the account step. Returns the exit status: 0 also for a declined
// overwrite, 1 after "brenkd --init: {error}".
int run_init(const InitArgs& args);

}  // namespace brenk::cli
