#pragma once
// The order of a directory listing: directories first, then by name under the
// full Unicode lower-case mapping compared byte by byte as UTF-8; entries that
// compare equal keep the order in which the system delivered them.
#include <string>
#include <string_view>
#include <vector>

#include "files/entry.h"

namespace brenk::files {

struct IcuApi;

// `name` (UTF-8) lower-cased with the full Unicode mapping of the root locale
// (so "İ" becomes "i̇" and "Σ" at the end of a word "ς"). Ill-formed UTF-8
// counts as U+FFFD. Without ICU, the system's own lower-case mapping where it
// has one (system_lower_key); empty when there is none or a conversion
// fails: then names no longer order a listing, and entries stay in the
// system's order after the directories.
std::string lower_key(std::string_view name);

// lower_key through the given ICU functions; nullptr stands for an ICU that
// could not be loaded.
std::string lower_key_with(const IcuApi* icu, std::string_view name);

// Stable sort of `entries` into listing order.
void sort_listing(std::vector<Entry>& entries);

}  // namespace brenk::files
