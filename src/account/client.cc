#include "account/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

#include "account/curl_api.h"
#include "account/text.h"
#include "platform/net.h"
#include "state/strict_json.h"
#include "util/utf8.h"

namespace brenk::account {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  const CurlApi* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct UrlDeleter {
  const CurlApi* curl;
  void operator()(CURLU* h) const { curl->url_cleanup(h); }
};
struct ListDeleter {
  const CurlApi* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};
struct CurlString {
  explicit CurlString(const CurlApi& curl) : curl(&curl) {}
  CurlString(const CurlString&) = delete;
  CurlString& operator=(const CurlString&) = delete;
  ~CurlString() { curl->free(p); }
  const CurlApi* curl;
  char* p = nullptr;
};

struct MultiDeleter {
  const CurlApi* curl;
  void operator()(CURLM* h) const { curl->multi_cleanup(h); }
};

// The deepest reply body read: the reply object, and in it values as deep as
// brenkd.json holds, since callers store them there as received. Deeper text
// is refused while it is read, before it is built into a value.
constexpr int kMaxReplyDepth = state::kMaxJsonDepth + 1;

// The state one exchange's callbacks share.
struct Exchange {
  std::string reply;
  bool too_long = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_activity = Clock::now();
  if (ex->reply.size() + n > kMaxReplyBytes) {
    ex->too_long = true;
    return 0;  // makes curl stop with a write error
  }
  ex->reply.append(data, n);
  return n;
}

// Header lines are data from the service too: one arriving byte by byte keeps
// the exchange alive like a trickling body.
size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->last_activity = Clock::now();
  return size * count;
}

// Called by curl whenever it works on the exchange: bytes moved in either
// direction count as activity (the request body going out included).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (dlnow != ex->last_down || ulnow != ex->last_up) {
    ex->last_down = dlnow;
    ex->last_up = ulnow;
    ex->last_activity = Clock::now();
  }
  return 0;
}

// "15 seconds", "1 second", "300 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 != 0) return fmt::format("{} ms", ms);
  return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
}

bool is_loopback_host(std::string host) {
  if (platform::is_loopback_address(host)) return true;
  if (host.starts_with('[')) return false;  // a bracketed address that is not loopback
  // curl answers "localhost" with the loopback addresses itself, without asking
  // a resolver that could be told otherwise.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "localhost";
}

std::string curl_failure(const CurlApi& curl, CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl.easy_strerror(code);
}

}  // namespace

std::string account_base_url() {
  std::string url(kDefaultBaseUrl);
  if (const char* env = std::getenv("BRENK_API_URL"); env != nullptr) {
    std::string_view v(env);
    if (!v.empty() && util::is_valid_utf8(v)) url.assign(v);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AccountReply post_json(std::string_view path, const nlohmann::json& body,
                       const std::optional<std::string>& token, const PostLimits& limits) {
  const Result<CurlApi>& loaded = curl_api();
  if (!loaded) return fail(loaded.error());
  const CurlApi& curl = *loaded;
  const std::string url = account_base_url() + std::string(path);

  // Judge the URL before anything goes out: only https, or http to this machine.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url(), UrlDeleter{&curl});
  if (!parsed) return fail("out of memory");
  if (CURLUcode uc = curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return fail("malformed account service URL \"{}\": {}", url, curl.url_strerror(uc));
  }
  CurlString scheme(curl), host(curl);
  if (curl.url_get(parsed.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) {
    return fail("malformed account service URL \"{}\": no scheme", url);
  }
  const std::string_view scheme_v(scheme.p);
  if (scheme_v != "https" && scheme_v != "http") {
    return fail("unsupported scheme \"{}\" in account service URL (https only)", scheme.p);
  }
  if (curl.url_get(parsed.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) {
    return fail("malformed account service URL \"{}\": no host", url);
  }
  const bool loopback = is_loopback_host(host.p);
  if (scheme_v == "http" && !loopback) {
    return fail("refusing plain http to {}: the account service is reached over https", host.p);
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) return fail("out of memory");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Exchange ex;

  curl_slist* raw_headers = nullptr;
  auto add_header = [&raw_headers, &curl](const std::string& line) {
    if (curl_slist* next = curl.slist_append(raw_headers, line.c_str()); next != nullptr) {
      raw_headers = next;
      return true;
    }
    return false;
  };
  bool headers_ok = add_header("Content-Type: application/json");
  if (token) headers_ok = headers_ok && add_header("Authorization: Bearer " + *token);
  // curl's own defaults that this client does not ask for.
  headers_ok = headers_ok && add_header("Accept:") && add_header("Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers, ListDeleter{&curl});
  if (!headers_ok) return fail("out of memory");

  const std::string payload = compact_json(body);
  const std::string protocol(scheme_v);
  const char* ca_file = std::getenv("SSL_CERT_FILE");

  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol.c_str());
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocol.c_str());
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file != nullptr && ca_file[0] != '\0') curl.easy_setopt(h, CURLOPT_CAINFO, ca_file);
  // This machine is never reached through a proxy.
  if (loopback) curl.easy_setopt(h, CURLOPT_PROXY, "");
  curl.easy_setopt(h, CURLOPT_POST, 1L);
  curl.easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
  curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  // The exchange is driven here rather than by curl_easy_perform, so that the
  // silence and overall limits end it when they are due, not at curl's next
  // once-a-second look.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(), MultiDeleter{&curl});
  if (!multi) return fail("out of memory");
  if (CURLMcode mc = curl.multi_add_handle(multi.get(), h); mc != CURLM_OK) {
    return fail(curl.multi_strerror(mc));
  }
  struct Attached {
    const CurlApi& curl;
    CURLM* multi;
    CURL* easy;
    ~Attached() { curl.multi_remove_handle(multi, easy); }
  } attached{curl, multi.get(), h};

  const auto started = Clock::now();
  const auto overall_end = started + limits.overall;
  ex.last_activity = started;
  enum class Limit { kNone, kSilence, kOverall } reached = Limit::kNone;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl.multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return fail(curl.multi_strerror(mc));
    }
    if (running == 0) break;
    const auto now = Clock::now();
    const auto silence_end = ex.last_activity + limits.silence;
    if (now >= overall_end) {
      reached = Limit::kOverall;
      break;
    }
    if (now >= silence_end) {
      reached = Limit::kSilence;
      break;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(overall_end, silence_end) - now);
    const int wait_ms =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, INT_MAX));
    if (CURLMcode mc = curl.multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
      return fail(curl.multi_strerror(mc));
    }
  }
  if (ex.too_long) {
    return fail("the account service's reply body exceeds {} bytes", kMaxReplyBytes);
  }
  if (reached == Limit::kSilence) {
    return fail("timed out: no data from the account service for {}",
                describe_limit(limits.silence));
  }
  if (reached == Limit::kOverall) {
    return fail("timed out: no complete reply from the account service within {}",
                describe_limit(limits.overall));
  }
  CURLcode rc = CURLE_OK;
  bool done = false;
  int queued = 0;
  while (CURLMsg* msg = curl.multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
      rc = msg->data.result;
      done = true;
    }
  }
  if (!done) return fail("the exchange with the account service ended without a result");
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    return fail("the account service's reply body exceeds {} bytes", kMaxReplyBytes);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // curl's own timer is only the connect limit; the transfer never started.
    curl_off_t pretransfer = 0;
    curl.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
      return fail("timed out: no connection to the account service within {}",
                  describe_limit(limits.connect));
    }
  }
  if (rc != CURLE_OK) return fail(curl_failure(curl, rc, errbuf));

  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0 || status > 65535) return fail("no HTTP status in the account service's reply");

  Answered answer;
  answer.status = static_cast<std::uint16_t>(status);
  if (!ex.reply.empty()) {
    const std::string text = utf8_lossy(ex.reply);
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
