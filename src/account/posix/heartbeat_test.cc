/*
 * Drives heartbeat_once against a scripted local account service and judges it by the Status it
 * returns, the requests the service recorded and what brenkd.json holds afterwards. The state
 * files and the scripted reply have to be in place before the beat, which takes its token from the
 * file. A marker key in that file tells a skipped save from one that wrote equal values. The last
 * test runs the beat on a second thread and changes the file while the reply is held back.
 */
#include "account/heartbeat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "account/logout.h"
#include "support/account_service/signed_in_home.h"

namespace brenk::account {
namespace {

using testing::AccountHome;
using testing::AccountService;
using Json = nlohmann::json;

// A signed-in node whose brenkd.json carries a key that no save keeps, so a
// test can tell whether the file was rewritten.
constexpr const char* kSignedIn =
    "{\"insecureRelay\": false, \"token\": \"tok-1\", \"entitlement\": {\"plan\": \"pro\"}, "
    "\"untouchedMarker\": 1}\n";

// Gives each test its own home and service. A fatal failure in SetUp keeps gtest from running the
// test body against a home that did not come up.
class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<AccountHome>(AccountService::Scheme::kHttps);
    ASSERT_TRUE(home_->ok()) << home_->error();
  }
  bool untouched() const {
    return home_->config_text().find("untouchedMarker") != std::string::npos;
  }
  // A failed load is recorded without ending the test, since ASSERT cannot be used in a function
  // that returns a value. The empty config lets the caller go on without dereferencing a failed
  // Result.
  state::NodeConfig config() const {
    auto c = state::load_config();
    EXPECT_TRUE(c) << c.error();
    return c ? *c : state::NodeConfig{};
  }

  std::unique_ptr<AccountHome> home_;
};

// Having nothing to report with counts as success: all three beats return true, and none may
// create the missing key or directory on the way.
TEST_F(Heartbeat, SignedOutOrKeylessNodeSendsNothingAndCreatesNoKey) {
  // The service would answer 200, so a beat sent by mistake would still succeed; only the empty
  // request log at the end shows that none went out.
  home_->service.set_script({{"/v1/heartbeat", {{{"status", 200}}}}});
  // Signed in, but no brenkd.key.
  ASSERT_TRUE(home_->write_config_text(kSignedIn));
  EXPECT_TRUE(heartbeat_once());
  EXPECT_FALSE(std::filesystem::exists(home_->key_file()));
  // A key, but no token.
  home_->make_identity();
  ASSERT_TRUE(home_->write_config_text("{\"untouchedMarker\": 1}"));
  EXPECT_TRUE(heartbeat_once());
  // No state directory at all.
  std::filesystem::remove_all(home_->state_dir());
  EXPECT_TRUE(heartbeat_once());
  EXPECT_FALSE(std::filesystem::exists(home_->state_dir()));

  EXPECT_TRUE(home_->service.requests().empty());
}

// A reply without an entitlement, with a null one or with a body that is not JSON counts as no
// news: the beat succeeds and the file is not rewritten.
TEST_F(Heartbeat, SavesOnlyAChangedEntitlement) {
  const std::string endpoint = home_->make_identity();
  ASSERT_FALSE(endpoint.empty());
  struct Case {
    const char* name;
    Json reply;
    bool saved;
  };
  const Case cases[] = {
      {"same", {{"entitlement", {{"plan", "pro"}}}}, false},
      {"absent", {{"ok", true}}, false},
      {"null", {{"entitlement", nullptr}}, false},
      {"not json", nullptr, false},
      {"changed", {{"entitlement", {{"plan", "team"}, {"seats", 5}}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(home_->write_config_text(kSignedIn));
    // A null reply in the table stands for the case that is not JSON and is sent as a raw body,
    // still with status 200.
    home_->service.set_script({{"/v1/heartbeat",
                                {c.reply.is_null() ? Json{{"status", 200}, {"body", "<html>"}}
                                                   : Json{{"status", 200}, {"json", c.reply}}}}});
    auto st = heartbeat_once();
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(!untouched(), c.saved);
    auto cfg = config();
    EXPECT_EQ(cfg.token, "tok-1");
    EXPECT_EQ(cfg.entitlement, c.saved ? c.reply["entitlement"] : Json({{"plan", "pro"}}));
  }
  const auto reqs = home_->service.requests();
  // The log runs on across set_script calls, so five cases must leave exactly five requests; a
  // silent retry would raise the count.
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].path, "/v1/heartbeat");
  // Compared as exact text, so key order, spacing and the version number are pinned too, and a new
  // version has to be entered here.
  EXPECT_EQ(reqs[0].body, "{\"endpointId\":\"" + endpoint + "\",\"version\":\"0.1.14\"}");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-1");
}

// The credential goes only when status 401 and the error "revoked" come together. Either half
// alone is an ordinary failure that leaves the file as it was.
TEST_F(Heartbeat, RevokedDropsTheCredentialOtherAnswersFail) {
  home_->make_identity();
  struct Case {
    const char* name;
    Json answer;
    std::string want_error;  // empty: success
    bool dropped;
  };
  // The failure text quotes the parsed reply, so a body that does not parse, empty or HTML,
  // appears as null.
  const Case cases[] = {
      {"revoked", {{"status", 401}, {"json", {{"error", "revoked"}}}}, "", true},
      {"401 other",
       {{"status", 401}, {"json", {{"error", "expired"}}}},
       "heartbeat HTTP 401: {\"error\":\"expired\"}",
       false},
      {"401 without error", {{"status", 401}, {"body", ""}}, "heartbeat HTTP 401: null", false},
      {"revoked with 403",
       {{"status", 403}, {"json", {{"error", "revoked"}}}},
       "heartbeat HTTP 403: {\"error\":\"revoked\"}",
       false},
      {"500 html", {{"status", 500}, {"body", "<h1>down</h1>"}}, "heartbeat HTTP 500: null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(home_->write_config_text(kSignedIn));
    home_->service.set_script({{"/v1/heartbeat", {c.answer}}});
    ::testing::internal::CaptureStderr();
    auto st = heartbeat_once();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.want_error.empty()) {
      ASSERT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.want_error);
    }
    auto cfg = config();
    EXPECT_EQ(cfg.token.has_value(), !c.dropped);
    EXPECT_EQ(cfg.entitlement.has_value(), !c.dropped);
    EXPECT_EQ(untouched(), !c.dropped);
    // The notice must be all of stderr. The failing cases print nothing, as their text travels
    // only in the Status.
    EXPECT_EQ(err, c.dropped ? "brenkd: this node was revoked from its account — credential "
                               "dropped (run `brenkd login` to re-register)\n"
                             : "");
    // The node key outlives a revocation, so a later login can present the same identity.
    EXPECT_TRUE(std::filesystem::exists(home_->key_file()));
  }
}

// brenkd.json must always load again: a reply whose entitlement the loader
// could not read back (too deep, too large) is refused before anything is
// saved, whatever its depth, without exhausting the stack or the memory.
TEST_F(Heartbeat, RepliesThatBrenkdJsonCouldNotHoldAreNeverSaved) {
  home_->make_identity();
  for (const auto& c : testing::unstorable_replies()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(home_->write_config_text(kSignedIn));
    // Comparing the whole text is stricter than looking for the marker: any change to the file
    // shows.
    const std::string before = home_->config_text();
    home_->service.set_script({{"/v1/heartbeat", {{{"status", 200}, {"body", c.body}}}}});
    auto st = heartbeat_once();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find(c.refusal), std::string::npos) << st.error();
    EXPECT_EQ(home_->config_text(), before);
    EXPECT_TRUE(state::load_config());
  }

  // The deepest entitlement brenkd.json holds is stored and reads back.
  ASSERT_TRUE(home_->write_config_text(kSignedIn));
  // Tests the limit from the inside, since the refusals above would also pass if nested
  // entitlements were turned down altogether.
  home_->service.set_script(
      {{"/v1/heartbeat", {{{"status", 200}, {"body", testing::nested_entitlement_reply(128)}}}}});
  auto st = heartbeat_once();
  ASSERT_TRUE(st) << st.error();
  EXPECT_FALSE(untouched());
  const state::NodeConfig stored = config();
  ASSERT_TRUE(stored.entitlement);
  const nlohmann::json* level = &*stored.entitlement;
  size_t depth = 0;
  // Follows the first elements down and counts arrays: [[]] gives 2, because the empty inner one
  // is counted before the break. The bound of 200 ends the walk if the nesting is deeper than
  // expected, and the check for 128 then fails.
  while (level->is_array() && depth < 200) {
    ++depth;
    if (level->empty()) break;
    level = &level->front();
  }
  EXPECT_EQ(depth, 128u);
}

TEST_F(Heartbeat, UnreachableServiceIsAFailureThatChangesNothing) {
  home_->make_identity();
  ASSERT_TRUE(home_->write_config_text(kSignedIn));
  // Port 1 is expected to have no listener, so the connection is refused at once instead of
  // running into a time limit.
  testing::ScopedEnvVar url("BRENK_API_URL", "https://127.0.0.1:1");
  auto st = heartbeat_once();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("127.0.0.1"), std::string::npos) << st.error();
  EXPECT_TRUE(untouched());
}

// A reply that arrives after brenkd.json changed under the beat is applied to
// the file as it is then, and only while it still holds the beat's token.
TEST_F(Heartbeat, ReplyNeverUndoesALogoutOrALoginDuringTheBeat) {
  home_->make_identity();
  struct Case {
    const char* name;
    Json reply;
    bool logout;  // else a new login replaces the token during the beat
    std::optional<std::string> want_token;
    std::optional<Json> want_entitlement;
  };
  // Two replies that would each change the file, crossed with two ways for tok-1 to vanish
  // meanwhile. The wanted values are what the logout or the login left, as if the reply had never
  // come.
  const Case cases[] = {
      {"changed entitlement vs logout",
       {{"status", 200}, {"json", {{"entitlement", {{"plan", "team"}}}}}},
       true,
       std::nullopt,
       std::nullopt},
      {"revoked vs logout",
       {{"status", 401}, {"json", {{"error", "revoked"}}}},
       true,
       std::nullopt,
       std::nullopt},
      {"changed entitlement vs new login",
       {{"status", 200}, {"json", {{"entitlement", {{"plan", "team"}}}}}},
       false,
       "tok-2",
       Json{{"plan", "free"}}},
      {"revoked vs new login",
       {{"status", 401}, {"json", {{"error", "revoked"}}}},
       false,
       "tok-2",
       Json{{"plan", "free"}}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(home_->write_config_text(kSignedIn));
    // Each round needs a new name: a release file left by the round before would let the reply go
    // at once, and nothing would overlap.
    const std::string release = home_->service.file("release-" + std::to_string(round++));
    Json held = c.reply;
    held["hold_until"] = release;
    home_->service.set_script({{"/v1/heartbeat", {held}}, {"/v1/revoke", {{{"status", 204}}}}});
    // The log also holds earlier rounds and the revoke requests of logout, so the wait below
    // counts from here and not from the round number.
    const size_t before = home_->service.requests().size();

    auto beat = std::async(std::launch::async, [] { return heartbeat_once(); });
    // Once the request has arrived, the beat has already read tok-1. Changing the file sooner
    // could let it start from the new state.
    ASSERT_TRUE(home_->service.wait_for_requests(before + 1));
    ::testing::internal::CaptureStderr();
    if (c.logout) {
      EXPECT_TRUE(logout());
    } else {
      ASSERT_TRUE(home_->write_config_text(
          "{\"token\": \"tok-2\", \"entitlement\": {\"plan\": \"free\"}}"));
    }
    // Must come after the change above, or the reply could be applied to the old file.
    std::ofstream(release) << "go";
    auto st = beat.get();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(st) << st.error();
    // logout writes lines of its own to stderr, so only the revocation notice is searched for. A
    // verdict on the old token must not be announced.
    EXPECT_EQ(err.find("revoked from its account"), std::string::npos) << err;

    auto cfg = config();
    EXPECT_EQ(cfg.token, c.want_token);
    EXPECT_EQ(cfg.entitlement, c.want_entitlement);
  }
}

}  // namespace
}  // namespace brenk::account
