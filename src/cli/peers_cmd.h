#pragma once
#include <string>

#include "cli/args.h"

namespace brenk::cli {

// `brenkd peers`: lists peers.json as a table (standard output, with a notice
// on standard error) or as JSON, or removes entries named by full id or
// unique prefix, saving once after all prefixes. Returns the exit status;
// failures are printed as "brenkd peers: {}".
int peers_command(const PeersArgs& args);

// The id as listed: at least 20 bytes long gives the first 8 characters,
// "..." and the last 8; shorter ids stay whole.
std::string list_short_id(const std::string& id);

}  // namespace brenk::cli
