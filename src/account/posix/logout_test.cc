/*
 * Runs logout against a scripted account service and checks stderr, brenkd.json and the recorded
 * requests. The service's answer may change only the first line printed: the local sign-out
 * happens regardless. Without a token nothing is sent or written, and a file that cannot be loaded
 * is the one case here that fails.
 */
#include "account/logout.h"

#include <gtest/gtest.h>

#include <string>

#include "support/account_service/signed_in_home.h"

namespace brenk::account {
namespace {

using testing::AccountHome;
using testing::AccountService;
using Json = nlohmann::json;

constexpr const char* kSignedOut =
    "brenkd: signed out (node identity kept — `brenkd login` re-uses this device slot)\n";

TEST(Logout, SignsOutLocallyWhateverTheServiceSays) {
  struct Case {
    const char* name;
    Json answer;  // null: the service is unreachable
    std::string want_first_line;
  };
  const Case cases[] = {
      {"204", {{"status", 204}, {"body", ""}}, ""},
      {"500 empty",
       {{"status", 500}, {"body", ""}},
       "brenkd: revoke answered 500 (null) — signing out locally anyway\n"},
      {"404 json",
       {{"status", 404}, {"json", {{"error", "unknown_token"}}}},
       "brenkd: revoke answered 404 ({\"error\":\"unknown_token\"}) — signing out locally "
       "anyway\n"},
      {"unreachable", nullptr, "brenkd: revoke unreachable ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home and service for each case, so the request log starts empty and at most one entry
    // is expected.
    AccountHome home(AccountService::Scheme::kHttps, {{"/v1/revoke", {c.answer}}});
    ASSERT_TRUE(home.ok()) << home.error();
    const std::string endpoint = home.make_identity();
    ASSERT_TRUE(home.write_config_text(
        "{\"relay\": \"https://relay.example\", \"insecureRelay\": true, \"token\": \"tok-9\", "
        "\"entitlement\": {\"plan\": \"pro\"}}"));
    // Declared outside the if so that the override lasts through logout; the destructor ends it
    // with the case.
    std::optional<testing::ScopedEnvVar> down;
    if (c.answer.is_null()) down.emplace("BRENK_API_URL", "https://127.0.0.1:1");

    ::testing::internal::CaptureStderr();
    auto st = logout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error();
    // rfind with position 0 tests for a prefix. With 204 the expected line is empty and this holds
    // trivially; the exact comparison below does the work.
    EXPECT_EQ(err.rfind(c.want_first_line, 0), 0u) << err;
    if (c.answer.is_null()) {
      // The text inside the parentheses comes from the transport and varies, so only the two ends
      // of the message are fixed.
      EXPECT_NE(err.find(") — signing out locally anyway\n" + std::string(kSignedOut)),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(err, c.want_first_line + kSignedOut);
    }
    // Only the credential goes; the rest of the file and the key stay.
    EXPECT_EQ(home.config_text(),
              "{\n  \"relay\": \"https://relay.example\",\n  \"insecureRelay\": true\n}\n");
    // Getting the same endpoint again shows that the existing key was kept and not replaced.
    EXPECT_EQ(home.make_identity(), endpoint);

    const auto reqs = home.service.requests();
    ASSERT_EQ(reqs.size(), c.answer.is_null() ? 0u : 1u);
    if (!reqs.empty()) {
      EXPECT_EQ(reqs[0].path, "/v1/revoke");
      EXPECT_EQ(reqs[0].body, "{}");
      EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-9");
    }
  }
}

TEST(Logout, NotSignedInSendsAndWritesNothing) {
  AccountHome home(AccountService::Scheme::kHttp, {{"/v1/revoke", {{{"status", 204}}}}});
  ASSERT_TRUE(home.ok()) << home.error();
  // A save would drop unknownKey, so finding the text unchanged proves that the file was not
  // rewritten, even though an entitlement is left without a token.
  const std::string text = "{\"entitlement\": {\"plan\": \"pro\"}, \"unknownKey\": 1}";
  ASSERT_TRUE(home.write_config_text(text));
  ::testing::internal::CaptureStderr();
  auto st = logout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "brenkd: not signed in (no token in brenkd.json)\n");
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(home.config_text(), text);
  EXPECT_TRUE(home.service.requests().empty());
}

TEST(Logout, UnreadableConfigurationFails) {
  AccountHome home(AccountService::Scheme::kHttp, {{"/v1/revoke", {{{"status", 204}}}}});
  ASSERT_TRUE(home.ok()) << home.error();
  // Valid JSON with a token of the wrong kind: this must be an error that names the file, not be
  // taken for a node that is signed out.
  ASSERT_TRUE(home.write_config_text("{\"token\": 5}"));
  auto st = logout();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind(home.config_file() + ": ", 0), 0u) << st.error();
  EXPECT_TRUE(home.service.requests().empty());
}

}  // namespace
}  // namespace brenk::account
