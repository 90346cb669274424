/*
 * Checks the parts of the sign-in flow that need neither network nor terminal: error wording,
 * address clean-up, code digits and the proof message. The cases are mostly tables of input and
 * exact expected text, so changing a user-visible message means changing its row here. login()
 * itself is not run.
 */
#include "account/login.h"

#include <gtest/gtest.h>

#include <string>

namespace brenk::account {
namespace {

using Json = nlohmann::json;

// Compares whole strings, which pins punctuation, padding and line breaks as well as the choice of
// branch.
TEST(DescribeAccountError, EveryReasonAndItsDefaults) {
  struct Case {
    const char* name;
    int status;
    Json body;
    std::string want;
  };
  // The rows run from replies without a usable error word to the known reasons. A retryAfter that
  // is negative, fractional or text must give the default 60, just like a missing one. In the odd
  // device list the cap falls back to 3 although four entries are printed, because it is not
  // derived from the list. Its last entry is a bare number and still yields a line of question
  // marks.
  const Case cases[] = {
      {"no body", 500, nullptr, "the account service answered unexpectedly (HTTP 500)"},
      {"no error key",
       418,
       {{"message", "x"}},
       "the account service answered unexpectedly (HTTP 418)"},
      {"empty error", 400, {{"error", ""}}, "the account service answered unexpectedly (HTTP 400)"},
      {"error not a string",
       400,
       {{"error", 7}},
       "the account service answered unexpectedly (HTTP 400)"},
      {"body is an array", 502, Json::array({"error"}),
       "the account service answered unexpectedly (HTTP 502)"},
      {"other word",
       403,
       {{"error", "forbidden"}},
       "the account service answered forbidden (HTTP 403)"},
      {"rate limited",
       429,
       {{"error", "rate_limited"}, {"retryAfter", 17}},
       "too many attempts — try again in 17s"},
      {"rate limited, no retryAfter",
       429,
       {{"error", "rate_limited"}},
       "too many attempts — try again in 60s"},
      {"rate limited, negative",
       429,
       {{"error", "rate_limited"}, {"retryAfter", -5}},
       "too many attempts — try again in 60s"},
      {"rate limited, fraction",
       429,
       {{"error", "rate_limited"}, {"retryAfter", 2.5}},
       "too many attempts — try again in 60s"},
      {"rate limited, text",
       429,
       {{"error", "rate_limited"}, {"retryAfter", "9"}},
       "too many attempts — try again in 60s"},
      {"code expired",
       410,
       {{"error", "code_expired"}},
       "that code expired or was used up — run `brenkd login` again"},
      {"invalid proof",
       400,
       {{"error", "invalid_proof"}},
       "this node's identity key didn't match — retry, or report a bug"},
      // invalid_code has no special wording outside the code loop.
      {"invalid code",
       401,
       {{"error", "invalid_code"}},
       "the account service answered invalid_code (HTTP 401)"},
      {"device limit",
       409,
       {{"error", "device_limit_reached"},
        {"cap", 2},
        {"devices",
         {{{"kind", "node"}, {"label", "desk"}, {"endpointId", "aa"}},
          {{"kind", "app"}, {"endpointId", "0123abcd"}}}}},
       "this account already has its 2 devices:\n"
       "    node desk\n"
       "    app  0123abcd\n"
       "  remove one in the app (Settings → Devices), then `brenkd login`"},
      {"device limit, odd devices",
       409,
       {{"error", "device_limit_reached"},
        {"devices", Json::array({Json::object(), Json{{"kind", "tablet"}, {"label", 5}},
                                 Json{{"kind", "é"}, {"label", "x"}}, 3})}},
       "this account already has its 3 devices:\n"
       "    ?    ?\n"
       "    tablet ?\n"
       "    é    x\n"
       "    ?    ?\n"
       "  remove one in the app (Settings → Devices), then `brenkd login`"},
      {"device limit, devices not a list",
       409,
       {{"error", "device_limit_reached"}, {"cap", 5}, {"devices", {{"a", 1}}}},
       "this account already has its 5 devices:\n"
       "  remove one in the app (Settings → Devices), then `brenkd login`"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure, since every row shares the assertion below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_account_error(static_cast<std::uint16_t>(c.status), c.body), c.want);
  }
}

TEST(LoginInput, EmailNormalisationAndAcceptance) {
  struct Case {
    std::string typed;
    std::string want;
    bool accepted;
  };
  // The rejected rows each fail for their own reason: "@" has the sign but is one byte long,
  // "alice.example.com" is long enough but lacks the sign, and "ab" fails on both. The last row
  // also shows that trimming covers Unicode spaces, not just ASCII ones.
  const Case cases[] = {
      {"  Alice@Example.COM \t", "alice@example.com", true},
      {"a@b", "a@b", true},
      {"ab", "ab", false},
      {"@", "@", false},
      {"alice.example.com", "alice.example.com", false},
      {"\u00a0ÄLICE@x\u3000", "Älice@x", true},  // only ASCII letters change case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Acceptance is tested on the normalized text, in the order login() uses, so surrounding
    // spaces cannot help a short address reach 3 bytes.
    const std::string email = normalize_email(c.typed);
    EXPECT_EQ(email, c.want);
    EXPECT_EQ(is_acceptable_email(email), c.accepted);
  }
}

TEST(LoginInput, CodeDigitsAndProofMessage) {
  // The leading zero must survive: the code is handled as text, and as a number it would shrink to
  // five digits.
  EXPECT_EQ(code_digits("093-532"), "093532");
  EXPECT_EQ(code_digits(" 0 9 3 5 3 2x"), "093532");
  EXPECT_EQ(code_digits("٣١٢"), "");  // only ASCII digits count
  // Spelled out as a literal instead of being built from kProofContext, so a change to the prefix
  // or the separators fails here. Nothing separates the prefix from the address.
  EXPECT_EQ(enrollment_proof_message("a@b.c", "093532", "ab12"),
            "brenk-node-enroll-v1a@b.c:093532:ab12");
}

}  // namespace
}  // namespace brenk::account
