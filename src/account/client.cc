#include "account/client.h"

#include <fmt/format.h>

#include <cstdlib>

#include "account/http.h"
#include "account/text.h"
#include "platform/process.h"
#include "state/strict_json.h"
#include "util/utf8.h"

namespace brenk::account {
namespace {

// The deepest reply body read: the reply object, and in it values as deep as
// brenkd.json holds, since callers store them there as received. Deeper text
// is refused while it is read, before it is built into a value.
constexpr int kMaxReplyDepth = state::kMaxJsonDepth + 1;

}  // namespace

std::string account_base_url() {
  std::string url(kDefaultBaseUrl);
  if (auto v = platform::get_env("BRENK_API_URL"); v && !v->empty() && util::is_valid_utf8(*v)) {
    url = std::move(*v);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AccountReply post_json(std::string_view path, const nlohmann::json& body,
                       const std::optional<std::string>& token, const PostLimits& limits) {
  HttpPost request;
  request.url = account_base_url() + std::string(path);
  request.headers.emplace_back("Content-Type", "application/json");
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.body = compact_json(body);
  request.limits = limits;
  auto reply = http_post(request);
  if (!reply) return fail(reply.error());

  Answered answer;
  answer.status = reply->status;
  if (!reply->body.empty()) {
    const std::string text = utf8_lossy(reply->body);
    std::string_view json_text(text);
    if (json_text.starts_with("\xEF\xBB\xBF")) json_text.remove_prefix(3);  // a byte-order mark
    state::JsonReader reader(json_text, kMaxReplyDepth);
    auto value = reader.read_value();
    if (value && reader.finish()) {
      answer.body = std::move(*value);
    } else if (reader.depth_exceeded()) {
      // Not "null": the caller would take it for an answer without content.
      return fail("the account service's reply nests deeper than {} levels", kMaxReplyDepth);
    }
  }
  return answer;
}

}  // namespace brenk::account
