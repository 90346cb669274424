#pragma once
// The output pump (one thread per session) and the end-of-session step.
#include <cstdint>
#include <memory>

namespace brenk::session {

class SessionTable;
class TerminalSession;

// Reads the session's output in pieces of up to 4096 bytes until it ends:
// each piece goes into the ring and, as one Output frame, to every
// attachment. At the end the exit code is taken (waiting for the program when
// needed) and the session is finished. When the output cannot be read at all
// the session is finished at once with -1 and no thread is started.
void start_output_pump(std::shared_ptr<SessionTable> table,
                       std::shared_ptr<TerminalSession> session);

// The end of a session: alive cleared; Exited broadcast once, whoever calls;
// the table entry removed if it is still this session; the session's
// directory deleted.
void finish_session(SessionTable& table, const std::shared_ptr<TerminalSession>& session,
                    int32_t code);

}  // namespace brenk::session
