/*
 * Exercises post_json over real sockets against a scripted service on this machine. The client is
 * steered purely through its environment: BRENK_API_URL picks the service and SSL_CERT_FILE the
 * authority it trusts, both set by ScopedEnv. A test calls start() first, may replace the script
 * or override a variable in an inner block, then checks the result and the requests the service
 * recorded. The tests change process-wide variables, so they cannot share a process with others
 * running at the same time.
 */
#include "account/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "account/text.h"
#include "support/account_service/account_service.h"

namespace brenk::account {
namespace {

using testing::AccountService;
using Json = nlohmann::json;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value means the variable is to be unset, which differs from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change below, because the pointer from getenv may no longer be valid once
    // the environment is modified.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Nested objects for the same variable unwind in reverse order, so an inner block hands back the
  // value its enclosing scope had set.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept and the destructor uses it again, so the name must outlive the
  // object; string literals do.
  const char* name_;
  // Empty when the variable was not set, so that the destructor unsets it instead of leaving an
  // empty value.
  std::optional<std::string> old_;
};

// One service per test, reached through BRENK_API_URL and trusted through
// SSL_CERT_FILE.
class PostJson : public ::testing::Test {
 protected:
  // Returns void because the fatal ASSERT macros need it. The service has to be up before the
  // variables are set, since its address and authority file come from it.
  void start(AccountService::Scheme scheme, const Json& script) {
    service_ = std::make_unique<AccountService>(scheme, script);
    ASSERT_TRUE(service_->ok()) << service_->error();
    url_ = std::make_unique<ScopedEnv>("BRENK_API_URL", service_->base_url().c_str());
    ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", service_->ca_file().c_str());
  }

  std::unique_ptr<AccountService> service_;
  // Declared after service_, so these are destroyed first and the environment is restored while
  // the service still exists.
  std::unique_ptr<ScopedEnv> url_, ca_;
};

TEST(AccountBaseUrl, EnvironmentAndTrailingSlashes) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string want;
  };
  // An empty variable and one that is not UTF-8 both fall back to the default, but "///" does not:
  // stripping its slashes leaves an empty base, which fails later as a malformed URL.
  const Case cases[] = {
      {nullptr, std::string(kDefaultBaseUrl)},
      {"", std::string(kDefaultBaseUrl)},
      {"https://acct.example:8443", "https://acct.example:8443"},
      {"https://acct.example///", "https://acct.example"},
      {" https://acct.example/ ", " https://acct.example/ "},  // taken unchanged, no trimming
      {"///", ""},
      {"https://acct.example/\xff", std::string(kDefaultBaseUrl)},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    ScopedEnv env("BRENK_API_URL", c.env);
    EXPECT_EQ(account_base_url(), c.want);
  }
}

TEST_F(PostJson, SendsOnePostWithExactlyItsHeadersAndBody) {
  // Only the code request path is scripted; the heartbeat sent further down relies on the service
  // answering 404 to the rest.
  start(AccountService::Scheme::kHttps,
        {{"/v1/auth/otp/request", {{{"status", 202}, {"json", {{"sent", true}}}}}}});
  // The keys are deliberately out of order. The JSON type sorts them by byte value, so the text
  // sent starts with "Alpha", then "email", then "zeta".
  const Json body = {{"zeta", 1}, {"email", "a@b.c"}, {"Alpha", "é/\"x\""}};
  {
    // Trailing slashes of the base URL never double the path's slash.
    ScopedEnv slashes("BRENK_API_URL", (service_->base_url() + "///").c_str());
    auto reply = post_json(kOtpRequestPath, body, std::nullopt);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 202);
    EXPECT_EQ(reply->body, Json({{"sent", true}}));
  }
  auto reply = post_json(kHeartbeatPath, Json::object(), std::string("tok-123"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 404);  // unscripted: still an answer

  auto reqs = service_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/auth/otp/request");
  EXPECT_EQ(reqs[0].body, "{\"Alpha\":\"é/\\\"x\\\"\",\"email\":\"a@b.c\",\"zeta\":1}");
  // Comparing the full set catches additions too, such as the Accept header libcurl sends by
  // default.
  std::set<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.insert(k);
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Content-Type", "Content-Length"}));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // The first call passed no token, so the header must be absent, not present with an empty value.
  EXPECT_FALSE(reqs[0].header("authorization").has_value());

  EXPECT_EQ(reqs[1].path, "/v1/heartbeat");
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok-123");
}

TEST_F(PostJson, AnyStatusIsAnAnswerAndOddBodiesAreNull) {
  struct Case {
    const char* name;
    Json answer;
    int want_status;
    Json want_body;
  };
  const Case cases[] = {
      {"html 500", {{"status", 500}, {"body", "<html><body>oops</body></html>"}}, 500, nullptr},
      {"empty 202", {{"status", 202}, {"body", ""}}, 202, nullptr},
      {"white space only", {{"status", 200}, {"body", " \n"}}, 200, nullptr},
      {"json 429",
       {{"status", 429}, {"json", {{"error", "rate_limited"}}}},
       429,
       {{"error", "rate_limited"}}},
      {"bare number", {{"status", 200}, {"body", "42"}}, 200, 42},
      // Invalid UTF-8 inside a string is read as U+FFFD, not as a broken body.
      {"invalid utf-8",
       {{"status", 200}, {"body_hex", "7b2261223a2278ff79227d"}},
       200,
       {{"a", "x\xEF\xBF\xBDy"}}},
      // Redirects are answers too: they are never followed.
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/elsewhere"}}}, {"body", ""}},
       302,
       nullptr},
  };
  // Started once with an empty script; each row then installs its own answer, which saves a new
  // service per row.
  start(AccountService::Scheme::kHttps, Json::object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->set_script({{"/v1/revoke", {c.answer}}});
    auto reply = post_json(kRevokePath, Json::object(), std::string("t"));
    // This also guards the redirect row: its target is a port where no answer is expected, so
    // following it would end in a failure instead of a 302.
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.want_status);
    EXPECT_EQ(reply->body, c.want_body);
  }
  // One request per row, so no answer, not even the 500 or the 429, made the client send again.
  EXPECT_EQ(service_->requests().size(), std::size(cases));
}

TEST_F(PostJson, ReplyBodyIsCappedAtTenMebibytes) {
  // The two answers sit on either side of the limit: 10 * 1024 * 1024 = 10485760 bytes must be
  // accepted, and one byte more refused.
  start(AccountService::Scheme::kHttp,
        {{"/v1/revoke", {{{"status", 200}, {"filler_bytes", kMaxReplyBytes}}}},
         {"/v1/heartbeat", {{{"status", 200}, {"filler_bytes", kMaxReplyBytes + 1}}}}});
  auto at_limit = post_json(kRevokePath, Json::object(), std::nullopt);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->status, 200);
  // The filler is not JSON, so the body reads as null; the point is that the full-length reply was
  // still accepted.
  EXPECT_TRUE(at_limit->body.is_null());

  auto over = post_json(kHeartbeatPath, Json::object(), std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the account service's reply body exceeds 10485760 bytes");
}

TEST_F(PostJson, PlainHttpOnlyToLoopback) {
  start(AccountService::Scheme::kHttp, {{"/v1/revoke", {{{"status", 204}, {"body", ""}}}}});
  auto reply = post_json(kRevokePath, Json::object(), std::string("t"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 204);

  struct Case {
    const char* url;
    const char* want;
  };
  const Case refused[] = {
      {"http://acct.example",
       "refusing plain http to acct.example: the account service is "
       "reached over https"},
      {"http://10.1.2.3:80",
       "refusing plain http to 10.1.2.3: the account service is reached "
       "over https"},
      {"ftp://127.0.0.1", "unsupported scheme \"ftp\" in account service URL (https only)"},
      {"file:///etc", "unsupported scheme \"file\" in account service URL (https only)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    ScopedEnv env("BRENK_API_URL", c.url);
    auto r = post_json(kRevokePath, Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // The count stays at the one permitted request from the start of the test.
  EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(PostJson, TransportFailuresAreDescribed) {
  start(AccountService::Scheme::kHttps, {{"/v1/revoke", {{{"status", 204}}}}});
  {
    // A base of slashes only leaves a URL without scheme or host.
    ScopedEnv env("BRENK_API_URL", "///");
    // With the slashes stripped the base is empty, so the URL consists of the path alone, as the
    // expected text shows.
    auto r = post_json(kRevokePath, Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("malformed account service URL \"/v1/revoke\""), std::string::npos)
        << r.error();
  }
  {
    // A certificate from an authority the client was not told to trust.
    ScopedEnv env("SSL_CERT_FILE", testing::TestCertificates::get().other_ca_file().c_str());
    auto r = post_json(kRevokePath, Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    // Only a word is looked for, because the rest of the text comes from the TLS library and can
    // differ between builds.
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  }
  {
    // Nothing listens on port 1 of the loopback address.
    ScopedEnv env("BRENK_API_URL", "https://127.0.0.1:1");
    auto r = post_json(kRevokePath, Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
  }
  // The certificate failure belongs here as well: it ends the handshake before any HTTP request is
  // sent.
  EXPECT_TRUE(service_->requests().empty());
}

// Short limits keep these quick; the defaults themselves are proven end to end
// (tests/account_test.cc).
TEST_F(PostJson, SlowServiceThatNeverAnswersTimesOut) {
  start(AccountService::Scheme::kHttps, {{"/v1/heartbeat", {{{"hang", true}}}}});
  PostLimits limits;
  // Only this limit is shortened, and the expected text names it, so the test also shows which
  // limit fired.
  limits.silence = std::chrono::milliseconds(300);
  auto r = post_json(kHeartbeatPath, Json::object(), std::string("t"), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out: no data from the account service for 300 ms");
  // The request did arrive, so the time ran out waiting for the reply and not while connecting.
  EXPECT_EQ(service_->requests().size(), 1u);
}

// Each byte resets the silence limit, so a service that sends one byte now and
// then is stopped only by the limit on the whole exchange.
TEST_F(PostJson, TricklingServiceIsStoppedByTheOverallLimit) {
  struct Case {
    const char* name;
    Json answer;
    std::string want_error;  // empty: answered
  };
  // Bytes come 0.2 s apart, inside the 600 ms silence limit. The first body has at least 32 bytes,
  // 24 of them filler, and needs over 6 s, well past 2500 ms; the second is a short array that
  // takes about a second.
  const Case cases[] = {
      {"slower than the overall limit",
       {{"status", 200}, {"trickle_secs", 0.2}, {"json", {{"n", std::string(24, 'x')}}}},
       "timed out: no complete reply from the account service within 2500 ms"},
      {"within the overall limit", {{"status", 200}, {"trickle_secs", 0.2}, {"json", {1, 2}}}, ""},
  };
  start(AccountService::Scheme::kHttp, Json::object());
  PostLimits limits;
  limits.silence = std::chrono::milliseconds(600);
  limits.overall = std::chrono::milliseconds(2500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->set_script({{"/v1/heartbeat", {c.answer}}});
    auto r = post_json(kHeartbeatPath, Json::object(), std::string("t"), limits);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->body, Json({1, 2}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.want_error);
    }
  }
}

// A listener that never completes the TLS handshake: the connect limit ends it.
TEST_F(PostJson, ConnectLimitCoversTheHandshake) {
  // Nothing ever calls accept. The kernel completes the TCP connection from the listen queue by
  // itself, so the client gets as far as the TLS handshake and waits there.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The port stays zero, which lets the system choose a free one; getsockname below reads it back
  // for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ScopedEnv env("BRENK_API_URL", url.c_str());
  PostLimits limits;
  limits.connect = std::chrono::milliseconds(300);
  // The outcome is stored and the socket closed before the first assertion on it, as a failing
  // ASSERT returns at once and would leave the descriptor open.
  auto r = post_json(kRevokePath, Json::object(), std::nullopt, limits);
  ::close(fd);
  ASSERT_FALSE(r);
  // Names the connect limit although TCP was already connected: a connection counts only once the
  // handshake is done.
  EXPECT_EQ(r.error(), "timed out: no connection to the account service within 300 ms");
}

TEST(AccountText, LossyAndCount) {
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one;
  // joined, it would no longer be the single byte 0xff.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\uFFFD");                  // truncated sequence: one U+FFFD
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate: per byte
  // Five bytes but three code points, as the euro sign takes three bytes in UTF-8.
  EXPECT_EQ(code_point_count("ab€"), 3u);
}

}  // namespace
}  // namespace brenk::account
