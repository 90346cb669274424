/*
 * Moves files in fixed-size chunks over one connection and draws the progress bar while they go.
 * Both directions keep a queue of requests in flight, match each reply with the front of that
 * queue and send another chunk as each is answered, so the bytes confirmed so far stay one
 * unbroken prefix of the file. The data gathers under a part name, which takes the final name only
 * after the queue has run empty. Error frames from the daemon go through next_reply, which ends
 * the transfer when one concerns a queued request.
 */
#include "client/transfer.h"

#include <fmt/format.h>

#include <deque>
#include <vector>

#include "client/format.h"
#include "client/local_file.h"
#include "client/remote_path.h"
#include "client/terminal.h"
#include "wire/raw.h"

namespace brenk::client {
namespace {

using Clock = std::chrono::steady_clock;
// The shortest gap between two drawings made by update(); start() and finish() draw regardless of
// it.
constexpr auto kRedraw = std::chrono::milliseconds(100);

// One request in flight.
struct Pending {
  uint32_t id;
  // For a pull, where the chunk starts; for a push, where it ends, so that an acknowledgement
  // gives the new total directly.
  uint64_t offset;
};

// Reads the next frame and, when it is an Error answering one of `pending`,
// turns it into a failure about `subject`.
Result<wire::Frame> next_reply(Connection& conn, const std::deque<Pending>& pending,
                               std::string_view subject) {
  // Errors that cannot be decoded, or that answer an id not in the queue, are skipped and reading
  // goes on. An error with id 0 names no request and counts against whichever are pending.
  for (;;) {
    auto f = conn.read();
    if (!f) return fail(std::move(f.error()));
    if (f->tag != static_cast<uint8_t>(wire::Tag::Error)) return f;
    auto e = wire::decode_json<wire::Error>(f->body);
    if (!e) continue;
    for (const auto& p : pending) {
      if (p.id == e->id || e->id == 0) return fail(daemon_error_text(*e, subject));
    }
  }
}

}  // namespace

Progress::Progress(std::string name, bool enabled) : name_(std::move(name)), enabled_(enabled) {}

void Progress::start(std::optional<uint64_t> total, uint64_t already) {
  total_ = total;
  // Kept apart from the running count so that bytes from an earlier attempt do not inflate the
  // rate.
  base_ = already;
  reached_ = already;
  started_ = Clock::now();
  if (enabled_) draw(already);
}

void Progress::update(uint64_t done) {
  reached_ = done;
  if (!enabled_) return;
  const auto now = Clock::now();
  if (drawn_ && now - last_draw_ < kRedraw) return;
  draw(done);
}

void Progress::finish(uint64_t done) {
  if (!enabled_) return;
  draw(done);
  // Progress is decoration on standard error; the transfer's result does not
  // depend on it.
  (void)write_stderr("\n");
}

void Progress::abandon() {
  if (drawn_) (void)write_stderr("\n");  // decoration, as in finish()
  // Cleared so that a second call adds no further line break.
  drawn_ = false;
}

void Progress::draw(uint64_t done) {
  const auto now = Clock::now();
  const double secs = std::chrono::duration<double>(now - started_).count();
  // With 1,000,000 bytes already present and 3,000,000 reached after 2 seconds, the rate is
  // 1,000,000 bytes a second. In the first 0.05 seconds it stays 0, as the division would give
  // wild figures.
  const double rate = secs > 0.05 && done > base_ ? static_cast<double>(done - base_) / secs : 0.0;
  const int width = terminal_size().value_or(TermSize{}).cols;
  std::string line = progress_line(name_, done, total_, rate, width);
  // A line that fills the row could wrap, and the next "\r" would then return only to the start of
  // the last row. At width 80 the line is cut to 79 bytes.
  if (static_cast<int>(line.size()) >= width)
    line.resize(static_cast<size_t>(std::max(1, width - 1)));
  // "\r" back to the start, the line, and "erase to the end of the line".
  (void)write_stderr(fmt::format("\r{}\x1b[K", line));  // decoration, as in finish()
  last_draw_ = now;
  drawn_ = true;
}

Result<TransferResult> pull_file(Connection& conn, const std::string& remote,
                                 const std::filesystem::path& local, bool resume,
                                 Progress& progress) {
  wire::StatPath stat;
  stat.path = remote;
  auto st = conn.call<wire::PathStat>(stat, remote);
  if (!st) return fail(std::move(st.error()));
  if (st->entry.isDir) return fail("{} is a directory", remote);
  // Used for the bar and to judge an old part file; the end of the transfer is decided by the
  // replies, not by this size.
  const uint64_t expected = st->entry.size;

  const std::filesystem::path part = part_name(local.string());
  uint64_t start = 0;
  if (resume) {
    auto have = regular_file_size(part);
    if (!have) return fail(std::move(have.error()));
    // A part longer than the file cannot be a prefix of it: start over.
    if (*have && **have <= expected) start = **have;
  }
  auto file = LocalFile::open_part(part, start > 0);
  if (!file) return fail(std::move(file.error()));
  if (start > 0) {
    if (auto t = file->truncate(start); !t) return fail("{}: {}", part.string(), t.error());
  }
  progress.start(expected, start);

  std::deque<Pending> pending;
  uint64_t next = start;  // offset of the next request
  uint64_t done = start;  // bytes written, all of them a prefix of the file
  bool at_end = false;
  auto request = [&]() -> Status {
    wire::PullFile req;
    req.id = conn.next_id();
    req.path = remote;
    req.offset = next;
    req.len = static_cast<uint32_t>(wire::kMaxChunk);
    pending.push_back({req.id, next});
    // Advances by a full chunk without regard to the file's size, so requests may lie wholly past
    // the end.
    next += wire::kMaxChunk;
    return conn.send(req);
  };
  for (size_t i = 0; i < kTransferWindow; ++i) {
    if (auto s = request(); !s) return fail(std::move(s.error()));
  }
  while (!pending.empty()) {
    auto f = next_reply(conn, pending, remote);
    if (!f) return fail(std::move(f.error()));
    if (f->tag != static_cast<uint8_t>(wire::Tag::FileChunk)) continue;
    auto chunk = wire::decode_file_chunk(f->body);
    if (!chunk || chunk->id != pending.front().id) continue;
    const Pending p = pending.front();
    pending.pop_front();
    // The queue is still drained after the end, so that no late reply is left on the connection
    // for its next user.
    if (at_end) continue;  // requests sent past the end come back empty
    // Holds while each earlier chunk was exactly kMaxChunk long; a longer one would carry done
    // past the next offset.
    if (p.offset != done) return fail("the daemon answered out of order");
    if (auto w = file->write_at(p.offset, chunk->data); !w) {
      return fail("{}: {}", part.string(), w.error());
    }
    done += chunk->data.size();
    progress.update(done);
    // A short chunk ends the file even without the eof flag. A file of one and a half chunks ends
    // at its second reply.
    if (chunk->eof || chunk->data.size() < wire::kMaxChunk) {
      at_end = true;
      continue;
    }
    if (auto s = request(); !s) return fail(std::move(s.error()));
  }
  if (auto s = file->sync(); !s) return fail("{}: {}", part.string(), s.error());
  if (auto r = rename_file(part, local); !r) return fail(std::move(r.error()));
  progress.finish(done);
  return TransferResult{done, start};
}

Result<TransferResult> push_file(Connection& conn, const std::filesystem::path& local,
                                 const std::string& remote, bool resume, Progress& progress) {
  auto file = LocalFile::open_read(local);
  if (!file) return fail(std::move(file.error()));
  auto size = file->size();
  if (!size) return fail("{}: {}", local.string(), size.error());
  // Fixed for the whole transfer: bytes appended to the file later are not sent.
  const uint64_t total = *size;

  const std::string part = part_name(remote);
  uint64_t start = 0;
  if (resume) {
    wire::StatPath stat;
    stat.path = part;
    // A part that is missing (or unreadable) simply means starting at 0.
    if (auto st = conn.call<wire::PathStat>(stat); st && !st->entry.isDir) {
      if (st->entry.size <= total) start = st->entry.size;
    }
  }
  progress.start(total, start);

  std::deque<Pending> pending;
  uint64_t next = start;
  uint64_t acked = start;
  bool sent_all = false;
  std::vector<uint8_t> buf(wire::kMaxChunk);
  auto send_chunk = [&]() -> Status {
    // Never underflows, since start is at most total and next grows by no more than what is left.
    // Two and a half chunks go out as two full ones and a half.
    const uint64_t want = std::min<uint64_t>(wire::kMaxChunk, total - next);
    auto n = file->read_at(next, std::span<uint8_t>(buf.data(), static_cast<size_t>(want)));
    if (!n) return fail("{}: {}", local.string(), n.error());
    if (*n < want) return fail("{}: the file shrank while it was sent", local.string());
    const uint32_t id = conn.next_id();
    auto frame =
        wire::make_push_file_frame(id, next, part, std::span<const uint8_t>(buf.data(), *n));
    pending.push_back({id, next + *n});
    next += *n;
    // An empty file sets this on its first, zero-length chunk.
    if (next >= total) sent_all = true;
    return conn.send(*frame);
  };
  // A chunk at offset 0 also creates (or empties) the part file, so even an
  // empty file is sent once; a resumed transfer that is complete sends none.
  if (start == 0 || start < total) {
    if (auto s = send_chunk(); !s) return fail(std::move(s.error()));
  } else {
    sent_all = true;
  }
  while (!sent_all && pending.size() < kTransferWindow) {
    if (auto s = send_chunk(); !s) return fail(std::move(s.error()));
  }
  while (!pending.empty()) {
    auto f = next_reply(conn, pending, part);
    if (!f) return fail(std::move(f.error()));
    if (f->tag != static_cast<uint8_t>(wire::Tag::PushAck)) continue;
    auto ack = wire::decode_json<wire::PushAck>(f->body);
    if (!ack || ack->id != pending.front().id) continue;
    acked = pending.front().offset;
    pending.pop_front();
    progress.update(acked);
    // One acknowledgement frees one place in the window, so one chunk follows it.
    if (!sent_all) {
      if (auto s = send_chunk(); !s) return fail(std::move(s.error()));
    }
  }

  // Reached only with the queue empty, so the daemon has acknowledged every chunk before the part
  // is renamed. A resumed part that was already complete comes straight here.
  wire::MovePath move;
  move.src = part;
  move.dst = remote;
  const std::string moving = fmt::format("moving {} to {}", part, remote);
  if (auto m = conn.call<wire::PathMoved>(move, moving); !m) return fail(std::move(m.error()));
  progress.finish(acked);
  return TransferResult{total, start};
}

}  // namespace brenk::client
