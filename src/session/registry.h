#pragma once
// The live terminal sessions of a daemon run, keyed by session UUID.
// (Minimal form; the sessions work fills in spawn, find, remove.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/uuid.h"

namespace brenk::session {

class TerminalSession;

class SessionRegistry {
 public:
  // Number of sessions, read under the registry lock.
  size_t size() const;

  // Connection cleanup: removes `sink_id` from every session's attachments and
  // releases the writer role of every session whose writer it is.
  void detach_everywhere(uint64_t sink_id);

 private:
  mutable std::mutex mu_;
  std::unordered_map<Uuid, std::shared_ptr<TerminalSession>, UuidHash> sessions_;  // guarded by mu_
};

}  // namespace brenk::session
