// Placeholder until this area lands: every request is answered as an
// unexpected tag.
#include "server/handler.h"

namespace brenk::server {

Flow handle_write_temp_file(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_list_dir(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_preview_file(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_current_dir(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_write_file(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_move_path(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_remove_path(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_stat_path(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_pull_file(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_push_file(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_mkdir_path(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}
Flow handle_copy_path(const wire::Frame& f, const wire::Sink& s, DaemonState& d) {
  return handle_unexpected(f, s, d);
}

}  // namespace brenk::server
