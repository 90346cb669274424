#include <windows.h>
// windows.h first: these need its types.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/http.h"
#include "account/win32/cert_check.h"
#include "platform/win32/wide.h"

namespace brenk::account {
namespace {

using Clock = std::chrono::steady_clock;

// The system's text for a WinHTTP error (its messages are WinHTTP's own) or
// a system error: "The server name or address could not be resolved (os
// error 12007)".
std::string error_text(DWORD code) {
  HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST || winhttp == nullptr) {
    return platform::windows_error_text(code);
  }
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_FROM_HMODULE,
                                   winhttp, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? platform::from_wide(std::wstring_view(buf, n)) : std::string();
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) return platform::windows_error_text(code);
  return text + " (os error " + std::to_string(code) + ")";
}

struct InternetFree {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetFree>;

// The value of an environment variable, or nothing when unset or empty.
std::optional<std::string> env_text(const wchar_t* name) {
  wchar_t small[512];
  DWORD n = ::GetEnvironmentVariableW(name, small, 512);
  if (n == 0) return std::nullopt;
  if (n < 512) return platform::from_wide(std::wstring_view(small, n));
  std::wstring big(n, L'\0');
  n = ::GetEnvironmentVariableW(name, big.data(), n);
  if (n == 0 || n >= big.size()) return std::nullopt;
  return platform::from_wide(std::wstring_view(big.data(), n));
}

// One request in WinHTTP's asynchronous mode: each step is started here and
// completed by on_status on a WinHTTP thread, while the caller waits with the
// limits as deadlines; a limit that passes closes the request, which is the
// documented way to stop every step at once. Everything a step still in
// flight may touch (its buffers, the authorities) lives here, and this lives
// until both the caller and WinHTTP (its last callback) let go of it.
struct Exchange {
  enum class Step { kPending, kDone, kFailed };

  HINTERNET request = nullptr;
  Store roots;  // set: only these authorities are trusted
  std::wstring host;
  std::wstring headers;
  std::string body;
  std::vector<char> buf = std::vector<char>(64 * 1024);

  std::mutex mu;
  std::condition_variable cv;
  Step step = Step::kPending;          // guarded by mu
  DWORD error = 0;                     // guarded by mu; with kFailed
  DWORD bytes = 0;                     // guarded by mu; of the last query or read
  bool closing = false;                // guarded by mu: the close was asked for
  std::optional<std::string> refused;  // guarded by mu: the certificate check's reason
  std::atomic<int> holders{1};          // the caller, and WinHTTP once it reports to us

  void release() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void finish_step(Step how, DWORD err, DWORD n) {
    {
      std::lock_guard lock(mu);
      step = how;
      error = err;
      bytes = n;
    }
    cv.notify_all();
  }

  // Closes the request once, whoever asks first.
  void close() {
    {
      std::lock_guard lock(mu);
      if (closing) return;
      closing = true;
    }
    ::WinHttpCloseHandle(request);
  }
};

// Runs on WinHTTP's threads for the steps of one request.
void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, void* info,
                        DWORD length) {
  auto* ex = reinterpret_cast<Exchange*>(context);
  if (ex == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      // The handshake is done and nothing is sent yet: a server that does
      // not chain to the given authorities never receives the request.
      if (!ex->roots) return;
      PCCERT_CONTEXT cert = nullptr;
      DWORD size = sizeof cert;
      std::optional<std::string> why;
      if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
          cert == nullptr) {
        why = "the account service presented no certificate";
      } else {
        why = check_chain(cert, ex->roots.get(), ex->host);
        ::CertFreeCertificateContext(cert);
      }
      if (why) {
        {
          std::lock_guard lock(ex->mu);
          ex->refused = std::move(why);
        }
        ex->close();
      }
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      ex->finish_step(Exchange::Step::kDone, 0, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      DWORD n = length;
      if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
        n = info != nullptr ? *static_cast<DWORD*>(info) : 0;
      }
      ex->finish_step(Exchange::Step::kDone, 0, n);
      return;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      ex->finish_step(Exchange::Step::kFailed,
                      info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError
                                      : ERROR_WINHTTP_INTERNAL_ERROR,
                      0);
      return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ex->release();  // the last callback of the request
      return;
    default:
      return;
  }
}

constexpr DWORD kCallbackStatuses = WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                    WINHTTP_CALLBACK_FLAG_HANDLES;

// Closes the request at the end of http_post and lets go of the exchange;
// WinHTTP may still be stopping a step, and lets go of it in its own time.
struct ExchangeOwner {
  Exchange* ex = nullptr;
  ~ExchangeOwner() {
    if (ex == nullptr) return;
    if (ex->request != nullptr) ex->close();
    ex->release();
  }
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

DWORD ms(std::chrono::milliseconds d) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(d.count(), 1, INT_MAX));
}

}  // namespace

Result<HttpReply> http_post(const HttpPost& request) {
  const std::string& url = request.url;
  const PostLimits& limits = request.limits;

  // Judge the URL before anything goes out: only https, or http to this machine.
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return fail("malformed account service URL \"{}\": no scheme", url);
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return fail(check_target(scheme, "").error());
  std::wstring wide_url = platform::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return fail("malformed account service URL \"{}\": {}", url, error_text(::GetLastError()));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  if (host.empty()) return fail("malformed account service URL \"{}\": no host", url);
  std::string host_text = platform::from_wide(host);
  // IPv6 addresses are judged in the bracketed form URLs write them in.
  if (host_text.find(':') != std::string::npos && !host_text.starts_with('[')) {
    host_text = "[" + host_text + "]";
  }
  if (Status st = check_target(scheme, host_text); !st) return fail(st.error());
  const bool loopback = is_loopback_host(host_text);
  const bool secure = scheme == "https";
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.dwExtraInfoLength > 0) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Store roots;
  if (auto ca_file = env_text(L"SSL_CERT_FILE"); ca_file && secure) {
    auto loaded = load_authorities(*ca_file);
    if (!loaded) return fail(loaded.error());
    roots = std::move(*loaded);
  }

  // No user agent and no accepted types: no header the caller did not ask for.
  Internet session(::WinHttpOpen(nullptr,
                                 loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                          : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC));
  if (!session) return fail(error_text(::GetLastError()));
  // WinHTTP's own limits match the ones watched below: connecting, and every
  // wait for data in either direction.
  DWORD silence_ms = ms(limits.silence);
  if (!::WinHttpSetTimeouts(session.get(), static_cast<int>(ms(limits.connect)),
                            static_cast<int>(ms(limits.connect)), static_cast<int>(silence_ms),
                            static_cast<int>(silence_ms)) ||
      !::WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &silence_ms,
                          sizeof silence_ms)) {
    return fail(error_text(::GetLastError()));
  }
  Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(error_text(::GetLastError()));

  // Declared after the handles it lives under: it ends first.
  ExchangeOwner owner;
  owner.ex = new Exchange;
  Exchange* ex = owner.ex;
  ex->roots = std::move(roots);
  ex->host = host;
  ex->body = request.body;
  for (const auto& [name, value] : request.headers) {
    ex->headers += platform::to_wide(name + ": " + value + "\r\n");
  }
  ex->request = ::WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     secure ? WINHTTP_FLAG_SECURE : 0);
  if (ex->request == nullptr) return fail(error_text(::GetLastError()));
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ex);
  if (!::WinHttpSetOption(ex->request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return fail(error_text(::GetLastError()));
  }
  ex->holders.fetch_add(1);  // until its handle-closing report, which now reaches on_status
  if (::WinHttpSetStatusCallback(ex->request, on_status, kCallbackStatuses, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    ex->holders.fetch_sub(1);
    return fail(error_text(::GetLastError()));
  }

  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_REDIRECTS;
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;  // never the user's own credentials
  bool options_ok =
      ::WinHttpSetOption(ex->request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects,
                         sizeof redirects) &&
      ::WinHttpSetOption(ex->request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) &&
      ::WinHttpSetOption(ex->request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  if (options_ok && ex->roots) {
    // The system's authorities do not know the given ones: that one check is
    // left to on_status, which makes it against exactly those (the name and
    // the dates are still checked by WinHTTP).
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    options_ok = ::WinHttpSetOption(ex->request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  if (!options_ok) return fail(error_text(::GetLastError()));

  const auto started = Clock::now();
  const auto overall_end = started + limits.overall;
  // Why a step failed: the certificate check, WinHTTP's own limit (`theirs`),
  // or the system's error.
  auto describe = [&](DWORD err, LimitReached theirs) -> std::string {
    {
      std::lock_guard lock(ex->mu);
      if (ex->refused) return *ex->refused;
    }
    // Wine reports the socket's own time-out (WSAETIMEDOUT) rather than
    // WinHTTP's.
    if (err == ERROR_WINHTTP_TIMEOUT || err == WSAETIMEDOUT) return limit_text(theirs, limits);
    return error_text(err);
  };
  // Starts one step and waits for it until `limit` (a connect or silence
  // limit) or the overall limit, whichever comes first.
  auto run = [&](auto&& begin, LimitReached limit, std::chrono::milliseconds length)
      -> std::optional<std::string> {
    {
      std::lock_guard lock(ex->mu);
      ex->step = Exchange::Step::kPending;
    }
    if (!begin()) return describe(::GetLastError(), limit);
    const auto limit_end = Clock::now() + length;
    const bool overall_first = overall_end <= limit_end;
    std::unique_lock lock(ex->mu);
    if (!ex->cv.wait_until(lock, overall_first ? overall_end : limit_end,
                           [ex] { return ex->step != Exchange::Step::kPending; })) {
      lock.unlock();
      ex->close();
      return limit_text(overall_first ? LimitReached::kOverall : limit, limits);
    }
    const bool failed = ex->step == Exchange::Step::kFailed;
    const DWORD err = ex->error;
    lock.unlock();
    if (failed) return describe(err, limit);
    return std::nullopt;
  };

  if (auto err = run(
          [&] {
            return ::WinHttpSendRequest(
                ex->request,
                ex->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : ex->headers.c_str(),
                static_cast<DWORD>(-1L), ex->body.empty() ? WINHTTP_NO_REQUEST_DATA : ex->body.data(),
                static_cast<DWORD>(ex->body.size()), static_cast<DWORD>(ex->body.size()), context);
          },
          LimitReached::kConnect, limits.connect)) {
    return fail(*err);
  }
  if (auto err = run([&] { return ::WinHttpReceiveResponse(ex->request, nullptr); },
                     LimitReached::kSilence, limits.silence)) {
    return fail(*err);
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(ex->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX) ||
      status == 0 || status > 65535) {
    return fail("no HTTP status in the account service's reply");
  }

  HttpReply reply;
  reply.status = static_cast<std::uint16_t>(status);
  // Every pass reads at least one byte or ends; the cap and the overall limit
  // bound the passes.
  // Asking what is there first makes each read return what has arrived
  // rather than wait for a full buffer.
  for (;;) {
    if (auto err = run([&] { return ::WinHttpQueryDataAvailable(ex->request, nullptr); },
                       LimitReached::kSilence, limits.silence)) {
      return fail(*err);
    }
    DWORD available = 0;
    {
      std::lock_guard lock(ex->mu);
      available = ex->bytes;
    }
    if (available == 0) break;
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(ex->buf.size()));
    if (auto err = run(
            [&] { return ::WinHttpReadData(ex->request, ex->buf.data(), want, nullptr); },
            LimitReached::kSilence, limits.silence)) {
      return fail(*err);
    }
    DWORD got = 0;
    {
      std::lock_guard lock(ex->mu);
      got = ex->bytes;
    }
    if (got == 0) break;
    if (reply.body.size() + got > kMaxReplyBytes) return fail(reply_too_long_text());
    reply.body.append(ex->buf.data(), got);
  }
  return reply;
}

}  // namespace brenk::account
