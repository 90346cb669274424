/*
 * Sends one POST over libcurl and returns the status and body, or a text that says why there is
 * none. http_post judges the URL first, then sets up an easy handle and drives it through a multi
 * handle in its own loop. The callbacks run inside multi_perform on the same thread and report
 * through one Exchange: they collect the body and note the time of the last activity, from which
 * the loop works out its deadlines. Local declaration order matters, because handles are released
 * in reverse.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

#include "account/http.h"
#include "account/posix/curl_api.h"

namespace brenk::account {
namespace {

using Clock = std::chrono::steady_clock;

// The deleters carry the function table because libcurl is loaded at run time and has no directly
// linked cleanup functions to name.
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
// Owns a string that libcurl allocates through &p. It must be released with curl_free, which
// accepts the null left when url_get fails.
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

// The state one exchange's callbacks share.
struct Exchange {
  std::string reply;
  bool too_long = false;
  Clock::time_point last_activity = Clock::now();
  // The byte totals last seen by on_progress. A call that repeats both numbers is not activity.
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_activity = Clock::now();
  // Checked before the append, so the buffer never grows past the bound; a reply of exactly
  // kMaxReplyBytes still passes. The flag keeps the reason, which curl's write error alone would
  // not tell.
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
  // curl also calls this when nothing has moved. Resetting the clock on each call would keep the
  // silence limit from ever being reached.
  if (dlnow != ex->last_down || ulnow != ex->last_up) {
    ex->last_down = dlnow;
    ex->last_up = ulnow;
    ex->last_activity = Clock::now();
  }
  return 0;
}


// Prefers the detailed text in the error buffer, which can name the host, and falls back on the
// generic text for the code when the buffer is empty.
std::string curl_failure(const CurlApi& curl, CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl.easy_strerror(code);
}

}  // namespace

Result<HttpReply> http_post(const HttpPost& request) {
  const Result<CurlApi>& loaded = curl_api();
  if (!loaded) return fail(loaded.error());
  const CurlApi& curl = *loaded;
  const std::string& url = request.url;
  const PostLimits& limits = request.limits;

  // Judge the URL before anything goes out: only https, or http to this machine.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url(), UrlDeleter{&curl});
  if (!parsed) return fail("out of memory");
  // With flags 0 curl does not supply a missing scheme, so a bare host name is not quietly given
  // one.
  if (CURLUcode uc = curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return fail("malformed account service URL \"{}\": {}", url, curl.url_strerror(uc));
  }
  CurlString scheme(curl), host(curl);
  if (curl.url_get(parsed.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) {
    return fail("malformed account service URL \"{}\": no scheme", url);
  }
  const std::string_view scheme_v(scheme.p);
  // The scheme is judged before the host is asked for: a URL of another
  // scheme need not have one.
  if (scheme_v != "https" && scheme_v != "http") return fail(check_target(scheme_v, "").error());
  if (curl.url_get(parsed.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) {
    return fail("malformed account service URL \"{}\": no host", url);
  }
  const bool loopback = is_loopback_host(host.p);
  if (Status st = check_target(scheme_v, host.p); !st) return fail(st.error());

  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) return fail("out of memory");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Exchange ex;

  curl_slist* raw_headers = nullptr;
  // A failed append returns null and leaves the old list as it was, so raw_headers is replaced
  // only on success; otherwise the list would be lost and never freed.
  auto add_header = [&raw_headers, &curl](const std::string& line) {
    if (curl_slist* next = curl.slist_append(raw_headers, line.c_str()); next != nullptr) {
      raw_headers = next;
      return true;
    }
    return false;
  };
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers) {
    headers_ok = headers_ok && add_header(name + ": " + value);
  }
  // curl's own defaults that this client does not ask for.
  headers_ok = headers_ok && add_header("Accept:") && add_header("Expect:");
  // Takes the list over before headers_ok is tested, so a partly built one is freed too. curl does
  // not copy the list, which therefore has to live through the transfer.
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers, ListDeleter{&curl});
  if (!headers_ok) return fail("out of memory");

  const std::string& payload = request.body;
  // A string_view promises no terminating null, and the options below need a C string.
  const std::string protocol(scheme_v);
  const char* ca_file = std::getenv("SSL_CERT_FILE");

  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Hands curl the very handle that was judged above, so the URL is not parsed a second time with
  // a possibly different result.
  curl.easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol.c_str());
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocol.c_str());
  // A redirect comes back as a plain status. The headers and body are not sent on to an address
  // that was never judged.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file != nullptr && ca_file[0] != '\0') curl.easy_setopt(h, CURLOPT_CAINFO, ca_file);
  // This machine is never reached through a proxy.
  if (loopback) curl.easy_setopt(h, CURLOPT_PROXY, "");
  curl.easy_setopt(h, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying the body, so payload must stay unchanged until the
  // transfer ends. The explicit size allows null bytes within it.
  curl.easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
  curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Turns down a reply whose announced length is already too large; on_data holds the same bound
  // for bytes that arrive without an announced length.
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
  // An easy handle has to leave its multi handle before either is cleaned up. Declared after both,
  // this is destroyed first on every return below.
  struct Attached {
    const CurlApi& curl;
    CURLM* multi;
    CURL* easy;
    ~Attached() { curl.multi_remove_handle(multi, easy); }
  } attached{curl, multi.get(), h};

  const auto started = Clock::now();
  const auto overall_end = started + limits.overall;
  // Starts the silence clock with the exchange, so that the time spent on setup does not count.
  ex.last_activity = started;
  enum class Limit { kNone, kSilence, kOverall } reached = Limit::kNone;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl.multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return fail(curl.multi_strerror(mc));
    }
    // Also reached when on_data stopped the transfer; the cause is sorted out after the loop.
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
    // Sleeps until the nearer deadline: with 10 s of silence allowed, 60 s overall and the last
    // activity at 55 s, that is 60 s and not 65 s. Rounding up turns a remaining 0.4 ms into 1 ms,
    // where rounding down would give 0 and a busy loop.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(overall_end, silence_end) - now);
    const int wait_ms =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, INT_MAX));
    if (CURLMcode mc = curl.multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
      return fail(curl.multi_strerror(mc));
    }
  }
  // Comes before the limits and curl's own code, which would report the deliberate stop as a write
  // error.
  if (ex.too_long) {
    return fail(reply_too_long_text());
  }
  if (reached == Limit::kSilence) {
    return fail(limit_text(LimitReached::kSilence, limits));
  }
  if (reached == Limit::kOverall) {
    return fail(limit_text(LimitReached::kOverall, limits));
  }
  // Means nothing until done is set, as the loop may find no message for this handle.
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
    return fail(reply_too_long_text());
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // curl's own timer is only the connect limit; the transfer never started.
    curl_off_t pretransfer = 0;
    curl.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
      return fail(limit_text(LimitReached::kConnect, limits));
    }
  }
  // A timeout after the connect phase also ends here, with curl's own text.
  if (rc != CURLE_OK) return fail(curl_failure(curl, rc, errbuf));

  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // curl reports 0 when no response code was received. The upper bound keeps the cast to 16 bits
  // from changing the number.
  if (status <= 0 || status > 65535) return fail("no HTTP status in the account service's reply");

  return HttpReply{static_cast<std::uint16_t>(status), std::move(ex.reply)};
}

}  // namespace brenk::account
