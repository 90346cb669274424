/*
 * Turns JSON text into nlohmann values, and turns such values back into indented text or into
 * short phrases for messages. Reading is recursive descent over one cursor, pos_: read_value_at
 * looks at the next byte, hands over to the string, number or literal reader, and calls itself for
 * the members of arrays and objects. A reader that succeeds leaves pos_ just past what it took,
 * and most failures are worded from the place where pos_ stopped. One value is read at a time, so
 * a caller that wants the whole text consumed calls finish afterwards. Writing keeps its own
 * stack, and both directions share no state.
 */
#include "state/strict_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brenk::state {
namespace {

// Expects a code point up to 0x10ffff that is not a surrogate, which read_string has made sure of.
// The lead byte takes the highest bits and each following byte six more: 0xe9 becomes c3 a9, and
// 0x1f600 becomes f0 9f 98 80.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the test for less than 0x20
    // below and be escaped instead of copied.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_scalar(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      out += "{}";  // only ever called for an empty one
      return;
    case T::array:
      out += "[]";
      return;
    case T::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += fmt::format("{}", v.get<int64_t>());
      return;
    case T::number_unsigned:
      out += fmt::format("{}", v.get<uint64_t>());
      return;
    case T::number_float:
      // nlohmann's own text reads back to the same number and keeps a whole value recognisable as
      // floating point: 1.0 is written "1.0", not "1". A non-finite value comes out as null.
      out += v.dump();
      return;
    default:  // null, and the binary/discarded kinds that never come from a file
      out += "null";
      return;
  }
}

// An array or object being written: the member to write next.
struct OpenContainer {
  const nlohmann::json* value;
  nlohmann::json::const_iterator next;
  int level;
};

}  // namespace

// For {"a":[1]} at level 0 the lines are {, then "a": [ indented by 2, 1 by 4, ] by 2, and }. The
// stack holds pointers and iterators into `v`, which must not change meanwhile. `max_size` counts
// all of `out`, including what it held before the call.
bool append_pretty_json(std::string& out, const nlohmann::json& v, int indent_level,
                        size_t max_size) {
  // An explicit stack instead of recursion: a value nested a hundred thousand
  // levels deep must not end the process on a thread's stack.
  std::vector<OpenContainer> open;
  auto indent = [&](int l) { out.append(static_cast<size_t>(l) * 2, ' '); };
  auto start = [&](const nlohmann::json& x, int level) {
    // Only containers with members are pushed, so the closing bracket below can rely on having at
    // least one member line before it.
    if ((x.is_object() || x.is_array()) && !x.empty()) {
      out += x.is_object() ? "{\n" : "[\n";
      open.push_back({&x, x.cbegin(), level});
    } else {
      write_scalar(out, x);
    }
  };
  // The first line is not indented, since the caller may already have written a key in front of
  // it; `indent_level` shows from the second line on.
  start(v, indent_level);
  while (!open.empty()) {
    // Looked at once per step, so `out` may pass the limit by one member before the walk stops.
    if (out.size() > max_size) return false;
    OpenContainer& top = open.back();
    if (top.next == top.value->cend()) {
      out += '\n';
      indent(top.level);
      out += top.value->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    // The separator goes before each member but the first, so the last one is not followed by a
    // comma.
    if (top.next != top.value->cbegin()) out += ",\n";
    indent(top.level + 1);
    // nlohmann's default object is a std::map<std::string, ...>, whose
    // iteration order is ascending byte order of the keys.
    if (top.value->is_object()) {
      write_string(out, top.next.key());
      out += ": ";
    }
    // This refers into `v`, not into `open`, so it stays valid when the stack grows. The iterator
    // is moved on before the push for the same reason.
    const nlohmann::json& member = *top.next;
    const int member_level = top.level + 1;
    ++top.next;
    start(member, member_level);  // may grow `open`: `top` is not used after this
  }
  // The last piece is written after the loop's check, and a scalar or empty value never enters the
  // loop.
  return out.size() <= max_size;
}

bool json_depth_exceeds(const nlohmann::json& v, int max_depth) {
  // The number is how many containers surround the value. With a limit of 1, "[[1]]" passes at the
  // outer array (0 + 1) and is refused at the inner one (1 + 1). A limit of 0 refuses even an
  // empty container.
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&v, 0}};
  while (!pending.empty()) {
    auto [x, depth] = pending.back();
    pending.pop_back();
    if (!x->is_object() && !x->is_array()) continue;
    if (depth + 1 > max_depth) return true;
    for (const auto& member : *x) pending.emplace_back(&member, depth + 1);
  }
  return false;
}

std::string describe_json(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      return "map";
    case T::array:
      return "sequence";
    case T::string: {
      std::string s = "string ";
      write_string(s, v.get_ref<const std::string&>());
      return s;
    }
    case T::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case T::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case T::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case T::number_float:
      return fmt::format("floating point `{}`", v.dump());
    default:
      return "null";
  }
}

std::string pretty_json(const nlohmann::json& v, int indent_level) {
  std::string out;
  append_pretty_json(out, v, indent_level, std::string::npos);
  return out;
}

std::string JsonReader::error_at(size_t pos, std::string_view what) const {
  size_t line = 1;
  size_t line_start = 0;
  size_t end = pos < text_.size() ? pos : text_.size();
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The column counts the offending byte itself; at the end of the text it is
  // the number of bytes on the last line.
  size_t column = pos < text_.size() ? pos - line_start + 1 : end - line_start;
  return fmt::format("{} at line {} column {}", what, line, column);
}

std::string JsonReader::error_here(std::string_view what) const { return error_at(pos_, what); }

void JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool JsonReader::at_end() {
  skip_ws();
  return pos_ >= text_.size();
}

// Moves pos_ past the white space, so callers may step over the byte they saw with a plain ++pos_.
// The cast keeps byte 0xff apart from -1.
int JsonReader::peek() {
  skip_ws();
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// `what` appears only in the message for the end of the text; a wrong byte is reported by naming
// `c`. Nothing but white space is consumed on failure.
Status JsonReader::expect(char c, std::string_view what) {
  int p = peek();
  if (p == -1) return fail(error_here(fmt::format("EOF while parsing {}", what)));
  if (p != static_cast<unsigned char>(c)) return fail(error_here(fmt::format("expected `{}`", c)));
  ++pos_;
  return ok();
}

// at_end has already skipped the white space, so the message points at the first byte that does
// not belong.
Status JsonReader::finish() {
  if (!at_end()) return fail(error_here("trailing characters"));
  return ok();
}

Result<nlohmann::json> JsonReader::read_value() { return read_value_at(0); }

// Does not look at what follows the word: "nullx" reads as null, and the x is refused by whoever
// reads on, such as finish or the list loop.
Status JsonReader::read_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
    if (text_[pos_] != c) return fail(error_here("expected ident"));
    ++pos_;
  }
  return ok();
}

// White space before the opening quote is skipped, inside the string it is kept. Bytes from 0x80
// up are copied as they are.
Result<std::string> JsonReader::read_string() {
  if (peek() != '"') return fail(error_here("expected string"));
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Reads four digits, high one first: "00e9" goes 0, 0, 0xe, 0xe9. On a bad digit pos_
        // stays on it, so the error names that byte.
        auto read_hex4 = [&]() -> Result<uint32_t> {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
            int h = hex_value(text_[pos_]);
            if (h < 0) return fail(error_here("invalid escape"));
            v = (v << 4) | static_cast<uint32_t>(h);
            ++pos_;
          }
          return v;
        };
        auto first = read_hex4();
        if (!first) return fail(first.error());
        uint32_t cp = *first;
        // The second half of a surrogate pair has no meaning without a first half before it.
        if (cp >= 0xdc00 && cp <= 0xdfff) {
          return fail(error_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xd800 && cp <= 0xdbff) {
          // pos_ is at most the text's size, so substr cannot throw; near the end it gives a
          // shorter piece, which compares unequal.
          if (text_.substr(pos_, 2) != "\\u") {
            return fail(error_here("unexpected end of hex escape"));
          }
          pos_ += 2;
          auto second = read_hex4();
          if (!second) return fail(second.error());
          if (*second < 0xdc00 || *second > 0xdfff) {
            return fail(error_here("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xd800) << 10) + (*second - 0xdc00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // The letter was already stepped over; going back makes the error point at it.
        --pos_;
        return fail(error_here("invalid escape"));
    }
  }
}

// The caller has seen '-' or a digit at pos_, so the first byte is read without a bounds check.
// The grammar is checked by hand first, because from_chars alone would accept forms JSON forbids,
// such as "01" or "1.".
Result<nlohmann::json> JsonReader::read_number() {
  size_t start = pos_;
  auto digit = [&](size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (!digit(pos_)) return fail(error_here("invalid number"));
  if (text_[pos_] == '0') {
    ++pos_;
    // "0" may stand alone or before a fraction or exponent, but "01" is refused.
    if (digit(pos_)) return fail(error_here("invalid number"));
  } else {
    while (digit(pos_)) ++pos_;
  }
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (!digit(pos_)) return fail(error_here("invalid number"));
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return fail(error_here("invalid number"));
    while (digit(pos_)) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // A negative integer is stored signed, any other unsigned. 18446744073709551615 still fits; one
  // more overflows from_chars and falls through to the double below.
  if (integral) {
    if (negative) {
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return nlohmann::json(v);
    } else {
      uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return nlohmann::json(v);
    }
    // Too large for 64 bits: kept as a floating-point number.
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
    // pos_ is past the number by now, so the error uses its first byte. "1e400" ends here.
    return fail(error_at(start, "number out of range"));
  }
  return nlohmann::json(d);
}

// `depth` counts the containers already open around this value. With a limit of 128, the 128th
// nested bracket is read at depth 127 and the next one is refused, the same count
// json_depth_exceeds uses.
Result<nlohmann::json> JsonReader::read_value_at(int depth) {
  int c = peek();
  if (c == -1) return fail(error_here("EOF while parsing a value"));
  switch (c) {
    case 'n':
      if (auto s = read_literal("null"); !s) return fail(s.error());
      return nlohmann::json(nullptr);
    case 't':
      if (auto s = read_literal("true"); !s) return fail(s.error());
      return nlohmann::json(true);
    case 'f':
      if (auto s = read_literal("false"); !s) return fail(s.error());
      return nlohmann::json(false);
    case '"': {
      auto s = read_string();
      if (!s) return fail(s.error());
      return nlohmann::json(std::move(*s));
    }
    case '[': {
      if (depth >= max_depth_) {
        // Set before failing so that a caller can tell too deep a text from a malformed one
        // without comparing messages. Nothing resets it.
        depth_exceeded_ = true;
        return fail(error_here("recursion limit exceeded"));
      }
      ++pos_;
      nlohmann::json arr = nlohmann::json::array();
      if (peek() == ']') {
        ++pos_;
        return arr;
      }
      while (true) {
        auto v = read_value_at(depth + 1);
        if (!v) return v;
        arr.push_back(std::move(*v));
        int n = peek();
        if (n == -1) return fail(error_here("EOF while parsing a list"));
        if (n == ']') {
          ++pos_;
          return arr;
        }
        if (n != ',') return fail(error_here("expected `,` or `]`"));
        ++pos_;
        // Caught here to give its own message; otherwise the next read_value_at would report
        // "expected value" at the bracket.
        if (peek() == ']') return fail(error_here("trailing comma"));
      }
    }
    case '{': {
      if (depth >= max_depth_) {
        depth_exceeded_ = true;
        return fail(error_here("recursion limit exceeded"));
      }
      ++pos_;
      nlohmann::json obj = nlohmann::json::object();
      if (peek() == '}') {
        ++pos_;
        return obj;
      }
      while (true) {
        int k = peek();
        if (k == -1) return fail(error_here("EOF while parsing an object"));
        if (k != '"') return fail(error_here("key must be a string"));
        auto key = read_string();
        if (!key) return fail(key.error());
        if (auto s = expect(':', "an object"); !s) return fail(s.error());
        auto v = read_value_at(depth + 1);
        if (!v) return v;
        obj[std::move(*key)] = std::move(*v);
        int n = peek();
        if (n == -1) return fail(error_here("EOF while parsing an object"));
        if (n == '}') {
          ++pos_;
          return obj;
        }
        if (n != ',') return fail(error_here("expected `,` or `}`"));
        ++pos_;
        if (peek() == '}') return fail(error_here("trailing comma"));
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return read_number();
      return fail(error_here("expected value"));
  }
}

}  // namespace brenk::state
