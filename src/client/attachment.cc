#include "client/attachment.h"

#include <fmt/format.h>

#include <algorithm>

namespace brenk::client {
namespace {

// Output held back while a replay is awaited is bounded: a daemon that never
// sends the replay it announced must not make the client grow without end.
constexpr size_t kMaxHeld = 16u << 20;

template <class M>
std::optional<M> decode(const wire::Frame& f) {
  auto m = wire::decode_json<M>(f.body);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// The output bytes of an Output or Replay frame when it belongs to `uuid`.
std::optional<std::span<const uint8_t>> session_bytes(const wire::Frame& f, const Uuid& uuid) {
  auto view = wire::decode_input(f.body);
  if (!view || !(view->uuid == uuid)) return std::nullopt;
  return view->data;
}

}  // namespace

int exit_status_for(int32_t code) { return code >= 0 && code <= 255 ? code : 255; }

Attachment::Attachment(Uuid uuid, AttachMode mode, DetachKey key, AttachIo& io)
    : uuid_(uuid), uuid_text_(uuid.to_string()), mode_(mode), key_(key), io_(io) {}

std::string Attachment::short_id() const { return uuid_text_.substr(0, 8); }

void Attachment::send_json_frame(const wire::Frame& frame) { io_.send(frame); }

void Attachment::begin_spawn(const wire::HelloOk& hello, wire::Spawn spawn) {
  epoch_ = hello.epoch;
  sink_id_ = hello.sinkId;
  spawn_id_ = next_id();
  spawn.id = spawn_id_;
  spawn.uuid = uuid_text_;
  // The spawning connection is attached and is the writer from the start;
  // the session's first byte is offset 0.
  ever_attached_ = true;
  writer_ = true;
  offset_ = 0;
  if (auto f = wire::encode_json(spawn)) send_json_frame(*f);
}

std::optional<AttachEnd> Attachment::begin_attach(const wire::HelloOk& hello, uint16_t cols,
                                                  uint16_t rows) {
  if (!epoch_.empty() && hello.epoch != epoch_) {
    return AttachEnd{AttachEnd::Why::Failed, 1,
                     fmt::format("the daemon restarted (new epoch {}); session {} is gone",
                                 hello.epoch, short_id())};
  }
  epoch_ = hello.epoch;
  sink_id_ = hello.sinkId;
  resuming_ = ever_attached_;
  writer_ = false;
  held_.clear();
  replay_due_ = false;

  wire::Attach attach;
  attach_id_ = next_id();
  attach.id = attach_id_;
  attach.op = "attach";
  attach.uuid = uuid_text_;
  attach.sinceOffset = static_cast<int64_t>(std::min<uint64_t>(offset_, INT64_MAX));
  attach.cols = cols;
  attach.rows = rows;
  if (auto f = wire::encode_json(attach)) send_json_frame(*f);
  if (mode_ == AttachMode::Writer) take_write_if_needed();
  return std::nullopt;
}

void Attachment::take_write_if_needed() {
  if (writer_ || mode_ == AttachMode::ReadOnly) return;
  wire::TakeWrite take;
  take.id = next_id();
  take.op = "takeWrite";
  take.uuid = uuid_text_;
  if (auto f = wire::encode_json(take)) send_json_frame(*f);
  // Requests are handled in order, so Input sent after this is accepted; a
  // WriterChanged naming someone else corrects it later.
  writer_ = true;
}

void Attachment::show_now(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  io_.show(bytes);
  offset_ += bytes.size();
}

void Attachment::flush_held() {
  std::vector<uint8_t> held;
  held.swap(held_);
  show_now(held);
}

std::optional<AttachEnd> Attachment::on_attached(const wire::Attached& a) {
  attach_id_ = 0;
  ever_attached_ = true;
  if (resuming_) {
    const uint64_t replayed = a.toOffset - std::min(a.toOffset, a.fromOffset);
    std::string line = fmt::format("[brenk: connection resumed; {} bytes replayed", replayed);
    if (a.droppedBytes > 0) line += fmt::format(", {} bytes lost", a.droppedBytes);
    if (a.reset) line += ", the session's output restarted";
    line += "]";
    io_.status(line);
  }
  // From here on the offset is the daemon's count.
  offset_ = a.fromOffset;
  replay_due_ = a.toOffset > a.fromOffset;
  if (!replay_due_) {
    offset_ = a.toOffset;
    flush_held();
  }
  return std::nullopt;
}

std::optional<AttachEnd> Attachment::on_error(const wire::Error& e) {
  if (e.id != 0 && e.id == spawn_id_) {
    return AttachEnd{AttachEnd::Why::Failed, 1,
                     fmt::format("error from daemon ({}): {}", e.code, e.msg)};
  }
  if (e.id != 0 && e.id == attach_id_) {
    attach_id_ = 0;
    if (e.code == "nosession" && resuming_) {
      return AttachEnd{AttachEnd::Why::Failed, 1,
                       fmt::format("session {} ended while the connection was down", short_id())};
    }
    if (e.code == "nosession") {
      return AttachEnd{AttachEnd::Why::Failed, 1,
                       fmt::format("session {} does not exist (any more)", short_id())};
    }
    return AttachEnd{AttachEnd::Why::Failed, 1,
                     fmt::format("error from daemon ({}): {}", e.code, e.msg)};
  }
  // Other failures (a TakeWrite racing the session's end) are followed by
  // the event that explains them.
  return std::nullopt;
}

std::optional<AttachEnd> Attachment::on_frame(const wire::Frame& frame) {
  switch (static_cast<wire::Tag>(frame.tag)) {
    case wire::Tag::Output: {
      auto bytes = session_bytes(frame, uuid_);
      if (!bytes) return std::nullopt;
      if (attach_id_ != 0 || replay_due_) {
        held_.insert(held_.end(), bytes->begin(), bytes->end());
        if (held_.size() > kMaxHeld) {
          replay_due_ = false;
          flush_held();
        }
      } else {
        show_now(*bytes);
      }
      return std::nullopt;
    }
    case wire::Tag::Replay: {
      auto bytes = session_bytes(frame, uuid_);
      if (!bytes) return std::nullopt;
      replay_due_ = false;
      show_now(*bytes);
      flush_held();
      return std::nullopt;
    }
    case wire::Tag::Attached: {
      auto a = decode<wire::Attached>(frame);
      if (!a || a->id == 0 || a->id != attach_id_) return std::nullopt;
      return on_attached(*a);
    }
    case wire::Tag::Exited: {
      auto e = decode<wire::Exited>(frame);
      if (!e || e->uuid != uuid_text_) return std::nullopt;
      flush_held();
      return AttachEnd{AttachEnd::Why::Exited, exit_status_for(e->code), {}};
    }
    case wire::Tag::WriterChanged: {
      auto w = decode<wire::WriterChanged>(frame);
      if (!w || w->uuid != uuid_text_) return std::nullopt;
      writer_ = w->writer && *w->writer == sink_id_;
      if (writer_ && mode_ == AttachMode::ReadOnly) {
        // Attaching hands a free input to the newcomer; a viewer gives it back.
        wire::ReleaseWrite release;
        release.id = next_id();
        release.op = "releaseWrite";
        release.uuid = uuid_text_;
        if (auto f = wire::encode_json(release)) send_json_frame(*f);
        writer_ = false;
      }
      return std::nullopt;
    }
    case wire::Tag::Ok: {
      auto ok = decode<wire::Ok>(frame);
      if (ok && detach_id_ != 0 && ok->id == detach_id_) return detach_now();
      return std::nullopt;
    }
    case wire::Tag::Error: {
      auto e = decode<wire::Error>(frame);
      if (!e) return std::nullopt;
      return on_error(*e);
    }
    default:
      return std::nullopt;  // Spawned and other replies need nothing
  }
}

void Attachment::on_keys(std::span<const uint8_t> keys) {
  if (detach_id_ != 0) return;
  std::span<const uint8_t> before = keys;
  bool detach = false;
  if (key_.byte) {
    auto it = std::find(keys.begin(), keys.end(), *key_.byte);
    if (it != keys.end()) {
      before = keys.first(static_cast<size_t>(it - keys.begin()));
      detach = true;
    }
  }
  if (!before.empty() && mode_ == AttachMode::Writer) {
    take_write_if_needed();
    send_json_frame(*wire::make_input_frame(uuid_, before));
  }
  if (detach) request_detach();
}

void Attachment::on_resize(uint16_t cols, uint16_t rows) {
  // A viewer does not change the size the writer works in.
  if (mode_ == AttachMode::ReadOnly) return;
  wire::Resize r;
  r.id = next_id();
  r.op = "resize";
  r.uuid = uuid_text_;
  r.cols = cols;
  r.rows = rows;
  if (auto f = wire::encode_json(r)) send_json_frame(*f);
}

void Attachment::request_detach() {
  if (detach_id_ != 0) return;
  wire::Detach d;
  detach_id_ = next_id();
  d.id = detach_id_;
  d.op = "detach";
  d.uuids = {uuid_text_};
  if (auto f = wire::encode_json(d)) send_json_frame(*f);
}

AttachEnd Attachment::detach_now() const {
  return AttachEnd{AttachEnd::Why::Detached, 0,
                   fmt::format("detached from session {}; `brenk attach {}` resumes it", short_id(),
                               short_id())};
}

void Attachment::connection_lost() {
  attach_id_ = 0;
  spawn_id_ = 0;
  replay_due_ = false;
  writer_ = false;
  // Held output was never shown, so the offset does not count it: the next
  // Attach replays it from the ring.
  held_.clear();
}

}  // namespace brenk::client
