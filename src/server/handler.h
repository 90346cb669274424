#pragma once
// The handler contract: a handler gets the request frame, the connection's
// sink and the shared daemon state; it answers through the sink (any number of
// frames, never blocking) and says whether the connection is to stop. Only
// Shutdown stops it. Failures reach the client only as Error replies.
#include "wire/frame.h"
#include "wire/sink.h"

namespace brenk::server {

struct DaemonState;

enum class Flow { Continue, Stop };

using Handler = Flow (*)(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state);

// Terminal sessions (session_handlers.cc).
Flow handle_spawn(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_attach(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_input(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_resize(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_detach(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_kill(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_kill_all(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_list_sessions(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_shutdown(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_take_write(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_release_write(const wire::Frame&, const wire::Sink&, DaemonState&);

// Files (file_handlers.cc).
Flow handle_write_temp_file(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_list_dir(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_preview_file(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_current_dir(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_write_file(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_move_path(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_remove_path(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_stat_path(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_pull_file(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_push_file(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_mkdir_path(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_copy_path(const wire::Frame&, const wire::Sink&, DaemonState&);

// Answered by the connection itself (dispatch.cc).
Flow handle_reserved(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_pair(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_list_peers(const wire::Frame&, const wire::Sink&, DaemonState&);
Flow handle_unexpected(const wire::Frame&, const wire::Sink&, DaemonState&);

}  // namespace brenk::server
