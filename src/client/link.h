#pragma once
// The client's end of the daemon's socket, and starting a daemon when none
// answers. Implemented in posix/link_posix.cc and win32/link_win32.cc.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/handle.h"
#include "platform/stream.h"
#include "util/result.h"

namespace brenk::client {

// A connected stream to the daemon that can also be waited on and cut.
class Link : public platform::Stream {
 public:
  // True when data (or the end of the stream) can be read within `timeout`.
  virtual bool wait_readable(std::chrono::milliseconds timeout) = 0;
  // Cuts the connection both ways; later reads see the end of the stream.
  virtual void shutdown() = 0;
  // What the event waiter (terminal.h) watches for the link's data.
  virtual platform::OsHandle event_handle() const = 0;
};

struct ConnectFailure {
  // True when no daemon listens there: the socket file is missing or nobody
  // accepts on it (a daemon that died). Starting one may help.
  bool nobody_listening = false;
  std::string text;  // the system's error text
};

Expected<std::unique_ptr<Link>, ConnectFailure> connect_link(
    const std::filesystem::path& socket);

// brenkd in the directory of this executable, else the first brenkd on
// PATH. Error: "cannot find brenkd next to brenk ({dir}) or on PATH".
Result<std::filesystem::path> find_brenkd();

// Starts `brenkd [--socket SOCKET] --no-relay` in the background, in a
// session of its own, with standard input and output on /dev/null and the
// working directory "/", then waits (at most `timeout`) until `socket`
// accepts a connection, which is returned. When it does not, the error says
// so and carries what the daemon wrote to standard error.
// The command line start_daemon runs: `brenkd [--socket SOCKET] --no-relay`.
std::vector<std::string> daemon_command(const std::filesystem::path& brenkd,
                                        const std::filesystem::path& socket, bool pass_socket);

// What start_daemon fails with when the started daemon does not answer:
// "started {brenkd} but no daemon answers on {socket} ({connect_error})",
// and "; brenkd said: {daemon_err}" when the daemon wrote anything to
// standard error (its trailing line ends and spaces dropped).
std::string start_failure_text(const std::filesystem::path& brenkd,
                               const std::filesystem::path& socket,
                               std::string_view connect_error, std::string daemon_err);

Result<std::unique_ptr<Link>> start_daemon(const std::filesystem::path& brenkd,
                                           const std::filesystem::path& socket, bool pass_socket,
                                           std::chrono::milliseconds timeout);

}  // namespace brenk::client
