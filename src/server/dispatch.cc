/*
 * Maps each possible tag byte to a handler and holds the handlers that need neither sessions nor
 * files. The entry list is the single source: it is expanded at compile time into a 256-slot array
 * for lookup, and is also exposed as it stands. The handlers here answer with one frame and let
 * the connection go on.
 */
#include "server/dispatch.h"

#include <array>
#include <cstdint>

#include "server/daemon_state.h"
#include "wire/messages.h"
#include "wire/send.h"

namespace brenk::server {
namespace {

using wire::Tag;

constexpr uint8_t t(Tag tag) { return static_cast<uint8_t>(tag); }

constexpr DispatchEntry kEntries[] = {
    {t(Tag::Spawn), handle_spawn},
    {t(Tag::Attach), handle_attach},
    {t(Tag::Input), handle_input},
    {t(Tag::Resize), handle_resize},
    {t(Tag::Detach), handle_detach},
    {t(Tag::Kill), handle_kill},
    {t(Tag::KillAll), handle_kill_all},
    {t(Tag::ListSessions), handle_list_sessions},
    {t(Tag::Shutdown), handle_shutdown},
    {t(Tag::Reserved11), handle_reserved},
    {t(Tag::Reserved12), handle_reserved},
    {t(Tag::Pair), handle_pair},
    {t(Tag::TakeWrite), handle_take_write},
    {t(Tag::ReleaseWrite), handle_release_write},
    {t(Tag::WriteTempFile), handle_write_temp_file},
    {t(Tag::ListDir), handle_list_dir},
    {t(Tag::PreviewFile), handle_preview_file},
    {t(Tag::CurrentDir), handle_current_dir},
    {t(Tag::ListPeers), handle_list_peers},
    {t(Tag::WriteFile), handle_write_file},
    {t(Tag::MovePath), handle_move_path},
    {t(Tag::RemovePath), handle_remove_path},
    {t(Tag::StatPath), handle_stat_path},
    {t(Tag::PullFile), handle_pull_file},
    {t(Tag::PushFile), handle_push_file},
    {t(Tag::MkdirPath), handle_mkdir_path},
    {t(Tag::CopyPath), handle_copy_path},
};

// The same table indexed by tag, built at compile time.
constexpr std::array<Handler, 256> kByTag = [] {
  std::array<Handler, 256> by_tag{};
  // Filling all slots first means no lookup can yield a null handler. The entries then overwrite
  // their own slots; if two shared a tag, the later one would win silently.
  for (Handler& h : by_tag) h = handle_unexpected;
  for (const DispatchEntry& e : kEntries) by_tag[e.tag] = e.handler;
  return by_tag;
}();

}  // namespace

std::span<const DispatchEntry> dispatch_entries() { return kEntries; }

// Needs no range check, since a uint8_t cannot exceed 255, the last index of the array.
Handler handler_for(uint8_t tag) { return kByTag[tag]; }

Flow handle_reserved(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  wire::send_error(sink, wire::op_only_id(frame), "unimplemented", "reserved for v2");
  return Flow::Continue;
}

Flow handle_pair(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  // Peer-visible text, kept as the other builds word it.
  wire::send_error(sink, wire::op_only_id(frame), "unsupported",
                   "pairing is not supported on the local Windows daemon");
  return Flow::Continue;
}

// Answers with id 0 because the body of an unknown tag is not decoded, so no request id is known.
Flow handle_unexpected(const wire::Frame&, const wire::Sink& sink, DaemonState&) {
  wire::send_error(sink, 0, "protocol", "unexpected tag");
  return Flow::Continue;
}

// The table lock is already released when peer_report asks the connections for their paths. An
// empty table gives an empty peers list, not an Error.
Flow handle_list_peers(const wire::Frame& frame, const wire::Sink& sink, DaemonState& state) {
  wire::PeerStatus reply;
  reply.id = wire::op_only_id(frame);
  reply.peers = peer_report(state.peers.snapshot());
  wire::send_json(sink, reply);
  return Flow::Continue;
}

}  // namespace brenk::server
