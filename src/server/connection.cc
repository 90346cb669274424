#include "server/connection.h"

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "platform/process.h"
#include "platform/thread.h"
#include "server/dispatch.h"
#include "system/snapshot.h"
#include "util/log.h"
#include "wire/buffered_reader.h"
#include "wire/messages.h"
#include "wire/send.h"
#include "wire/writer.h"

namespace brenk::server {
namespace {

constexpr uint32_t kProto = 1;

// Hello -> HelloOk. Every refusal is answered and ends the connection; a read
// error ends it silently.
bool handshake(platform::Stream& stream, const wire::Sink& sink, DaemonState& state) {
  auto frame = wire::read_frame(stream);
  if (!frame) {
    log::daemon().debug("connection {}: handshake read: {}", sink.id(), frame.error());
    return false;
  }
  if (frame->tag != static_cast<uint8_t>(wire::Tag::Hello)) {
    wire::send_error(sink, 0, "protocol", "expected Hello");
    return false;
  }
  auto hello = wire::decode_json<wire::Hello>(frame->body);
  if (!hello) {
    wire::send_error(sink, 0, "protocol", "bad Hello");
    return false;
  }
  if (hello->proto != kProto) {
    wire::send_error(sink, hello->id, "proto", "proto mismatch");
    return false;
  }
  wire::HelloOk ok;
  ok.id = hello->id;
  ok.proto = kProto;
  ok.daemonPid = platform::current_pid();
  ok.sessionCount = state.sessions.size();
  ok.epoch = sink.epoch();
  ok.sinkId = sink.id();
  ok.daemonVersion = std::string(kDaemonVersion);
  ok.system = system::system_snapshot();
  wire::send_json(sink, ok);
  return true;
}

void request_loop(platform::Stream& socket, std::chrono::steady_clock::time_point hello_by,
                  wire::OutboundQueue& queue, const wire::Sink& sink, DaemonState& state) {
  wire::BufferedReader stream(socket);
  stream.set_read_deadline(hello_by);
  if (!handshake(stream, sink, state)) return;
  stream.set_read_deadline(std::nullopt);
  for (;;) {
    // Replies the client leaves unread stall its own requests, not the
    // daemon's memory: no request is read while its queue is over budget.
    // No other lock is held meanwhile; the writer lets this go as the client
    // reads, or at once when a write fails because the client has gone.
    queue.wait_for_room();
    auto frame = wire::read_frame(stream);
    if (!frame) {
      log::daemon().debug("connection {}: read: {}", sink.id(), frame.error());
      return;
    }
    if (handler_for(frame->tag)(*frame, sink, state) == Flow::Stop) return;
  }
}

}  // namespace

void serve_connection(std::unique_ptr<platform::Stream> stream, DaemonState& state) {
  const auto hello_by = std::chrono::steady_clock::now() + state.hello_deadline;
  const uint64_t sink_id = wire::next_sink_id();
  auto queue = std::make_shared<wire::OutboundQueue>();
  // A frame put while nothing waits to be written (a keystroke's echo, a
  // reply) goes out from the thread that puts it. The stream outlives every
  // such write: the writer is waited for below only once every sink is gone.
  queue->allow_direct_writes(*stream);
  std::optional<wire::Sink> sink(std::in_place, queue, state.epoch, sink_id);
  log::daemon().debug("connection {} accepted", sink_id);

  // The writer keeps the connection thread's name ("brenk-pipe-conn"). It
  // is waited for through `writer_ended` rather than joined: the daemon may
  // end (Shutdown) while this thread still waits for its sinks to go, and a
  // writer that has finished must not be left behind as an unjoined thread.
  std::promise<void> writer_done;
  std::future<void> writer_ended = writer_done.get_future();
  auto writer = platform::start_thread(
      nullptr,
      [queue, s = stream.get(), done = std::move(writer_done)]() mutable {
        wire::run_writer(*queue, *s);
        done.set_value();  // the last touch of the stream
      },
      platform::ThreadEnd::Detached);
  if (!writer) {
    // Without a writer nothing could be answered: the connection is closed.
    log::daemon().error("connection {}: writer thread: {}", sink_id, writer.error());
    return;
  }

  try {
    request_loop(*stream, hello_by, *queue, *sink, state);
  } catch (const std::exception& e) {
    log::daemon().error("connection {}: {}", sink_id, e.what());
  } catch (...) {
    log::daemon().error("connection {}: unknown failure", sink_id);
  }

  // Clean-up. Frames queued so far (a handshake's Error, say) are still
  // written: the writer ends only once the queue is empty and no sender is
  // left.
  try {
    state.sessions.detach_everywhere(sink_id);
  } catch (...) {
    log::daemon().error("connection {}: detach failed", sink_id);
  }
  sink.reset();
  writer_ended.wait();
  log::daemon().debug("connection {} closed", sink_id);
}

}  // namespace brenk::server
