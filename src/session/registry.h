#pragma once
// The live terminal sessions of a daemon run, keyed by session UUID.
//
// SessionRegistry is what the daemon state holds. Its table is shared with
// the threads that outlive a request (output pumps, kill waiters, the idle
// monitor), so a registry that goes away never leaves them a dangling table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.h"
#include "util/uuid.h"
#include "wire/sink.h"

namespace brenk::session {

class TerminalSession;

// What Spawn asks for, after the request's UUID text was parsed.
struct SpawnRequest {
  Uuid uuid;
  std::string uuid_text;  // as the client sent it
  std::string kind;
  std::optional<std::string> cwd;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> shell;
  std::optional<std::string> exec_cmd;
  std::optional<uint64_t> ring_bytes;
  std::optional<std::string> brenk_id;
  std::optional<std::string> wing_id;
};

struct SpawnOutcome {
  std::optional<uint32_t> shell_pid;
  bool reused = false;
};

// One line of a session listing.
struct SessionRecord {
  std::string uuid;  // lower-case hyphenated
  std::optional<uint32_t> shell_pid;
  std::string kind;
  std::optional<std::string> cwd;
  std::optional<std::string> exec_cmd;
  bool alive = false;
  uint64_t total_written = 0;
  int64_t spawned_at = 0;
  std::optional<std::string> brenk_id;
  std::optional<std::string> wing_id;
};

// The lock and the map. Lock order: this lock before a session's alive and
// ring locks; the child lock is never taken while it is held.
class SessionTable : public std::enable_shared_from_this<SessionTable> {
 public:
  using SessionPtr = std::shared_ptr<TerminalSession>;

  size_t size() const;
  SessionPtr find(const Uuid& uuid) const;
  // Every (session) pair at this moment.
  std::vector<SessionPtr> snapshot() const;
  // Takes every entry out; the table is empty afterwards.
  std::vector<SessionPtr> take_all();
  // Removes the entry for `uuid` only when it is `session` itself (a newer
  // session spawned under the same UUID stays).
  void remove_if_same(const Uuid& uuid, const TerminalSession* session);
  // Sessions whose alive flag is set.
  size_t count_alive() const;
  std::vector<SessionRecord> list() const;

  // Re-uses the live session under the UUID, or starts a new one (the table
  // lock is held from the look-up through the insertion, so two spawns of
  // one UUID never make two sessions). The requester is attached and gets
  // the writer role. Fails with the text for an "io" Error.
  Result<SpawnOutcome> spawn(const SpawnRequest& req, const wire::Sink& requester);

  // Inserts a session under its UUID, replacing any entry (tests).
  void insert(SessionPtr session);

  // The soft descriptor limit every program started from now on gets (the
  // daemon's own limit before it raised it); nullopt: the daemon's current.
  void set_program_descriptor_limit(std::optional<uint64_t> limit);

  // Connection clean-up: removes `sink_id` from every session's attachments
  // and releases the writer role of every session whose writer it is.
  void detach_everywhere(uint64_t sink_id);

 private:
  mutable std::mutex mu_;
  std::unordered_map<Uuid, SessionPtr, UuidHash> sessions_;  // guarded by mu_
  std::optional<uint64_t> program_descriptor_limit_;         // guarded by mu_
};

class SessionRegistry {
 public:
  SessionRegistry() : table_(std::make_shared<SessionTable>()) {}
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // Number of sessions, read under the registry lock.
  size_t size() const { return table_->size(); }

  // Connection cleanup: removes `sink_id` from every session's attachments and
  // releases the writer role of every session whose writer it is.
  void detach_everywhere(uint64_t sink_id) { table_->detach_everywhere(sink_id); }

  SessionTable& table() const { return *table_; }
  std::shared_ptr<SessionTable> share() const { return table_; }

 private:
  std::shared_ptr<SessionTable> table_;
};

}  // namespace brenk::session
