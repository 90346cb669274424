#pragma once
// ICU's common library, opened the first time a listing is ordered instead of
// at start-up, so that an idle daemon does not carry its pages. The few
// functions used are called through IcuApi, with the types of ICU's stable C
// interface declared here: no ICU header is needed to build, and the library
// is found where the system keeps it (posix/ and win32/ folders name it).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::files {

// ICU's C types, as its stable interface defines them.
using IcuChar = char16_t;   // UChar
using IcuChar32 = int32_t;  // UChar32
using IcuErrorCode = int;   // UErrorCode, an enumeration of int size
inline constexpr IcuErrorCode kIcuZeroError = 0;             // U_ZERO_ERROR
inline constexpr IcuErrorCode kIcuBufferOverflowError = 15;  // U_BUFFER_OVERFLOW_ERROR
// U_FAILURE: errors are positive, warnings negative.
inline bool icu_failed(IcuErrorCode err) { return err > kIcuZeroError; }

// The ICU functions of the listing order, with their own signatures.
struct IcuApi {
  IcuChar* (*str_from_utf8_with_sub)(IcuChar* dest, int32_t capacity, int32_t* length,
                                     const char* src, int32_t src_length, IcuChar32 sub,
                                     int32_t* substitutions, IcuErrorCode* err) = nullptr;
  int32_t (*str_to_lower)(IcuChar* dest, int32_t capacity, const IcuChar* src, int32_t src_length,
                          const char* locale, IcuErrorCode* err) = nullptr;
  char* (*str_to_utf8_with_sub)(char* dest, int32_t capacity, int32_t* length, const IcuChar* src,
                                int32_t src_length, IcuChar32 sub, int32_t* substitutions,
                                IcuErrorCode* err) = nullptr;
};

// The names of the three functions in the system's ICU, in IcuApi's order.
// Linux's ICU carries its version in every name ("u_strToLower_72") and only
// the version the program is built against will do; Windows' own ICU uses
// the plain names.
struct IcuSymbols {
  const char* str_from_utf8_with_sub;
  const char* str_to_lower;
  const char* str_to_utf8_with_sub;
};
IcuSymbols icu_symbols();

// The libraries that hold ICU, in the order they are tried: on Linux the one
// the program is built against ("libicuuc.so.72"); on Windows "icu.dll"
// (Windows 10 1903 and later), then "icuuc.dll" (the earlier releases of
// Windows 10).
std::vector<std::string> icu_libraries();

// Opens `soname` and resolves every function of IcuApi by icu_symbols().
// Fails with a text that names the library and, for a missing function, the
// function.
Result<IcuApi> load_icu_api(const std::string& soname);

// The fallback of a system without ICU: `name` (UTF-8, ill-formed parts
// counting as U+FFFD) lower-cased by the system's own mapping, which is the
// simple one ("İ" stays one character, "Σ" is always "σ"). Windows has it
// (the invariant locale's); on Linux it is empty, as ICU is always there.
std::string system_lower_key(std::string_view name);

// ICU from the first of icu_libraries() that loads, on the first call; every
// later call returns the same outcome. Without any: the failures of all of
// them, logged once; listings then keep the system's order of names.
// Thread-safe.
const Result<IcuApi>& icu_api();

}  // namespace brenk::files
