#include "wire/json_body.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "util/utf8.h"

namespace brenk::wire {

namespace json_detail {

void JsonFree::operator()(Json* j) const noexcept { delete j; }

namespace {

// Values this deep are never part of a message; refusing them keeps the tree
// (and its recursive teardown) shallow whatever a client sends. Values of
// unknown keys are never stored, so they may nest to any depth.
constexpr size_t kMaxStoredDepth = 64;

// A SAX consumer for nlohmann's (iterative) parser that builds the tree of
// one request body, refusing what the lenient default builder accepts:
// duplicate keys and a top level that is not an object. Values of top-level
// keys the message does not know are walked but not kept.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Json& root, std::span<const std::string_view> known) : root_(root), known_(known) {}

  const std::string& error() const { return error_; }

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t v) { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) { return scalar(v); }
  bool string(string_t& v) { return scalar(std::move(v)); }
  bool binary(binary_t&) { return refuse("binary value"); }

  bool start_object(size_t) { return open(Json::value_t::object); }
  bool start_array(size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skip_nesting_ > 0) return true;  // inside an ignored value
    if (stack_.size() == 1) {
      // Top level: every key counts for duplicates, known or not.
      if (!top_keys_.insert(k).second) return refuse("duplicate key \"" + k + "\"");
      if (std::find(known_.begin(), known_.end(), std::string_view(k)) == known_.end()) {
        skip_next_ = true;
        return true;
      }
    } else if (stack_.back()->contains(k)) {
      return refuse("duplicate key \"" + k + "\"");
    }
    slot_ = &(*stack_.back())[k];
    return true;
  }

  template <class E>
  bool parse_error(size_t, const std::string&, const E& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

 private:
  bool refuse(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  template <class V>
  bool scalar(V&& v) {
    if (skip_nesting_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (stack_.empty()) return refuse("body is not a JSON object");
    place(Json(std::forward<V>(v)));
    return true;
  }

  bool open(Json::value_t type) {
    if (skip_nesting_ > 0) {
      ++skip_nesting_;
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      skip_nesting_ = 1;
      return true;
    }
    if (stack_.empty()) {
      if (type != Json::value_t::object || started_) return refuse("body is not a JSON object");
      started_ = true;
      root_ = Json(type);
      stack_.push_back(&root_);
      return true;
    }
    if (stack_.size() >= kMaxStoredDepth) return refuse("nesting too deep");
    stack_.push_back(place(Json(type)));
    return true;
  }

  bool close() {
    if (skip_nesting_ > 0) {
      --skip_nesting_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  Json* place(Json&& v) {
    Json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json& root_;
  std::span<const std::string_view> known_;
  std::vector<Json*> stack_;
  std::unordered_set<std::string> top_keys_;
  Json* slot_ = nullptr;     // where the value after an object key goes
  bool started_ = false;     // the top-level object has been opened
  bool skip_next_ = false;   // the next value belongs to an unknown key
  size_t skip_nesting_ = 0;  // > 0 while inside an ignored value
  std::string error_;
};

}  // namespace

Result<JsonDoc> parse_body(std::span<const uint8_t> body, std::span<const std::string_view> known) {
  // The parser would skip a byte order mark; the body rules allow only
  // whitespace around the object.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
    return fail("body starts with a byte order mark");
  }
  // The parser takes a NUL byte for the end of its input; JSON allows no raw
  // NUL anywhere, so one would otherwise hide whatever follows it.
  if (!body.empty() && std::memchr(body.data(), 0, body.size()) != nullptr) {
    return fail("NUL byte in body");
  }
  JsonDoc doc(new Json());
  StrictBuilder builder(*doc, known);
  bool parsed = false;
  try {
    parsed =
        Json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail("invalid JSON: {}", e.what());
  }
  if (!parsed) {
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  if (!doc->is_object()) return fail("body is not a JSON object");
  return doc;
}

bool is_object(const Json& j) { return j.is_object(); }
bool is_array(const Json& j) { return j.is_array(); }
size_t array_size(const Json& j) { return j.size(); }
const Json& array_at(const Json& j, size_t i) { return j[i]; }

const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {

// Integers only: a number written with a fraction or an exponent, or one too
// large for 64 bits, arrives as a float and is refused.
template <class T>
bool read_integer(const Json& j, T& out) {
  if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  if (j.is_number_integer()) {  // negative (or "-0")
    const int64_t v = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v != 0) return false;
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
    }
    out = static_cast<T>(v);
    return true;
  }
  return false;
}

}  // namespace

bool read(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}
bool read(const Json& j, uint16_t& out) { return read_integer(j, out); }
bool read(const Json& j, uint32_t& out) { return read_integer(j, out); }
bool read(const Json& j, uint64_t& out) { return read_integer(j, out); }
bool read(const Json& j, int32_t& out) { return read_integer(j, out); }
bool read(const Json& j, int64_t& out) { return read_integer(j, out); }

bool read(const Json& j, float& out) {
  if (!j.is_number()) return false;
  const double d = j.get<double>();
  // From half a unit past the largest float on, the conversion is undefined;
  // such a value is not a 32-bit float anyway. Below that it rounds to one.
  static const double kLimit =
      static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  if (!(std::fabs(d) < kLimit)) return false;
  out = static_cast<float>(d);
  return true;
}

bool read(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get_ref<const std::string&>();
  return true;
}

}  // namespace json_detail

void JsonWriter::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  if (std::signbit(v)) raw('-');
  v = std::fabs(v);
  if (v == 0.0f) {
    raw("0.0");
    return;
  }
  // The shortest digits that read back as the same float, laid out as
  // decimal for magnitudes from 1e-7 up to 1e13 (with ".0" when integral)
  // and as d.ddde-N / de+N (written "eN") outside that range.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e_pos = text.find('e');
  std::string digits;
  digits.reserve(12);
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;   // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;  // v = digits * 10^k

  if (k >= 0 && kk <= 13) {
    raw(digits);
    for (int i = length; i < kk; ++i) raw('0');
    raw(".0");
  } else if (kk > 0 && kk <= 13) {
    raw(std::string_view(digits).substr(0, static_cast<size_t>(kk)));
    raw('.');
    raw(std::string_view(digits).substr(static_cast<size_t>(kk)));
  } else if (kk > -6 && kk <= 0) {
    raw("0.");
    for (int i = kk; i < 0; ++i) raw('0');
    raw(digits);
  } else {
    raw(digits[0]);
    if (length > 1) {
      raw('.');
      raw(std::string_view(digits).substr(1));
    }
    raw('e');
    integer(kk - 1);
  }
}

void JsonWriter::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  raw('"');
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  const uint8_t* run = p;  // start of bytes that need no escaping
  auto flush = [&] { out_.insert(out_.end(), run, p); };
  while (p < end) {
    const uint8_t c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t n = util::utf8_sequence(p, end, &bad);
      if (n > 0) {
        p += n;  // well-formed: written as is
        continue;
      }
      flush();
      raw("\xEF\xBF\xBD");  // U+FFFD for the ill-formed bytes
      p += bad;
      run = p;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        raw("\\\"");
        break;
      case '\\':
        raw("\\\\");
        break;
      case '\b':
        raw("\\b");
        break;
      case '\t':
        raw("\\t");
        break;
      case '\n':
        raw("\\n");
        break;
      case '\f':
        raw("\\f");
        break;
      case '\r':
        raw("\\r");
        break;
      default:
        raw("\\u00");
        raw(kHex[c >> 4]);
        raw(kHex[c & 0xF]);
    }
    ++p;
    run = p;
  }
  flush();
  raw('"');
}

}  // namespace brenk::wire
