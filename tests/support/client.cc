/*
 * Everything received goes through one buffer: fill appends what the socket delivers to buf_,
 * take_frame cuts complete frames off its front, and recv alternates the two until a frame is
 * ready or the deadline passes. The JSON, predicate and hello helpers sit on top of recv, while
 * each send ends in send_raw. fill sets closed_ when the stream ends, which lets callers tell a
 * closed connection from a timeout.
 */
#include "support/client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brenk::testing {

using Clock = std::chrono::steady_clock;

std::optional<Client> Client::try_connect(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = socket.native();
  // The path must leave room for the terminating zero that addr{} already supplies: with a
  // 108-byte sun_path, 107 bytes fit and 108 are refused.
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.data(), s.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Client(fd);
}

Client Client::connect(const std::filesystem::path& socket) {
  if (auto c = try_connect(socket)) return std::move(*c);
  ADD_FAILURE() << "cannot connect to " << socket << ": " << std::strerror(errno);
  return Client(-1);
}

Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(other.closed_), buf_(std::move(other.buf_)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would otherwise leak; the self-check keeps this
    // from closing the one about to be kept.
    close();
    fd_ = std::exchange(other.fd_, -1);
    closed_ = other.closed_;
    buf_ = std::move(other.buf_);
  }
  return *this;
}

Client::~Client() { close(); }

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless: the destructor after an explicit close() must not close a number
  // the system may have reused.
  fd_ = -1;
}

bool Client::send_raw(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write
    // to a closed peer into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Client::send_frame(uint8_t tag, std::span<const uint8_t> body) {
  std::vector<uint8_t> bytes;
  bytes.reserve(5 + body.size());
  // The length counts the tag but not its own four bytes: a 3-byte body gives 4, sent as 0 0 0 4,
  // and 8 bytes in all.
  const uint32_t len = static_cast<uint32_t>(body.size() + 1);
  bytes.push_back(static_cast<uint8_t>(len >> 24));
  bytes.push_back(static_cast<uint8_t>(len >> 16));
  bytes.push_back(static_cast<uint8_t>(len >> 8));
  bytes.push_back(static_cast<uint8_t>(len));
  bytes.push_back(tag);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return send_raw(bytes);
}

bool Client::send_json(uint8_t tag, const nlohmann::json& body) {
  const std::string text = body.dump();
  return send_frame(tag, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool Client::fill(Clock::time_point deadline) {
  if (fd_ < 0 || closed_) return false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast truncates towards zero, so less than a millisecond past the deadline still polls
    // once without waiting.
    if (left < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    uint8_t chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;  // end of stream or a reset: either way the daemon is gone
      return false;
    }
    buf_.insert(buf_.end(), chunk, chunk + n);
    return true;
  }
}

std::optional<wire::Frame> Client::take_frame() {
  if (buf_.size() < 5) return std::nullopt;
  const uint32_t len = (uint32_t{buf_[0]} << 24) | (uint32_t{buf_[1]} << 16) |
                       (uint32_t{buf_[2]} << 8) | uint32_t{buf_[3]};
  // A frame has at least its tag, so zero means the frame boundaries are lost and nothing buffered
  // can be used.
  if (len == 0) {
    ADD_FAILURE() << "daemon sent a zero-length frame";
    buf_.clear();
    return std::nullopt;
  }
  // Widened to size_t so that a length near the 32-bit limit cannot wrap. An incomplete frame
  // stays buffered for the next fill.
  if (buf_.size() < 4 + size_t{len}) return std::nullopt;
  wire::Frame f;
  f.tag = buf_[4];
  // Sized, then copied as one block: this code is not optimised.
  f.body.resize(len - 1);
  std::memcpy(f.body.data(), buf_.data() + 5, len - 1);
  buf_.erase(buf_.begin(), buf_.begin() + 4 + len);
  return f;
}

std::optional<wire::Frame> Client::recv(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer comes first: one read may bring several frames, and those received before a close
    // are still delivered.
    if (auto f = take_frame()) return f;
    if (!fill(deadline)) return std::nullopt;
  }
}

nlohmann::json json_body(const wire::Frame& f) {
  // The last argument turns exceptions off; bad text gives a discarded value, which recv_json
  // checks for.
  return nlohmann::json::parse(f.body.begin(), f.body.end(), nullptr, false);
}

nlohmann::json Client::recv_json(uint8_t expect_tag, std::chrono::milliseconds timeout) {
  auto f = recv(timeout);
  if (!f) {
    ADD_FAILURE() << "no frame with tag " << int{expect_tag} << " arrived"
                  << (closed_ ? " (connection closed)" : " (timed out)");
    return nullptr;
  }
  nlohmann::json body = json_body(*f);
  EXPECT_EQ(int{f->tag}, int{expect_tag})
      << "body: " << std::string(f->body.begin(), f->body.end());
  if (body.is_discarded()) {
    ADD_FAILURE() << "body is not JSON: " << std::string(f->body.begin(), f->body.end());
    return nullptr;
  }
  return body;
}

std::optional<wire::Frame> Client::recv_until(const std::function<bool(const wire::Frame&)>& pred,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Recomputed for each frame, so a stream of unwanted frames cannot extend the total wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return std::nullopt;
    auto f = recv(left);
    if (!f) return std::nullopt;
    if (pred(*f)) return f;
  }
}

nlohmann::json Client::hello() {
  send_json(1, {{"id", 1}, {"op", "hello"}, {"proto", 1}, {"appPid", ::getpid()}});
  return recv_json(128);
}

bool Client::wait_closed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  buf_.clear();
  while (!closed_) {
    // fill also returns false at end of stream, which is success here; only a false without
    // closed_ means failure.
    if (!fill(deadline) && !closed_) return false;
    buf_.clear();
  }
  return true;
}

}  // namespace brenk::testing
