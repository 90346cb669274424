/*
 * Asks the running daemon for its sessions over its socket and prints them as a table or as JSON.
 * One connection carries two requests, a greeting with id 1 and the listing with id 2, and each
 * reply is awaited before going on. Frames that do not answer the current request are skipped. A
 * single deadline spans both replies, so unrelated frames cannot prolong the wait.
 */
#include "cli/terms_cmd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/output.h"
#include "platform/endpoint.h"
#include "platform/os_error.h"
#include "state/state_dir.h"
#include "util/shortened_limit.h"
#include "wire/frame.h"
#include "wire/json_body.h"

namespace brenk::cli {
namespace {

// An id shorter than this is listed whole, as substr stops at the end.
constexpr size_t kShortId = 8;

// A daemon answers a listing at once; one that took the connection and then
// says nothing (stopped in a debugger, wedged) must not hang the command.
// BRENK_TERMS_DEADLINE_MS lets tests shorten it.
constexpr std::chrono::milliseconds kReplyDeadline{10000};

int terms_failed(std::string_view error) {
  write_err(fmt::format("brenkd terms: {}\n", error));
  return 1;
}

// The end of the whole exchange, set on the stream before the first read.
struct ReplyDeadline {
  // Used only to word the timeout message; `at` is what decides.
  std::chrono::milliseconds limit;
  std::chrono::steady_clock::time_point at;
};

// Reads frames until the reply `Reply` to request `id` (or an Error for it).
template <class Reply>
Result<Reply> await_reply(platform::Stream& stream, uint32_t id, const ReplyDeadline& deadline) {
  for (;;) {
    auto frame = wire::read_frame(stream);
    if (!frame) {
      // The clock, not the error, tells a timeout from a closed connection, so a failure after the
      // deadline counts as a timeout. The limit prints in seconds: 10000 ms as "10 s", 250 ms as
      // "0.25 s".
      if (std::chrono::steady_clock::now() >= deadline.at) {
        return fail("the daemon did not answer within {:g} s",
                    std::chrono::duration<double>(deadline.limit).count());
      }
      return fail("the daemon closed the connection ({})", frame.error());
    }
    const auto tag = static_cast<wire::Tag>(frame->tag);
    if (tag == wire::Tag::Error) {
      auto e = wire::decode_json<wire::Error>(frame->body);
      // An Error with id 0 ends the wait for whichever request is pending. One for another id, or
      // one that cannot be decoded, is skipped.
      if (e && (e->id == id || e->id == 0)) {
        return fail("error from daemon ({}): {}", e->code, e->msg);
      }
      continue;
    }
    if (tag != Reply::kTag) continue;  // output of no concern here
    auto reply = wire::decode_json<Reply>(frame->body);
    if (!reply) return fail("unreadable {} from the daemon: {}", Reply::kName, reply.error());
    // A reply of the right kind with another id is dropped, and reading goes on.
    if (reply->id == id) return std::move(*reply);
  }
}

template <class M>
Status send(platform::Stream& stream, wire::Tag tag, const M& msg) {
  auto frame = wire::encode_json(tag, msg);
  if (!frame) return fail(frame.error());
  return wire::write_frame(stream, *frame);
}

Result<std::vector<wire::SessionInfo>> ask_sessions(platform::Stream& stream) {
  const auto limit = util::shortened_limit("BRENK_TERMS_DEADLINE_MS", kReplyDeadline);
  const ReplyDeadline deadline{limit, std::chrono::steady_clock::now() + limit};
  stream.set_read_deadline(deadline.at);
  wire::Hello hello;
  hello.id = 1;
  hello.op = "hello";
  hello.proto = 1;
  if (auto st = send(stream, wire::Tag::Hello, hello); !st) return fail(st.error());
  // Only the arrival of the greeting's reply matters; its fields are not used.
  if (auto ok = await_reply<wire::HelloOk>(stream, 1, deadline); !ok) return fail(ok.error());
  wire::OpOnly list;
  list.id = 2;
  list.op = "listSessions";
  if (auto st = send(stream, wire::Tag::ListSessions, list); !st) return fail(st.error());
  auto reply = await_reply<wire::SessionList>(stream, 2, deadline);
  if (!reply) return fail(reply.error());
  // Oldest first; sessions with equal times keep the daemon's order.
  std::stable_sort(reply->sessions.begin(), reply->sessions.end(),
                   [](const auto& a, const auto& b) { return a.spawnedAt < b.spawnedAt; });
  return std::move(reply->sessions);
}

// A span of time in at most two units: "42s", "5m07s", "2h05m", "3d04h".
std::string age_text(int64_t millis) {
  // A start time ahead of this clock gives age 0 instead of a negative one. For 7530000 ms, s is
  // 7530: 7530 / 3600 is 2 and the remaining 330 s make 5 minutes, so "2h05m", with the last 30 s
  // dropped.
  const int64_t s = std::max<int64_t>(millis, 0) / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  if (s < 86400) return fmt::format("{}h{:02}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}d{:02}h", s / 86400, (s % 86400) / 3600);
}

// A kind chosen by a client is shown without its control characters.
std::string visible(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return out;
}

}  // namespace

std::string terms_table(const std::vector<wire::SessionInfo>& sessions, int64_t now_millis) {
  constexpr size_t kColumns = 8;
  using Row = std::array<std::string, kColumns>;
  std::vector<Row> rows{{"ID", "KIND", "PID", "ALIVE", "OUTPUT", "AGE", "CPU%", "MEM"}};
  for (const auto& s : sessions) {
    // Values the daemon did not give show as "-", as does a CPU figure that is not finite. Memory
    // is in units of 1048576 bytes: 1572864 gives "1.5M".
    rows.push_back({
        s.uuid.substr(0, kShortId),
        s.kind.empty() ? "-" : visible(s.kind),
        s.shellPid ? std::to_string(*s.shellPid) : "-",
        s.alive ? "yes" : "no",
        std::to_string(s.totalWritten),
        age_text(now_millis - s.spawnedAt),
        s.cpu && std::isfinite(*s.cpu) ? fmt::format("{:.1f}", *s.cpu) : "-",
        s.memoryBytes ? fmt::format("{:.1f}M", static_cast<double>(*s.memoryBytes) / 1048576.0)
                      : "-",
    });
  }
  // The heading row is measured too, so no column is narrower than its title.
  std::array<size_t, kColumns> width{};
  for (const auto& r : rows) {
    for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], r[c].size());
  }
  // Words left-aligned, numbers right-aligned.
  constexpr std::array<bool, kColumns> kRight = {false, false, true, false, true, true, true, true};
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < kColumns; ++c) {
      if (c > 0) line += "  ";
      line +=
          kRight[c] ? fmt::format("{:>{}}", r[c], width[c]) : fmt::format("{:<{}}", r[c], width[c]);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

int terms_command(const TermsArgs& args) {
  auto dir = state::state_dir();
  if (!dir) return terms_failed(dir.error());
  const auto path = platform::socket_path(*dir);
  auto stream = platform::connect_socket(path);
  // The error arrives as text, so the two codes are recognised by comparing it with this
  // platform's text for each.
  if (!stream) {
    // Nothing there, or a socket left by a daemon that ended.
    if (stream.error() == platform::os_error_text(ENOENT) ||
        stream.error() == platform::os_error_text(ECONNREFUSED)) {
      return terms_failed(
          fmt::format("no daemon is running (nothing answers at {})", path.string()));
    }
    return terms_failed(fmt::format("connect {}: {}", path.string(), stream.error()));
  }
  auto sessions = ask_sessions(**stream);
  if (!sessions) return terms_failed(sessions.error());

  if (args.json) {
    wire::SessionList list;
    list.sessions = *sessions;
    auto frame = wire::encode_json(list);
    if (!frame) return terms_failed(frame.error());
    // The final false turns off exceptions, so bad input gives a discarded value to test. The id
    // is then erased because it numbers a request and says nothing about the sessions.
    auto doc = nlohmann::json::parse(frame->body.begin(), frame->body.end(), nullptr, false);
    if (doc.is_discarded()) return terms_failed("the session list could not be encoded");
    doc.erase("id");
    write_out(doc.dump(2) + "\n");
    return 0;
  }
  // Only the table form gets here; with JSON an empty list is still printed as a document.
  if (sessions->empty()) {
    write_err("brenkd terms: no sessions\n");
    return 0;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  write_out(terms_table(*sessions, now));
  return 0;
}

}  // namespace brenk::cli
