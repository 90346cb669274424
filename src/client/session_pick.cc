/*
 * Makes session ids and turns what a person types back into one listed session. A typed id is
 * tried first as a whole UUID, then as a prefix of hex digits; a prefix that fits several sessions
 * is answered with the same short ids that listings show. The functions keep no state and work on
 * the list the caller passes in.
 */
#include "client/session_pick.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "client/format.h"
#include "util/quote.h"

namespace brenk::client {
namespace {

// The hexadecimal digits of a UUID text, lower case; nullopt when `text` has
// anything but hex digits and hyphens.
std::optional<std::string> hex_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

Uuid new_session_uuid() {
  // std::random_device reads the kernel's random source on Linux.
  std::random_device rd;
  Uuid u;
  // Each draw fills four bytes, lowest first: 0x11223344 is stored as 44 33 22 11. The byte count
  // must be a multiple of four, or the last round would write past the end.
  for (size_t i = 0; i < u.bytes.size(); i += 4) {
    const uint32_t r = rd();
    for (size_t j = 0; j < 4; ++j) u.bytes[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0f) | 0x40);  // version 4
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u;
}

std::vector<std::string> short_ids(const std::vector<wire::SessionInfo>& sessions) {
  constexpr size_t kMin = 8;
  std::vector<std::string> out;
  out.reserve(sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    const std::string& mine = sessions[i].uuid;
    size_t len = std::min(kMin, mine.size());
    for (size_t j = 0; j < sessions.size(); ++j) {
      if (j == i) continue;
      const std::string& other = sessions[j].uuid;
      size_t common = 0;
      while (common < mine.size() && common < other.size() && mine[common] == other[common]) {
        ++common;
      }
      // One character past the longest shared start tells two ids apart: ids sharing 10 characters
      // need 11. The cap at the full length matters when one id equals or begins another.
      len = std::max(len, std::min(common + 1, mine.size()));
    }
    out.push_back(mine.substr(0, len));
  }
  return out;
}

void sort_sessions(std::vector<wire::SessionInfo>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
    if (a.spawnedAt != b.spawnedAt) return a.spawnedAt < b.spawnedAt;
    return a.uuid < b.uuid;
  });
}

Result<wire::SessionInfo> pick_session(const std::vector<wire::SessionInfo>& sessions,
                                       std::optional<std::string_view> id) {
  if (!id) {
    const wire::SessionInfo* best = nullptr;
    for (const auto& s : sessions) {
      if (!s.alive) continue;
      // Equal spawn times go to the greater id, so the choice doesn't depend on list order and
      // agrees with the last live session after sort_sessions.
      if (best == nullptr || s.spawnedAt > best->spawnedAt ||
          (s.spawnedAt == best->spawnedAt && s.uuid > best->uuid)) {
        best = &s;
      }
    }
    if (best == nullptr) return fail("there are no sessions (`brenk new` starts one)");
    return *best;
  }

  // A whole UUID is compared in canonical text and never falls back to prefix matching.
  if (auto whole = Uuid::parse(*id)) {
    const std::string canonical = whole->to_string();
    for (const auto& s : sessions) {
      if (s.uuid == canonical) return s;
    }
    return fail("no session matches {}", util::quoted(*id));
  }
  auto want = hex_digits(*id);
  // Input of hyphens alone leaves no digits, and an empty prefix would match every session.
  if (!want || want->empty()) return fail("not a session id: {}", util::quoted(*id));
  std::vector<size_t> matches;
  for (size_t i = 0; i < sessions.size(); ++i) {
    auto digits = hex_digits(sessions[i].uuid);
    if (digits && digits->starts_with(*want)) matches.push_back(i);
  }
  if (matches.empty()) return fail("no session matches {}", util::quoted(*id));
  if (matches.size() > 1) {
    // Name the candidates, so the person can pick one without `brenk ls`.
    const auto ids = short_ids(sessions);
    std::string text = fmt::format(
        "{} matches {} sessions; give more of the id:", util::quoted(*id), matches.size());
    // The matches are kept as positions because ids runs parallel to sessions.
    for (size_t i : matches) text += fmt::format("\n  {}  {}", ids[i], session_runs(sessions[i]));
    // The text goes in as an argument, so braces in what a session runs aren't read as format
    // fields.
    return fail("{}", text);
  }
  return sessions[matches.front()];
}

}  // namespace brenk::client
