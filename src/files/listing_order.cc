#include "files/listing_order.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "files/icu_api.h"

namespace brenk::files {

std::string lower_key(std::string_view name) {
  const Result<IcuApi>& icu = icu_api();
  if (!icu) return system_lower_key(name);
  return lower_key_with(&*icu, name);
}

std::string lower_key_with(const IcuApi* icu, std::string_view name) {
  if (icu == nullptr || name.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return {};
  }
  constexpr IcuChar32 kReplacement = 0xFFFD;
  IcuErrorCode err = kIcuZeroError;

  // Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence.
  // Each byte gives at most one UTF-16 unit, so the length bounds the result.
  const auto len8 = static_cast<int32_t>(name.size());
  std::vector<IcuChar> utf16(static_cast<size_t>(std::max<int32_t>(len8, 1)));
  int32_t len16 = 0;
  icu->str_from_utf8_with_sub(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, name.data(),
                              len8, kReplacement, nullptr, &err);
  if (icu_failed(err)) return {};

  // Full lower-casing may lengthen the text ("İ" becomes "i" + U+0307): when
  // the first buffer is short, ICU reports the length needed. "" is the root
  // locale (a null locale would mean the process's default one).
  std::vector<IcuChar> lower(static_cast<size_t>(std::max<int32_t>(len16, 1)));
  int32_t lower_len = icu->str_to_lower(lower.data(), static_cast<int32_t>(lower.size()),
                                        utf16.data(), len16, "", &err);
  if (err == kIcuBufferOverflowError) {
    err = kIcuZeroError;
    lower.resize(static_cast<size_t>(lower_len));
    lower_len = icu->str_to_lower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(),
                                  len16, "", &err);
  }
  if (icu_failed(err)) return {};

  // At most three UTF-8 bytes per UTF-16 unit (a surrogate pair gives four).
  if (lower_len > std::numeric_limits<int32_t>::max() / 3) return {};
  std::string out(static_cast<size_t>(std::max<int32_t>(lower_len * 3, 1)), '\0');
  int32_t out_len = 0;
  icu->str_to_utf8_with_sub(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(),
                            lower_len, kReplacement, nullptr, &err);
  if (icu_failed(err)) return {};
  out.resize(static_cast<size_t>(out_len));
  return out;
}

void sort_listing(std::vector<Entry>& entries) {
  // Keys are computed once per entry, not once per comparison.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const Entry& e : entries) keys.push_back(lower_key(e.name));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
    return keys[a] < keys[b];
  });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace brenk::files
