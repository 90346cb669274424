#pragma once
// Helpers shared by the terminal-session scenarios: a viewer that collects a
// session's output and events from one connection, and request builders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/client.h"
#include "support/daemon.h"
#include "util/uuid.h"

namespace brenk::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr uint8_t kSpawn = 2, kAttach = 3, kInput = 4, kResize = 5, kDetach = 6, kKill = 7,
                         kKillAll = 8, kListSessions = 9, kShutdown = 10, kTakeWrite = 17,
                         kReleaseWrite = 18;
inline constexpr uint8_t kSpawned = 129, kAttached = 130, kReplay = 131, kOutput = 132,
                         kExited = 133, kOk = 134, kError = 135, kSessionList = 136,
                         kWriterChanged = 141;

// A fresh session UUID text (lower-case hyphenated).
inline std::string new_uuid() { return Uuid::new_v7().to_string(); }

// One connection's view: output bytes of one session, and every JSON frame.
class Viewer {
 public:
  Viewer(const Daemon& d, std::string uuid) : client_(d.connect()), uuid_(std::move(uuid)) {
    json hello = client_.hello();
    sink_id_ = hello.value("sinkId", uint64_t{0});
    epoch_ = hello.value("epoch", "");
    auto parsed = Uuid::parse(uuid_);
    if (parsed) raw_uuid_ = *parsed;
  }

  Client& client() { return client_; }
  uint64_t sink_id() const { return sink_id_; }
  const std::string& epoch() const { return epoch_; }
  const std::string& uuid() const { return uuid_; }
  // Output (and replay) bytes of the session so far, in arrival order.
  const std::string& output() const { return output_; }
  std::vector<std::pair<uint8_t, json>>& events() { return events_; }
  size_t output_frames() const { return output_frames_; }

  bool send(uint8_t tag, const json& body) { return client_.send_json(tag, body); }

  void input(const std::string& bytes) {
    std::vector<uint8_t> body(raw_uuid_.bytes.begin(), raw_uuid_.bytes.end());
    body.insert(body.end(), bytes.begin(), bytes.end());
    client_.send_frame(kInput, body);
  }

  // Receives frames until `done` holds (checked after every frame) or the
  // time runs out; false on timeout or a closed connection.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (done()) return true;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto f = client_.recv(left);
      if (!f) return false;
      take(*f);
      if (done()) return true;
    }
  }

  bool wait_output(const std::string& needle, std::chrono::milliseconds timeout = 15s) {
    return pump_until([&] { return output_.find(needle) != std::string::npos; }, timeout);
  }

  // The first event with `tag` not yet consumed; waits for it.
  json wait_event(uint8_t tag, std::chrono::milliseconds timeout = 15s) {
    json found;
    pump_until(
        [&] {
          for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->first == tag) {
              found = it->second;
              events_.erase(it);
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  // Drains whatever arrives within `quiet` of silence.
  void drain(std::chrono::milliseconds quiet = 300ms) {
    for (int i = 0; i < 1000000; ++i) {
      auto f = client_.recv(quiet);
      if (!f) return;
      take(*f);
    }
  }

  size_t count_events(uint8_t tag) const {
    size_t n = 0;
    for (const auto& e : events_) n += e.first == tag ? 1 : 0;
    return n;
  }

  json spawn(json extra = json::object(), uint32_t id = 1) {
    json body = {{"id", id},        {"op", "spawn"}, {"uuid", uuid_},
                 {"kind", "shell"}, {"cols", 80},    {"rows", 24}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    cols_ = body["cols"];
    rows_ = body["rows"];
    send(kSpawn, body);
    json reply = wait_reply(id);
    return reply;
  }

  // Attached (and, when there is one, the Replay that follows it).
  json attach(int64_t since, uint16_t cols = 80, uint16_t rows = 24, uint32_t id = 2) {
    send(kAttach, {{"id", id},
                   {"op", "attach"},
                   {"uuid", uuid_},
                   {"sinceOffset", since},
                   {"cols", cols},
                   {"rows", rows}});
    return wait_reply(id);
  }

  // Attaches from offset 0 once, so that this viewer holds everything the
  // program wrote so far however it was attached. Bytes it already had live
  // then appear twice, which "contains" checks do not mind.
  json catch_up() { return attach(0, cols_, rows_, 0xC0FFEE); }

  // The next reply (Spawned, Attached, Ok, Error, SessionList) with this id.
  json wait_reply(uint32_t id, std::chrono::milliseconds timeout = 15s) {
    json found;
    pump_until(
        [&] {
          for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->first != kExited && it->first != kWriterChanged &&
                it->second.value("id", uint32_t{0xffffffff}) == id) {
              found = it->second;
              found["_tag"] = it->first;
              events_.erase(it);
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  json list_sessions(uint32_t id = 50) {
    send(kListSessions, {{"id", id}, {"op", "listSessions"}});
    return wait_reply(id);
  }

  // The replay bytes of the last Replay frame.
  const std::string& last_replay() const { return replay_; }
  size_t replay_frames() const { return replay_frames_; }

 private:
  void take(const wire::Frame& f) {
    if (f.tag == kOutput || f.tag == kReplay) {
      if (f.body.size() >= 16 &&
          std::equal(raw_uuid_.bytes.begin(), raw_uuid_.bytes.end(), f.body.begin())) {
        std::string bytes(f.body.begin() + 16, f.body.end());
        output_ += bytes;
        if (f.tag == kReplay) {
          replay_ = std::move(bytes);
          ++replay_frames_;
        } else {
          ++output_frames_;
        }
      }
      return;
    }
    json body = json_body(f);
    events_.emplace_back(f.tag, body);
  }

  Client client_;
  std::string uuid_;
  Uuid raw_uuid_;
  uint64_t sink_id_ = 0;
  uint16_t cols_ = 80, rows_ = 24;
  std::string epoch_;
  std::string output_;
  std::string replay_;
  size_t replay_frames_ = 0;
  size_t output_frames_ = 0;
  std::vector<std::pair<uint8_t, json>> events_;
};

// Re-evaluates `pred` every 50 ms until it holds or the time runs out.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A session entry of a SessionList by UUID (null when absent).
inline json find_session(const json& list, const std::string& uuid) {
  if (!list.contains("sessions")) return nullptr;
  for (const auto& s : list["sessions"]) {
    if (s.value("uuid", "") == uuid) return s;
  }
  return nullptr;
}

}  // namespace brenk::testing
