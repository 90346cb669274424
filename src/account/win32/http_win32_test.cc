// post_json over WinHTTP against a small HTTP/1.1 server on 127.0.0.1, run in
// this process: one scripted answer per connection.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h (which the gtest header may bring in).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/client.h"
#include "support/scoped_env.h"

namespace brenk::account {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;

// What the server does with one connection; answers are used up in the order given, whatever the
// request says.
struct Answer {
  enum class Mode {
    kReply,    // status line, headers, body, close
    kSilent,   // read the request, then say nothing until the client leaves
    kTrickle,  // headers, then one body byte every 100 ms
  };
  Mode mode = Mode::kReply;
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Request {
  std::string line;  // "POST /v1/... HTTP/1.1"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::vector<std::string> header_names;       // as sent
  std::string body;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Listens on a loopback port the system picks and serves the scripted answers one after another on
// its own thread. The test thread reads the recorded requests under mu_ and ends the server
// through stop_ and the closed listener. Check ok() before using base_url(): a failed setup leaves
// no port.
class TinyHttpServer {
 public:
  explicit TinyHttpServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    WSADATA wsa{};
    wsa_ok_ = ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Port 0 in `addr` asks for a free port, and getsockname writes the chosen one back. On
    // failure port_ stays 0 and no thread starts; the destructor still cleans up.
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ ends the read and trickle loops, closing the listener wakes a thread
  // blocked in accept, and the join comes before WSACleanup so that no socket call of the thread
  // outlives Winsock.
  ~TinyHttpServer() {
    stop_ = true;
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (thread_.joinable()) thread_.join();
    if (wsa_ok_) ::WSACleanup();
  }

  bool ok() const { return port_ != 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests read so far (complete once the client has its answers).
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Takes one connection per answer, so a connection whose request cannot be read still uses up
  // its answer. A failing accept, as when the destructor closes the listener, ends the thread.
  void serve() {
    for (const Answer& answer : answers_) {
      SOCKET s = ::accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      DWORD tick = 100;  // every read wakes up at least this often to see stop_
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tick), sizeof tick);
      if (auto req = read_request(s)) {
        {
          std::lock_guard lock(mu_);
          // Recorded before the reply goes out, so a client that has its answer finds its request
          // in the list.
          requests_.push_back(*req);
        }
        respond(s, answer);
      }
      ::closesocket(s);
    }
  }

  // Reads until `want` returns true or 30 s pass; false on end or error.
  bool read_more(SOCKET s, std::string& in) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char buf[4096];
    while (!stop_ && Clock::now() < deadline) {
      const int n = ::recv(s, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, static_cast<size_t>(n));
        return true;
      }
      // Zero bytes is the client's orderly close. A receive time-out just goes round again to look
      // at stop_ and the deadline.
      if (n == 0 || ::WSAGetLastError() != WSAETIMEDOUT) return false;
    }
    return false;
  }

  // Reads up to the blank line, splits the head into lines, then reads on until Content-Length
  // bytes of body are in. Gives nothing when the client leaves, time runs out or the head passes 1
  // MiB without ending.
  std::optional<Request> read_request(SOCKET s) {
    std::string in;
    size_t end = std::string::npos;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > (1u << 20) || !read_more(s, in)) return std::nullopt;
    }
    Request req;
    size_t at = in.find("\r\n");
    req.line = in.substr(0, at);
    // `at` is the line break before the next header, `end` the one before the blank line. For
    // "A\r\nB: 1\r\n\r\n", `at` is 1 and `end` is 7: the pass takes 4 characters from 3, "B: 1",
    // moves `at` to 7 and the loop ends.
    while (at + 2 < end + 2) {
      const size_t next = in.find("\r\n", at + 2);
      const std::string h = in.substr(at + 2, next - at - 2);
      at = next;
      if (h.empty()) break;
      const size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.header_names.push_back(h.substr(0, colon));
      req.headers[lower(h.substr(0, colon))] = value;
    }
    const size_t length = req.headers.count("content-length")
                              ? std::stoul(req.headers["content-length"])
                              : 0;
    req.body = in.substr(end + 4);
    while (req.body.size() < length) {
      if (!read_more(s, req.body)) return std::nullopt;
    }
    return req;
  }

  bool send_all(SOCKET s, std::string_view data) {
    while (!data.empty()) {
      // send may take less than it is offered, so the view shrinks by what went out; the cap of
      // 65536 keeps the length within int.
      const int n = ::send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 16)), 0);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void respond(SOCKET s, const Answer& a) {
    if (a.mode == Answer::Mode::kSilent) {
      std::string ignored;
      while (read_more(s, ignored)) ignored.clear();  // until the client leaves (or 30 s)
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Scripted\r\n";
    for (const auto& [k, v] : a.headers) head += k + ": " + v + "\r\n";
    // The trickle promises far more than it delivers: at one byte per 100 ms a million bytes take
    // over 27 hours, so the client cannot see a complete reply before its limits.
    const size_t length = a.mode == Answer::Mode::kTrickle ? 1'000'000 : a.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(s, head)) return;
    if (a.mode == Answer::Mode::kReply) {
      send_all(s, a.body);
      ::shutdown(s, SD_SEND);
      std::string ignored;
      while (read_more(s, ignored)) ignored.clear();  // let the client read to the end
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!stop_ && Clock::now() < deadline && send_all(s, "x")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle's pace
    }
  }

  std::vector<Answer> answers_;
  bool wsa_ok_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Request> requests_;  // guarded by mu_
  std::thread thread_;
};

class WinHttpPost : public ::testing::Test {
 protected:
  void start(std::vector<Answer> answers) {
    server_ = std::make_unique<TinyHttpServer>(std::move(answers));
    ASSERT_TRUE(server_->ok());
    url_ = std::make_unique<ScopedEnv>("BRENK_API_URL", server_->base_url());
  }
  std::unique_ptr<TinyHttpServer> server_;
  std::unique_ptr<ScopedEnv> url_;
};

Answer reply(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

TEST_F(WinHttpPost, SendsOnePostWithExactlyItsHeadersAndBody) {
  start({reply(202, R"({"sent":true})"), reply(404, "")});
  // The keys are unsorted here; the JSON object orders them by byte value, so "Alpha" precedes
  // "email" and "zeta" in the expected body below.
  const Json body = {{"zeta", 1}, {"email", "a@b.c"}, {"Alpha", "é/\"x\""}};
  {
    // Trailing slashes of the base URL never double the path's slash.
    ScopedEnv slashes("BRENK_API_URL", server_->base_url() + "///");
    auto r = post_json(kOtpRequestPath, body, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 202);
    EXPECT_EQ(r->body, Json({{"sent", true}}));
  }
  auto r = post_json(kHeartbeatPath, Json::object(), std::string("tok-123"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 404);

  const auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].line, "POST /v1/auth/otp/request HTTP/1.1");
  EXPECT_EQ(reqs[0].body, "{\"Alpha\":\"é/\\\"x\\\"\",\"email\":\"a@b.c\",\"zeta\":1}");
  std::set<std::string> names;
  for (const auto& n : reqs[0].header_names) names.insert(lower(n));
  // HTTP's own (Host, Content-Length, and Connection, which says that the
  // connection is not kept) besides the one the caller chose.
  names.erase("connection");
  // An exact set, so a User-Agent or Accept header added by WinHTTP would fail the test.
  EXPECT_EQ(names, (std::set<std::string>{"host", "content-type", "content-length"}));
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");

  EXPECT_EQ(reqs[1].line, "POST /v1/heartbeat HTTP/1.1");
  EXPECT_EQ(reqs[1].body, "{}");
  ASSERT_TRUE(reqs[1].headers.count("authorization"));
  EXPECT_EQ(reqs[1].headers.at("authorization"), "Bearer tok-123");
}

TEST_F(WinHttpPost, AnyStatusIsAnAnswerAndOddBodiesAreNull) {
  Answer redirect = reply(302, "");
  redirect.headers = {{"Location", "/v1/elsewhere"}};
  struct Case {
    const char* name;
    Answer answer;
    int want_status;
    // nullptr makes a JSON null, the result for a body that is empty or not JSON.
    Json want_body;
  };
  // The redirect stands last, so following it would find no answer left in the script.
  const std::vector<Case> cases = {
      {"html 500", reply(500, "<html><body>oops</body></html>"), 500, nullptr},
      {"empty 202", reply(202, ""), 202, nullptr},
      {"json 429", reply(429, R"({"error":"rate_limited"})"), 429, {{"error", "rate_limited"}}},
      {"invalid utf-8", reply(200, "{\"a\":\"x\xFFy\"}"), 200, {{"a", "x\xEF\xBF\xBDy"}}},
      // Redirects are answers too: they are never followed.
      {"redirect", redirect, 302, nullptr},
  };
  std::vector<Answer> answers;
  for (const Case& c : cases) answers.push_back(c.answer);
  start(answers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post_json(kRevokePath, Json::object(), std::string("t"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.want_status);
    // In the invalid UTF-8 case the lone FF byte comes back as U+FFFD (EF BF BD), so parsing still
    // succeeds.
    EXPECT_EQ(r->body, c.want_body);
  }
  EXPECT_EQ(server_->requests().size(), cases.size());
}

TEST_F(WinHttpPost, ReplyBodyIsCappedAtTenMebibytes) {
  // Both sides of the cap: 10485760 bytes pass and 10485761 fail. Spaces alone are no JSON value,
  // so the first reply is judged by its status.
  start({reply(200, std::string(kMaxReplyBytes, ' ')), reply(200, std::string(kMaxReplyBytes + 1, ' '))});
  auto at_limit = post_json(kRevokePath, Json::object(), std::nullopt);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->status, 200);
  auto over = post_json(kRevokePath, Json::object(), std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the account service's reply body exceeds 10485760 bytes");
}

// These need no server, as the target is judged before a connection is opened. The messages are
// compared whole, down to the port being left out of the host.
TEST(WinHttpPostRefusals, OnlyHttpsOrPlainHttpToThisMachine) {
  struct Case {
    const char* base;
    const char* want;
  };
  // For "///" the base is empty once its trailing slashes are gone, so the URL is the bare path
  // and has no "://".
  const std::vector<Case> cases = {
      {"http://192.0.2.1", "refusing plain http to 192.0.2.1: the account service is reached over https"},
      {"http://example.invalid:8080",
       "refusing plain http to example.invalid: the account service is reached over https"},
      {"ftp://127.0.0.1", "unsupported scheme \"ftp\" in account service URL (https only)"},
      {"///", "malformed account service URL \"/v1/revoke\": no scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ScopedEnv url("BRENK_API_URL", c.base);
    auto r = post_json(kRevokePath, Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(WinHttpPostRefusals, NobodyListeningIsDescribed) {
  WSADATA wsa{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  // A port that was free a moment ago: bound, read, closed.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // bind was asked for port 0; this reads back the port the system chose, in network byte order,
  // hence ntohs below.
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::closesocket(s);
  ::WSACleanup();
  ScopedEnv url("BRENK_API_URL", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  auto r = post_json(kRevokePath, Json::object(), std::nullopt);
  ASSERT_FALSE(r);
  // The number is matched instead of the message, whose wording depends on the system's language.
  EXPECT_NE(r.error().find("(os error 12029)"), std::string::npos) << r.error();  // cannot connect
}

TEST_F(WinHttpPost, SilentServiceTimesOut) {
  Answer silent;
  silent.mode = Answer::Mode::kSilent;
  start({silent});
  PostLimits limits;
  // The request is read and then nothing comes, so the wait for the reply's headers runs out at
  // 500 ms, long before the server gives up at 30 s.
  limits.silence = std::chrono::milliseconds(500);
  auto r = post_json(kRevokePath, Json::object(), std::nullopt, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out: no data from the account service for 500 ms");
}

TEST_F(WinHttpPost, TricklingServiceIsStoppedByTheOverallLimit) {
  Answer trickle;
  trickle.mode = Answer::Mode::kTrickle;
  start({trickle});
  PostLimits limits;
  // A byte every 100 ms keeps each wait well under the 1 s silence limit, so the overall limit is
  // what ends this, after about 1500 / 100 = 15 bytes.
  limits.silence = std::chrono::seconds(1);
  limits.overall = std::chrono::milliseconds(1500);
  auto r = post_json(kRevokePath, Json::object(), std::nullopt, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out: no complete reply from the account service within 1500 ms");
}

}  // namespace
}  // namespace brenk::account
