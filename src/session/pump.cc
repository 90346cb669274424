#include "session/pump.h"

#include <memory>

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
// echo to one wait, one read and one write.
constexpr size_t kLongRead = kReadBytes / 2;
// The pump's stack: its frames are small (the read buffer is not on it),
// and a thread per session should not each reserve the default 8 MiB, whose
// page tables alone cost a page per thread. Room is left for the
// sanitizers' larger frames.
constexpr size_t kPumpStackBytes = 256 * 1024;

// Reads and publishes one burst of output: until a read comes back short,
// having taken all there was. (After a long read the program is most likely
// still writing: the next read follows at once, without a wait before it.)
// False once the output has ended. The read buffer lives only as long as the
// burst, so a session that is not printing holds none.
bool relay_burst(TerminalSession& session, platform::PtyReader& reader) {
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(kReadBytes);
  for (;;) {
    auto n = reader.read({buf.get(), kReadBytes});
    if (!n || *n == 0) return false;
    std::span<const uint8_t> piece(buf.get(), *n);
    // One frame per read, encoded once and shared by every attachment. While
    // more output is already waiting, the writers are woken once per burst.
    const bool more_coming = *n >= kLongRead && reader.more_ready();
    session.publish_output(
        piece, wire::make_output_frame(wire::Tag::Output, session.uuid(), piece), more_coming);
    if (*n < kLongRead) return true;
  }
}

void pump(SessionTable& table, const std::shared_ptr<TerminalSession>& session,
          platform::PtyReader& reader) {
  // An idle session's pump waits here holding no buffer and with a shallow
  // stack: with a thread per session, its stack pages are most of what an
  // idle session costs.
  do {
    reader.wait_ready();
  } while (relay_burst(*session, reader));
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
  // Out of the table before Exited goes out: a client that has seen Exited
  // and attaches again must be told "nosession", not attached to a session
  // that will never speak again.
  table.remove_if_same(session->uuid(), session.get());
  if (session->claim_exit_announcement()) session->broadcast_exited(code);
  remove_session_dir(session->uuid_text());
  log::daemon().debug("session {} ended with code {}", session->uuid_text(), code);
}

}  // namespace brenk::session
