#pragma once
// The daemon's three log targets. They discard everything until the command
// line installs logging (-v / -vv); only then do sinks and levels get set.
#include <spdlog/logger.h>

namespace brenk::log {

spdlog::logger& main();     // target "brenkd": start-up and commands
spdlog::logger& daemon();   // target "brenk_daemon": connections, sessions, files
spdlog::logger& account();  // target "brenkd::account": the account service client

}  // namespace brenk::log
