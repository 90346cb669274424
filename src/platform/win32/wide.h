#pragma once
// The one conversion between the program's UTF-8 text and the UTF-16 of the
// Windows API, and the rendering of a Windows error code. Only win32/ code
// includes this header; no wide string leaves those folders.
#include <string>
#include <string_view>

namespace brenk::platform {

// `text` as UTF-16. Every ill-formed UTF-8 sequence becomes U+FFFD, one per
// maximal ill-formed subpart, as everywhere else in the program. A NUL byte
// stays a NUL unit (the API calls then see the text end there).
std::wstring to_wide(std::string_view text);

// `text` as UTF-8. An unpaired surrogate (a name the file system accepts but
// that no Unicode text can hold) becomes U+FFFD.
std::string from_wide(std::wstring_view text);

// The system's message for the Windows error `code` followed by
// " (os error {code})": "The system cannot find the file specified. (os
// error 2)". The message is the system's own, in the user's language, with
// the line break FormatMessageW ends it with removed. A code the system has
// no message for reads "Unknown error {code} (os error {code})".
std::string windows_error_text(unsigned long code);

}  // namespace brenk::platform
