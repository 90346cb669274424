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
                                                  uint16_t rows, Clock::time_point now) {
  if (!epoch_.empty() && hello.epoch != epoch_) {
    return AttachEnd{AttachEnd::Why::Failed, 1,
                     fmt::format("the daemon restarted (new epoch {}); session {} is lost",
                                 hello.epoch, short_id())};
  }
  epoch_ = hello.epoch;
  sink_id_ = hello.sinkId;
  resuming_ = ever_attached_;
  resyncing_ = false;
  writer_ = false;
  held_.clear();
  replay_due_ = false;
  skip_ = 0;
  cols_ = cols;
  rows_ = rows;
  last_heard_ = now;
  probe_gap_ = kFirstProbe;
  send_attach();
  if (mode_ == AttachMode::Writer) take_write_if_needed();
  return std::nullopt;
}

void Attachment::send_attach() {
  wire::Attach attach;
  attach_id_ = next_id();
  attach.id = attach_id_;
  attach.op = "attach";
  attach.uuid = uuid_text_;
  attach.sinceOffset = static_cast<int64_t>(std::min<uint64_t>(offset_, INT64_MAX));
  attach.cols = cols_;
  attach.rows = rows_;
  if (auto f = wire::encode_json(attach)) send_json_frame(*f);
}

std::optional<AttachEnd> Attachment::tick(Clock::time_point now) {
  if (unseen_end_) {
    if (now < *unseen_end_) return std::nullopt;
    return AttachEnd{AttachEnd::Why::Failed, 1,
                     fmt::format("session {} ended while this terminal was behind; its exit code "
                                 "was not received",
                                 short_id())};
  }
  if (detach_id_ != 0 || spawn_id_ != 0 || resync_detach_id_ != 0) return std::nullopt;
  if (probe_id_ != 0) {
    if (now - probe_sent_ < kProbePatience) return std::nullopt;
    probe_id_ = 0;  // its answer was lost; look again
  }
  if (now < last_heard_ + probe_gap_) return std::nullopt;
  wire::OpOnly list{next_id(), "listSessions"};
  auto f = wire::encode_json(wire::Tag::ListSessions, list);
  if (!f) return std::nullopt;
  probe_id_ = list.id;
  probe_sent_ = now;
  output_since_probe_ = false;
  send_json_frame(*f);
  return std::nullopt;
}

Attachment::Clock::time_point Attachment::next_tick() const {
  if (unseen_end_) return *unseen_end_;
  if (probe_id_ != 0) return probe_sent_ + kProbePatience;
  return last_heard_ + probe_gap_;
}

std::optional<AttachEnd> Attachment::on_session_list(const wire::SessionList& list,
                                                     Clock::time_point now) {
  probe_id_ = 0;
  // Output that came after the look was asked for: the daemon still sends.
  if (output_since_probe_) return std::nullopt;
  const wire::SessionInfo* mine = nullptr;
  for (const auto& s : list.sessions) {
    if (s.uuid == uuid_text_) mine = &s;
  }
  if (mine == nullptr) {
    // Ended, or being ended: its Exited comes if this client still gets
    // the session's events.
    unseen_end_ = now + kEndGrace;
    return std::nullopt;
  }
  // Replies come in order: an Attached or Replay that has not come before
  // this answer was lost, as was output the session wrote before it.
  const bool behind = attach_id_ != 0 || replay_due_ || mine->totalWritten > offset_;
  if (behind) {
    resync();
  } else {
    probe_gap_ = std::min<Clock::duration>(probe_gap_ * 2, kLongestProbe);
  }
  return std::nullopt;
}

void Attachment::resync() {
  const bool had_input = writer_ && mode_ == AttachMode::Writer;
  resync_detach_id_ = send_detach();
  // Output held for a lost replay is in the ring: the new replay brings it.
  held_.clear();
  replay_due_ = false;
  skip_ = 0;
  resyncing_ = true;
  resuming_ = false;
  send_attach();
  // The Detach gave up the input; take it back before any key is sent.
  writer_ = false;
  if (had_input) take_write_if_needed();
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
  // The replay starts at fromOffset: what is before it and not shown was
  // lost from the ring; what of it was already shown (output the old
  // attachment delivered) is skipped.
  skip_ = 0;
  if (a.reset || a.fromOffset >= offset_) {
    offset_ = a.fromOffset;
  } else {
    skip_ = offset_ - a.fromOffset;
  }
  const uint64_t replayed = a.toOffset > offset_ ? a.toOffset - offset_ : 0;
  if (resuming_) {
    std::string line = fmt::format("[brenk: connection resumed; {} bytes replayed", replayed);
    if (a.droppedBytes > 0) line += fmt::format(", {} bytes lost", a.droppedBytes);
    if (a.reset) line += ", the session's output restarted";
    line += "]";
    io_.status(line);
  } else if (resyncing_ && a.droppedBytes > 0) {
    io_.status(fmt::format("[brenk: this terminal fell behind; {} bytes of output were lost]",
                           a.droppedBytes));
  }
  replay_due_ = a.toOffset > a.fromOffset;
  if (!replay_due_) {
    if (a.reset || a.toOffset > offset_) offset_ = a.toOffset;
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

std::optional<AttachEnd> Attachment::on_frame(const wire::Frame& frame, Clock::time_point now) {
  last_heard_ = now;
  switch (static_cast<wire::Tag>(frame.tag)) {
    case wire::Tag::Output: {
      auto bytes = session_bytes(frame, uuid_);
      if (!bytes) return std::nullopt;
      output_since_probe_ = true;
      probe_gap_ = kFirstProbe;
      if (resync_detach_id_ != 0) {
        // Still the old attachment: these bytes follow what was shown.
        show_now(*bytes);
      } else if (attach_id_ != 0 || replay_due_) {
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
      output_since_probe_ = true;
      probe_gap_ = kFirstProbe;
      replay_due_ = false;
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(skip_, bytes->size()));
      skip_ = 0;
      const auto fresh = bytes->subspan(skip);
      if (!fresh.empty()) {
        io_.show_replay(fresh);
        offset_ += fresh.size();
      }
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
      return AttachEnd{AttachEnd::Why::Exited, exit_status_for(e->code),
                       fmt::format("session {} ended, exit code {}", short_id(), e->code), e->code};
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
    case wire::Tag::Spawned: {
      auto sp = decode<wire::Spawned>(frame);
      if (sp && sp->id == spawn_id_) spawn_id_ = 0;
      return std::nullopt;
    }
    case wire::Tag::SessionList: {
      auto list = decode<wire::SessionList>(frame);
      if (!list || probe_id_ == 0 || list->id != probe_id_) return std::nullopt;
      return on_session_list(*list, now);
    }
    case wire::Tag::Ok: {
      auto ok = decode<wire::Ok>(frame);
      if (!ok) return std::nullopt;
      if (detach_id_ != 0 && ok->id == detach_id_) return detach_now();
      if (resync_detach_id_ != 0 && ok->id == resync_detach_id_) resync_detach_id_ = 0;
      return std::nullopt;
    }
    case wire::Tag::Error: {
      auto e = decode<wire::Error>(frame);
      if (!e) return std::nullopt;
      if (e->id != 0 && e->id == probe_id_) probe_id_ = 0;
      if (e->id != 0 && e->id == attach_id_ && resyncing_ && e->code == "nosession") {
        // Gone since it was listed: wait for its Exited as above.
        attach_id_ = 0;
        unseen_end_ = now + kEndGrace;
        return std::nullopt;
      }
      return on_error(*e);
    }
    default:
      return std::nullopt;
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

void Attachment::send_input(std::span<const uint8_t> bytes) {
  if (mode_ != AttachMode::Writer || detach_id_ != 0) return;
  take_write_if_needed();
  if (auto f = wire::make_input_frame(uuid_, bytes)) send_json_frame(*f);
}

void Attachment::on_resize(uint16_t cols, uint16_t rows) {
  cols_ = cols;
  rows_ = rows;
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

uint32_t Attachment::send_detach() {
  wire::Detach d;
  d.id = next_id();
  d.op = "detach";
  d.uuids = {uuid_text_};
  if (auto f = wire::encode_json(d)) send_json_frame(*f);
  return d.id;
}

void Attachment::request_detach() {
  if (detach_id_ != 0) return;
  detach_id_ = send_detach();
}

AttachEnd Attachment::detach_now() const {
  return AttachEnd{AttachEnd::Why::Detached, 0,
                   fmt::format("detached from session {}; `brenk attach {}` resumes it", short_id(),
                               short_id())};
}

void Attachment::connection_lost() {
  unseen_end_.reset();
  attach_id_ = 0;
  spawn_id_ = 0;
  probe_id_ = 0;
  resync_detach_id_ = 0;
  replay_due_ = false;
  skip_ = 0;
  writer_ = false;
  // Held output was never shown, so the offset does not count it: the next
  // Attach replays it from the ring.
  held_.clear();
}

}  // namespace brenk::client
