#pragma once
// One function per command of `brenk`; each returns the exit status and
// prints its own messages ("brenk {command}: {error}" on standard error).
#include "client/args.h"
#include "client/connection.h"

namespace brenk::client {

// session_commands.cc
int cmd_new(const Invocation& inv, const Endpoint& ep);
int cmd_attach(const Invocation& inv, const Endpoint& ep);
int cmd_ls(const Invocation& inv, const Endpoint& ep);
int cmd_kill(const Invocation& inv, const Endpoint& ep);
int cmd_shutdown(const Invocation& inv, const Endpoint& ep);
int cmd_info(const Invocation& inv, const Endpoint& ep);

// file_commands.cc
int cmd_pull(const Invocation& inv, const Endpoint& ep);
int cmd_push(const Invocation& inv, const Endpoint& ep);
int cmd_ls_dir(const Invocation& inv, const Endpoint& ep);
int cmd_stat(const Invocation& inv, const Endpoint& ep);
int cmd_cat(const Invocation& inv, const Endpoint& ep);

// Prints "brenk {command}: {message}" on standard error and returns 1.
int report(CommandId command, std::string_view message);

// Writes a command's result to standard output and returns 0; a result that
// could not be written (a full disk, a closed pipe) is reported and returns 1,
// so a script never takes missing output for success.
int print_result(CommandId command, std::string_view text);

// The JSON text of a reply body, indented, keys in the daemon's order; `key`
// picks one member of the body.
std::string pretty_json(std::span<const uint8_t> body, std::string_view key = {});

}  // namespace brenk::client
