/*
 * Converts text between UTF-8 and UTF-16 by hand and renders Windows error codes as text. Both
 * directions put U+FFFD in place of ill-formed input, so neither reports an error.
 * windows_error_text sends the system's UTF-16 message through from_wide.
 */
#include "platform/win32/wide.h"

#include <fmt/format.h>
#include <windows.h>

#include <cstdint>

#include "util/utf8.h"

namespace brenk::platform {

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  // Enough for the whole result: a character of one to three bytes gives one unit and one of four
  // bytes gives two.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  while (p < end) {
    size_t bad = 0;
    const size_t len = util::utf8_sequence(p, end, &bad);
    if (len == 0) {
      out.push_back(L'\xFFFD');
      p += bad;
      continue;
    }
    uint32_t cp = 0;
    util::decode_utf8_at(std::string_view(reinterpret_cast<const char*>(p), len), 0, cp);
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    p += len;
  }
  return out;
}

std::string from_wide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = static_cast<uint16_t>(text[i]);
    // A high surrogate is joined only with a low one right after it: 0xD83D 0xDE00 gives U+1F600,
    // and the extra ++i skips the low one. Otherwise it alone becomes U+FFFD and the next unit is
    // read on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast; IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are given.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring_view message;
  if (n != 0 && buf != nullptr) message = std::wstring_view(buf, n);
  // The system's messages end in a line break, which the text in the middle
  // of a reply or a log line must not carry.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'\t')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? fmt::format("Unknown error {}", code) : from_wide(message);
  // message points into buf, so buf is freed only after text holds its own copy.
  if (buf != nullptr) ::LocalFree(buf);
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace brenk::platform
