// Placeholder until this area lands: every request is answered as an
// unexpected tag.
#include "server/handler.h"

namespace brenk::server {

Flow handle_spawn(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_attach(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_input(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_resize(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_detach(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_kill(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_kill_all(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_list_sessions(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_shutdown(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_take_write(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_release_write(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}

}  // namespace brenk::server
