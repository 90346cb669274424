#include "session/pump.h"

#include <array>

#include "session/registry.h"
#include "session/session_dir.h"
#include "session/terminal_session.h"
#include "session/thread.h"
#include "util/log.h"
#include "wire/raw.h"

namespace brenk::session {
namespace {

constexpr size_t kReadBytes = 4096;
// A read shorter than this took all there was (an echoed key, a prompt):
// nothing is asked about more output behind it, which keeps a keystroke's
// echo to one read and one write.
constexpr size_t kLongRead = kReadBytes / 2;
// The pump's stack: its frames are small (the read buffer is the largest),
// and a thread per session should not each reserve the default 8 MiB, whose
// page tables alone cost a page per thread. Room is left for the
// sanitizers' larger frames.
constexpr size_t kPumpStackBytes = 256 * 1024;

void pump(SessionTable& table, const std::shared_ptr<TerminalSession>& session,
          platform::PtyReader& reader) {
  std::array<uint8_t, kReadBytes> buf;
  for (;;) {
    auto n = reader.read(buf);
    if (!n || *n == 0) break;
    std::span<const uint8_t> piece(buf.data(), *n);
    // One frame per read, encoded once and shared by every attachment. While
    // more output is already waiting, the writers are woken once per burst.
    const bool more_coming = *n >= kLongRead && reader.more_ready();
    session->publish_output(
        piece, wire::make_output_frame(wire::Tag::Output, session->uuid(), piece), more_coming);
  }
  session->wake_attachments();
  finish_session(table, session, session->exit_code_after_output());
}

}  // namespace

void start_output_pump(std::shared_ptr<SessionTable> table,
                       std::shared_ptr<TerminalSession> session) {
  auto reader = session->clone_reader();
  if (!reader) {
    log::daemon().debug("session {}: output cannot be read: {}", session->uuid_text(),
                        reader.error());
    finish_session(*table, session, -1);
    return;
  }
  start_detached(
      nullptr,
      [table = std::move(table), session = std::move(session),
       reader = std::shared_ptr<platform::PtyReader>(std::move(*reader))] {
        pump(*table, session, *reader);
      },
      kPumpStackBytes);
}

void finish_session(SessionTable& table, const std::shared_ptr<TerminalSession>& session,
                    int32_t code) {
  session->mark_dead();
  if (session->claim_exit_announcement()) session->broadcast_exited(code);
  table.remove_if_same(session->uuid(), session.get());
  remove_session_dir(session->uuid_text());
  log::daemon().debug("session {} ended with code {}", session->uuid_text(), code);
}

}  // namespace brenk::session
