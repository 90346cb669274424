#pragma once
#include <optional>
#include <utility>

namespace brenk::files {

// Hands every entry that `next()` delivers to `on_item`, in order. `next()`
// returns nullopt at the end, or an optional expected-like value whose error
// marks an entry the system failed to deliver; such entries are skipped. A
// failure right after a failure ends the enumeration: a directory whose
// listing keeps failing would otherwise be read forever.
template <class Next, class OnItem>
void for_each_readable(Next&& next, OnItem&& on_item) {
  bool failed_last = false;
  for (auto item = next(); item.has_value(); item = next()) {
    if (!item->has_value()) {
      if (failed_last) return;
      failed_last = true;
      continue;
    }
    failed_last = false;
    on_item(std::move(**item));
  }
}

}  // namespace brenk::files
