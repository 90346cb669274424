#pragma once
// Time limits that tests may shorten through the environment, so a test of
// what happens when a limit passes does not wait the real one out.
#include <chrono>

namespace brenk::util {

// `limit`, or the whole number of milliseconds in the environment variable
// `name` when that is at least 1 and shorter than `limit`. Anything else
// (unset, not a number, zero, longer) leaves `limit`: the variable can only
// shorten a limit, never lift or lengthen it.
std::chrono::milliseconds shortened_limit(const char* name, std::chrono::milliseconds limit);

}  // namespace brenk::util
