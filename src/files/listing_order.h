#pragma once
// The order of a directory listing: directories first, then by name under the
// full Unicode lower-case mapping compared byte by byte as UTF-8; entries that
// compare equal keep the order in which the system delivered them.
#include <string>
#include <string_view>
#include <vector>

#include "files/entry.h"

namespace brenk::files {

// `name` (UTF-8) lower-cased with the full Unicode mapping of the root locale
// (so "İ" becomes "i̇" and "Σ" at the end of a word "ς").
std::string lower_key(std::string_view name);

// Stable sort of `entries` into listing order.
void sort_listing(std::vector<Entry>& entries);

}  // namespace brenk::files
