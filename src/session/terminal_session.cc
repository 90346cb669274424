#include "session/terminal_session.h"

#include <algorithm>
#include <thread>

#include "platform/process.h"
#include "util/log.h"
#include "wire/messages.h"

namespace brenk::session {
namespace {

int32_t announced_code(int code) { return code < 0 ? -1 : code; }

// A ring that grows gives up its old block. From this size the block is
// worth handing back to the system at once: otherwise a busy session leaves
// about as much again as its full ring in the allocator's free lists.
constexpr size_t kReturnedRingBlock = 128 * 1024;

}  // namespace

TerminalSession::ReturnMemoryOnRelease::~ReturnMemoryOnRelease() {
  // A ring may have held megabytes; without this the allocator keeps them
  // and the daemon's footprint never shrinks after sessions end.
  platform::release_free_memory();
}

TerminalSession::TerminalSession(SessionFacts facts, uint64_t ring_limit,
                                 std::unique_ptr<platform::PseudoTerminal> master,
                                 std::unique_ptr<platform::PtyWriter> input,
                                 std::unique_ptr<platform::ChildProcess> child)
    : facts_(std::move(facts)),
      uuid_text_(facts_.uuid.to_string()),
      master_(std::move(master)),
      input_(std::move(input)),
      child_(std::move(child)),
      ring_(ring_limit) {}

TerminalSession::~TerminalSession() = default;

void TerminalSession::resize(uint16_t cols, uint16_t rows) {
  std::lock_guard lock(master_mu_);
  if (auto st = master_->resize(cols, rows); !st) {
    log::daemon().debug("session {}: resize to {}x{}: {}", uuid_text_, cols, rows, st.error());
  }
}

Result<std::unique_ptr<platform::PtyReader>> TerminalSession::clone_reader() {
  std::lock_guard lock(master_mu_);
  return master_->clone_reader();
}

void TerminalSession::write_input(std::span<const uint8_t> bytes) {
  std::lock_guard lock(input_mu_);
  // Fails only once the program's side of the terminal has closed (the
  // program ended): there is no one left to read the keys.
  Status st = bytes.empty() ? ok() : input_->write_all(bytes);
  if (st) st = input_->flush();
  if (!st) log::daemon().debug("session {}: input not delivered: {}", uuid_text_, st.error());
}

std::optional<int32_t> TerminalSession::try_exit_code() {
  std::lock_guard lock(child_mu_);
  auto st = child_->try_wait();
  if (!st || !*st) return std::nullopt;
  return announced_code((*st)->code);
}

int32_t TerminalSession::exit_code_after_output() {
  // The output usually ends because the program did, a moment before it can
  // be reaped: the first polls come quickly, later ones settle at a pace that
  // costs nothing for a program that left its terminal and runs on.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard lock(child_mu_);
      auto st = child_->try_wait();
      if (!st) return 0;
      if (*st) return announced_code((**st).code);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

bool TerminalSession::wait_exit_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (try_exit_code()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(20)));
  }
}

void TerminalSession::hang_up() {
  {
    std::lock_guard lock(master_mu_);
    // Best effort: the foreground job may be gone or out of reach; the
    // session's own program is hung up next, and that is what is reported.
    (void)master_->hang_up_foreground();
  }
  std::lock_guard lock(child_mu_);
  if (auto st = child_->hang_up(); !st) {
    log::daemon().debug("session {}: hang-up refused: {}", uuid_text_, st.error());
  }
}

void TerminalSession::force_kill() {
  {
    std::lock_guard lock(master_mu_);
    (void)master_->kill_foreground();  // best effort, as in hang_up()
  }
  std::lock_guard lock(child_mu_);
  if (auto st = child_->kill(); !st) {
    log::daemon().debug("session {}: kill refused: {}", uuid_text_, st.error());
  }
}

void TerminalSession::append_output(std::span<const uint8_t> bytes) {
  std::lock_guard lock(ring_mu_);
  ring_.append(bytes);
}

OutputRing::Slice TerminalSession::read_since(int64_t since, uint64_t max_bytes) {
  std::lock_guard lock(ring_mu_);
  return ring_.read_since(since, max_bytes);
}

uint64_t TerminalSession::total_written() {
  std::lock_guard lock(ring_mu_);
  return ring_.total_written();
}

void TerminalSession::attach_sink(const wire::Sink& sink) {
  std::lock_guard lock(attach_mu_);
  for (const auto& a : attachments_) {
    if (a.id() == sink.id()) return;
  }
  attachments_.push_back(sink);
}

void TerminalSession::send_to_attachments(const wire::FramePtr& frame,
                                          std::vector<wire::Sink>& dropped,
                                          std::vector<wire::Sink>* unwoken) {
  auto keep = attachments_.begin();
  for (auto it = attachments_.begin(); it != attachments_.end(); ++it) {
    if (it->send(frame, unwoken == nullptr)) {
      if (unwoken && std::none_of(unwoken->begin(), unwoken->end(),
                                  [&](const wire::Sink& s) { return s.id() == it->id(); })) {
        unwoken->push_back(*it);
      }
      if (keep != it) *keep = std::move(*it);
      ++keep;
    } else {
      dropped.push_back(std::move(*it));
    }
  }
  attachments_.erase(keep, attachments_.end());
}

void TerminalSession::broadcast(const wire::FramePtr& frame) {
  // Sinks that refused the frame are destroyed after the lock is released: the
  // last copy of a sink closes its queue, which wakes that connection's writer.
  std::vector<wire::Sink> dropped;
  std::lock_guard lock(attach_mu_);
  send_to_attachments(frame, dropped);
}

void TerminalSession::publish_output(std::span<const uint8_t> bytes, const wire::FramePtr& frame,
                                     bool more_coming) {
  // Destroyed (or woken) after the lock is released: the last copy of a sink
  // closes its queue, which wakes that connection's writer.
  std::vector<wire::Sink> dropped;
  std::vector<wire::Sink> to_wake;
  bool gave_up_block = false;
  {
    std::lock_guard lock(attach_mu_);
    {
      std::lock_guard ring(ring_mu_);
      const size_t before = ring_.capacity();
      ring_.append(bytes);
      gave_up_block = ring_.capacity() != before && before >= kReturnedRingBlock;
    }
    const bool defer = more_coming && unwoken_frames_ + 1 < kMaxUnwokenFrames;
    send_to_attachments(frame, dropped, defer ? &unwoken_ : nullptr);
    if (defer) {
      ++unwoken_frames_;
    } else {
      to_wake.swap(unwoken_);
      unwoken_frames_ = 0;
    }
  }
  for (const auto& s : to_wake) s.wake();
  if (gave_up_block) platform::release_free_memory();
}

void TerminalSession::wake_attachments() {
  std::vector<wire::Sink> to_wake;
  {
    std::lock_guard lock(attach_mu_);
    to_wake.swap(unwoken_);
    unwoken_frames_ = 0;
  }
  for (const auto& s : to_wake) s.wake();
}

void TerminalSession::attach_atomically(
    const wire::Sink& sink, int64_t since, uint64_t max_bytes,
    const std::function<bool(OutputRing::Slice)>& queue_replies) {
  std::vector<wire::Sink> dropped;  // destroyed after the lock is released
  std::lock_guard lock(attach_mu_);
  OutputRing::Slice slice;
  {
    std::lock_guard ring(ring_mu_);
    slice = ring_.read_since(since, max_bytes);
  }
  bool attached = false;
  for (const auto& a : attachments_) attached = attached || a.id() == sink.id();
  if (!attached) attachments_.push_back(sink);
  if (queue_replies(std::move(slice))) return;
  auto it = std::stable_partition(attachments_.begin(), attachments_.end(),
                                  [&](const wire::Sink& s) { return s.id() != sink.id(); });
  for (auto d = it; d != attachments_.end(); ++d) dropped.push_back(std::move(*d));
  attachments_.erase(it, attachments_.end());
}

void TerminalSession::detach_sink(uint64_t sink_id) {
  std::vector<wire::Sink> dropped;
  std::lock_guard lock(attach_mu_);
  auto it = std::stable_partition(attachments_.begin(), attachments_.end(),
                                  [&](const wire::Sink& s) { return s.id() != sink_id; });
  for (auto d = it; d != attachments_.end(); ++d) dropped.push_back(std::move(*d));
  attachments_.erase(it, attachments_.end());
}

size_t TerminalSession::attachment_count() {
  std::lock_guard lock(attach_mu_);
  return attachments_.size();
}

std::optional<uint64_t> TerminalSession::writer() {
  std::lock_guard lock(writer_mu_);
  return writer_;
}

bool TerminalSession::is_writer(uint64_t sink_id) {
  std::lock_guard lock(writer_mu_);
  return writer_ == sink_id;
}

void TerminalSession::set_writer(uint64_t sink_id) {
  std::lock_guard lock(writer_mu_);
  writer_ = sink_id;
}

void TerminalSession::claim_writer_if_free(uint64_t sink_id) {
  {
    std::lock_guard lock(writer_mu_);
    if (writer_) return;
    writer_ = sink_id;
  }
  broadcast_writer_changed(sink_id);
}

void TerminalSession::take_writer(uint64_t sink_id) {
  {
    std::lock_guard lock(writer_mu_);
    if (writer_ == sink_id) return;
    writer_ = sink_id;
  }
  broadcast_writer_changed(sink_id);
}

void TerminalSession::release_writer(uint64_t sink_id) {
  {
    std::lock_guard lock(writer_mu_);
    if (writer_ != sink_id) return;
    writer_.reset();
  }
  broadcast_writer_changed(std::nullopt);
}

bool TerminalSession::alive() {
  std::lock_guard lock(alive_mu_);
  return alive_;
}

void TerminalSession::mark_dead() {
  std::lock_guard lock(alive_mu_);
  alive_ = false;
}

void TerminalSession::broadcast_writer_changed(std::optional<uint64_t> writer) {
  auto frame =
      wire::encode_json(wire::WriterChanged{.id = 0, .uuid = uuid_text_, .writer = writer});
  if (frame) broadcast(std::make_shared<const wire::Frame>(std::move(*frame)));
}

void TerminalSession::broadcast_exited(int32_t code) {
  wire::Exited msg;
  msg.uuid = uuid_text_;
  msg.code = code;
  auto frame = wire::encode_json(msg);
  if (frame) broadcast(std::make_shared<const wire::Frame>(std::move(*frame)));
}

}  // namespace brenk::session
