#pragma once
// Where the programs under test and the source tree are. Only paths.cc is
// compiled with these absolute paths: every other test file stays the same in
// any checkout, so the compiler cache and the precompiled header are shared
// between checkouts in different folders.

namespace brenk::testing {

// The brenkd built alongside the tests.
const char* brenkd_path();
// The brenk client built alongside the tests ("" when it is not built).
const char* client_path();
// The source tree's top folder (for data files such as the test services).
const char* source_dir();

}  // namespace brenk::testing
