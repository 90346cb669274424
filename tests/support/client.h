#pragma once
// A frame client for end-to-end tests: speaks the daemon's framing over a Unix
// socket with its own small codec (so a codec fault in the daemon is not
// mirrored here), and never waits without a deadline.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace brenk::testing {

class Client {
 public:
  // Connects or fails the current test (the returned client is then unusable:
  // sends do nothing and receives return nothing).
  static Client connect(const std::filesystem::path& socket);
  // Connects without failing the test; nullopt when the connect fails.
  static std::optional<Client> try_connect(const std::filesystem::path& socket);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Sends one frame (length word, tag, body). False when the socket refused
  // it (for example after the daemon closed the connection).
  bool send_frame(uint8_t tag, std::span<const uint8_t> body);
  bool send_json(uint8_t tag, const nlohmann::json& body);
  // Arbitrary bytes, for malformed-frame tests.
  bool send_raw(std::span<const uint8_t> bytes);

  // The next frame, or nullopt when none arrived in time or the daemon closed
  // the connection (see closed()).
  std::optional<wire::Frame> recv(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next frame's JSON body. Fails the test when no frame arrives, the tag
  // is not `expect_tag`, or the body is not JSON (the body is still returned
  // when it parses; null otherwise).
  nlohmann::json recv_json(uint8_t expect_tag,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Receives frames until `pred` holds, returning the matching frame; frames
  // before it are discarded. nullopt when the time runs out or the connection
  // closes.
  std::optional<wire::Frame> recv_until(
      const std::function<bool(const wire::Frame&)>& pred,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Hello {id 1, proto 1} and the HelloOk body (fails the test on anything else).
  nlohmann::json hello();

  // Reads (and discards) until the daemon closes the connection: true when it
  // did within the time.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the daemon's end of the connection is known to be closed.
  bool closed() const { return closed_; }

  // Closes this end now.
  void close();
  int fd() const { return fd_; }

 private:
  explicit Client(int fd) : fd_(fd) {}
  // Reads whatever is available into buf_, waiting at most until `deadline`.
  // False on timeout or end of stream.
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<wire::Frame> take_frame();

  int fd_ = -1;
  bool closed_ = false;
  std::vector<uint8_t> buf_;
};

// The JSON body of a frame (null when it is not JSON).
nlohmann::json json_body(const wire::Frame& f);

}  // namespace brenk::testing
