/*
 * Looks up fields in JSON of unknown shape; both typed readers go through member and check the
 * kind before they convert, as get would throw on a mismatch.
 */
#include "account/reply_fields.h"

namespace brenk::account {

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::uint64_t count_or(const nlohmann::json& value, std::string_view key, std::uint64_t fallback) {
  const nlohmann::json* m = member(value, key);
  if (m == nullptr) return fallback;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  // Parsed non-negative integers are stored as unsigned, but values built in code may be signed: a
  // signed 5 gives 5, and -1 gives the fallback instead of wrapping.
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(m->get<std::int64_t>());
  }
  return fallback;
}

std::optional<std::string> string_or(const nlohmann::json& value, std::string_view key,
                                     std::optional<std::string> fallback) {
  const nlohmann::json* m = member(value, key);
  if (m == nullptr || !m->is_string()) return fallback;
  return m->get<std::string>();
}

}  // namespace brenk::account
