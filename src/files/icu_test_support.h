#pragma once
// For the tests of the listing order: whether a missing ICU is a known gap of
// the system the tests run on (posix/ and win32/ test files answer).
namespace brenk::files {

bool icu_missing_is_expected();

}  // namespace brenk::files
