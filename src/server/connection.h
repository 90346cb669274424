#pragma once
// Serving one accepted client for its whole life: identity and outbound
// queue, the Hello handshake, the request loop, and the clean-up.
#include <memory>
#include <string_view>

#include "platform/stream.h"
#include "server/daemon_state.h"

namespace brenk::server {

// Sent as daemonVersion in HelloOk.
inline constexpr std::string_view kDaemonVersion = "0.1.14";

// Runs on the connection's own thread and returns when the connection is over:
// the client closed it, a frame failed to read (no reply is sent for that),
// the handshake failed (after its Error reply has been written) or was not
// complete by state.hello_deadline after the call, or Shutdown asked to stop.
// While the connection's unsent replies exceed wire::kQueueBytes, its next
// request is not read until the client has taken enough of them. Before
// returning it detaches the connection from every session, drops its sink and
// waits until the writer thread has written every queued frame; the stream is
// closed when `stream` is destroyed.
// Never throws: a failure inside a handler ends only this connection.
void serve_connection(std::unique_ptr<platform::Stream> stream, DaemonState& state);

}  // namespace brenk::server
