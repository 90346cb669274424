// Terminal-session requests: decode the message, call the session module,
// answer through the sink.
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "server/daemon_state.h"
#include "server/handler.h"
#include "session/control.h"
#include "session/registry.h"
#include "session/terminal_session.h"
#include "session/thread.h"
#include "session/usage.h"
#include "wire/messages.h"
#include "wire/send.h"

namespace brenk::server {
namespace {

using namespace std::chrono_literals;

// The id is 0 because the message did not decode, so there is no request id to echo.
void send_bad(const wire::Sink& sink, std::string_view name) {
  wire::send_error(sink, 0, "protocol", "bad " + std::string(name));
}

void send_ok(const wire::Sink& sink, uint32_t id) { wire::send_json(sink, wire::Ok{id, true}); }

session::SessionTable& sessions(DaemonState& state) { return state.sessions.table(); }

// A request that names one session by its `uuid` text: the decoded message and
// the parsed UUID. When either fails, the error is answered here ("bad <Name>"
// with id 0, or "bad uuid" with the request's id) and nullopt returned.
template <typename Msg>
struct Addressed {
  // Keeps the UUID text as the client sent it, which the Spawned and Attached replies echo.
  Msg msg;
  Uuid uuid;
};

template <typename Msg>
std::optional<Addressed<Msg>> decode_addressed(const wire::Frame& frame, const wire::Sink& sink) {
  auto msg = wire::decode_json<Msg>(frame.body);
  if (!msg) {
    send_bad(sink, Msg::kName);
    return std::nullopt;
  }
  auto uuid = Uuid::parse(msg->uuid);
  if (!uuid) {
    wire::send_error(sink, msg->id, "protocol", "bad uuid");
    return std::nullopt;
  }
  // The UUID has to be parsed before this move, since parsing reads the text inside the message.
  return Addressed<Msg>{std::move(*msg), *uuid};
}

// The live session, or nullptr after answering "nosession" "unknown uuid".
std::shared_ptr<session::TerminalSession> find_or_answer(DaemonState& state, const wire::Sink& sink,
                                                         uint32_t id, const Uuid& uuid) {
  // The returned shared_ptr keeps the session object alive for the handler, even if a concurrent
  // kill-all takes it out of the table meanwhile.
  auto session = sessions(state).find(uuid);
  if (!session) wire::send_error(sink, id, "nosession", "unknown uuid");
  return session;
}

}  // namespace

// Answers Spawned or an "io" error. Either way the result is Flow::Continue: a failed spawn costs
// the client its request, not its connection.
Flow handle_spawn(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto req = decode_addressed<wire::Spawn>(frame, sink);
  if (!req) return Flow::Continue;
  const wire::Spawn& msg = req->msg;
  // The initialiser is positional, so its order must follow the members of SpawnRequest;
  // neighbours such as cols and rows could be swapped without the names here revealing it.
  session::SpawnRequest spawn{req->uuid,     msg.uuid,    msg.kind,  msg.cwd,
                              msg.cols,      msg.rows,    msg.shell, msg.execCmd,
                              msg.ringBytes, msg.brenkId, msg.wingId};
  auto outcome = sessions(state).spawn(spawn, sink);
  if (!outcome) {
    wire::send_error(sink, msg.id, "io", outcome.error());
    return Flow::Continue;
  }
  wire::send_json(sink, wire::Spawned{msg.id, msg.uuid, outcome->shell_pid, outcome->reused});
  return Flow::Continue;
}

// Resizes first, then replays, then claims the writer role. For example, with sinceOffset 100 and
// a ring slice covering 300 to 500, Attached carries from 300, to 500 and 200 dropped bytes. With
// sinceOffset 600 and a slice ending at 500 it carries reset instead, and a dropped count of 0.
Flow handle_attach(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto req = decode_addressed<wire::Attach>(frame, sink);
  if (!req) return Flow::Continue;
  const wire::Attach& msg = req->msg;
  auto session = find_or_answer(state, sink, msg.id, req->uuid);
  if (!session) return Flow::Continue;
  session->resize(msg.cols, msg.rows);
  // Attached is sent from inside the callback because the window is known only once the ring has
  // been read, and it must be queued ahead of the Replay frame.
  session::attach_with_replay(
      *session, sink, req->uuid, msg.sinceOffset, [&](const session::AttachWindow& w) {
        wire::send_json(sink, wire::Attached{msg.id, msg.uuid, session->facts().shell_pid, w.from,
                                             w.to, sink.epoch(), w.reset, w.dropped_bytes});
      });
  // After Attached and Replay: the writer and attachment locks are never
  // held together, so the WriterChanged of a claim follows them.
  session->claim_writer_if_free(sink.id());
  return Flow::Continue;
}

// Input is never answered: a body that does not decode, an unknown session and a sink that is not
// the writer all drop the bytes silently.
Flow handle_input(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto input = wire::decode_input(frame.body);
  if (!input) return Flow::Continue;
  auto session = sessions(state).find(input->uuid);
  if (!session || !session->is_writer(sink.id())) return Flow::Continue;
  session->write_input(input->data);
  return Flow::Continue;
}

// Only a message that does not decode gets an error. A bad or unknown UUID still gets Ok, so a
// resize that crosses with the end of its session is harmless to the client. The writer role is
// not asked for, unlike for input.
Flow handle_resize(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto msg = wire::decode_json<wire::Resize>(frame.body);
  if (!msg) {
    send_bad(sink, wire::Resize::kName);
    return Flow::Continue;
  }
  if (auto uuid = Uuid::parse(msg->uuid)) {
    if (auto session = sessions(state).find(*uuid)) session->resize(msg->cols, msg->rows);
  }
  send_ok(sink, msg->id);
  return Flow::Continue;
}

Flow handle_detach(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto msg = wire::decode_json<wire::Detach>(frame.body);
  if (!msg) {
    // Even an undecodable Detach is answered with Ok, under id 0 as its own id is unknown.
    send_ok(sink, 0);
    return Flow::Continue;
  }
  // Bad or unknown UUIDs are skipped so the rest of the list is still handled; one Ok covers the
  // whole list, an empty one included.
  for (const auto& text : msg->uuids) {
    auto uuid = Uuid::parse(text);
    if (!uuid) continue;
    auto session = sessions(state).find(*uuid);
    if (!session) continue;
    session->detach_sink(sink.id());
    // Detaching a sink leaves its writer role in place, so the role is released separately;
    // otherwise it would stay with a client that no longer views the session.
    session->release_writer(sink.id());
  }
  send_ok(sink, msg->id);
  return Flow::Continue;
}

Flow handle_kill(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto msg = wire::decode_json<wire::Kill>(frame.body);
  if (!msg) {
    send_bad(sink, wire::Kill::kName);
    return Flow::Continue;
  }
  if (auto uuid = Uuid::parse(msg->uuid)) {
    // The waiter thread takes over this reference, which keeps the session alive after the handler
    // returns. The Ok below therefore means that the kill has begun, not that the program has
    // ended.
    if (auto session = sessions(state).find(*uuid)) session::start_kill_waiter(std::move(session));
  }
  send_ok(sink, msg->id);
  return Flow::Continue;
}

// Unlike a single kill, this runs on the calling thread and can hold it for about 1.5 s (1000 ms
// hang-up grace plus 500 ms kill grace). Ok is sent only after that.
Flow handle_kill_all(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  uint32_t id = wire::op_only_id(frame);
  session::kill_all(sessions(state));
  send_ok(sink, id);
  return Flow::Continue;
}

Flow handle_list_sessions(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  uint32_t id = wire::op_only_id(frame);
  auto records = sessions(state).list();
  std::vector<uint32_t> pids;
  for (const auto& r : records) {
    if (r.shell_pid) pids.push_back(*r.shell_pid);
  }
  // One sample covers the pids of all listed sessions; those without a shell pid are left out.
  auto usage = session::process_usage().sample(pids);

  wire::SessionList reply;
  reply.id = id;
  reply.sessions.reserve(records.size());
  for (auto& r : records) {
    wire::SessionInfo info;
    info.uuid = std::move(r.uuid);
    info.shellPid = r.shell_pid;
    info.kind = std::move(r.kind);
    info.cwd = std::move(r.cwd);
    info.execCmd = std::move(r.exec_cmd);
    info.alive = r.alive;
    info.totalWritten = r.total_written;
    info.spawnedAt = r.spawned_at;
    info.brenkId = std::move(r.brenk_id);
    info.wingId = std::move(r.wing_id);
    if (r.shell_pid) {
      // A pid may be missing from the sample, for instance when its process has ended since the
      // list was taken; cpu and memoryBytes then keep their defaults.
      if (auto it = usage.find(*r.shell_pid); it != usage.end()) {
        // JSON has no form for NaN or infinity, so such a cpu value is left out while the memory
        // figure is still reported.
        if (std::isfinite(it->second.cpu)) info.cpu = it->second.cpu;
        info.memoryBytes = it->second.memory_bytes;
      }
    }
    reply.sessions.push_back(std::move(info));
  }
  wire::send_json(sink, reply);
  return Flow::Continue;
}

Flow handle_shutdown(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  // Answered before the kill, which may take over a second.
  send_ok(sink, wire::op_only_id(frame));
  // Exactly as if KillAll {"id":0,"op":"killAll"} had arrived here: it
  // answers a second Ok, with id 0.
  auto kill_all = wire::encode_json(wire::Tag::KillAll, wire::OpOnly{0, "killAll"});
  if (kill_all) {
    handle_kill_all(*kill_all, sink, state);
  } else {
    session::kill_all(sessions(state));
    send_ok(sink, 0);
  }
  state.shutdown.set();
  // The flag alone does not end the process promptly: the accept loop looks at it only between
  // clients and the idle monitor only at its next 30 s tick. The delay runs on its own thread so
  // that this handler can return Flow::Stop at once.
  session::start_detached(nullptr, [] {
    std::this_thread::sleep_for(150ms);
    platform::exit_process(0);
  });
  return Flow::Stop;
}

Flow handle_take_write(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto req = decode_addressed<wire::TakeWrite>(frame, sink);
  if (!req) return Flow::Continue;
  auto session = find_or_answer(state, sink, req->msg.id, req->uuid);
  if (!session) return Flow::Continue;
  session->take_writer(sink.id());
  send_ok(sink, req->msg.id);
  return Flow::Continue;
}

Flow handle_release_write(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  auto req = decode_addressed<wire::ReleaseWrite>(frame, sink);
  if (!req) return Flow::Continue;
  // A session that is gone has no role to give up, so this is answered Ok, where taking the role
  // answers "nosession".
  if (auto session = sessions(state).find(req->uuid)) session->release_writer(sink.id());
  send_ok(sink, req->msg.id);
  return Flow::Continue;
}

}  // namespace brenk::server
