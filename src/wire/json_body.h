#pragma once
// The JSON body rules, driven by each message's field table.
//
// A message (or nested object) describes itself once:
//
//   struct ListDir {
//     uint32_t id = 0;
//     std::string path;
//     static constexpr auto fields() {
//       return std::tuple{req("id", &ListDir::id), req("path", &ListDir::path)};
//     }
//   };
//
// and decode_json / encode_json are derived from that table.
//
// Decoding (requests): one JSON object in UTF-8, only whitespace around it; a
// key given twice is undecodable; a required key that is absent or null is
// undecodable, an optional one then is "not given" (std::optional members stay
// empty, plain members keep their default); integers must be JSON integers in
// the member's range (no fraction, no exponent, no sign for unsigned); strings
// must be strings; unknown top-level keys are ignored whatever their values.
// Hostile input (deep nesting, huge numbers, invalid UTF-8) is rejected, never
// thrown or recursed on without bound.
//
// Encoding (replies): compact, keys in table order, every key written (null
// for an empty optional), integers in plain decimal, floats in the shortest
// form that reads back as the same 32-bit value (non-finite: null), strings
// with the minimal JSON escapes (controls as \b \t \n \f \r or \u00xx).
// Strings that are not valid UTF-8 have each bad sequence replaced by U+FFFD,
// so a body is always valid JSON.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.h"
#include "wire/frame.h"

namespace brenk::wire {

// How a request key behaves when it is absent or null.
enum class Presence : uint8_t { Required, Optional };

template <class M, class T>
struct Field {
  std::string_view key;
  T M::*member;
  Presence presence;
};

// A key that must be present and not null.
template <class M, class T>
constexpr Field<M, T> req(std::string_view key, T M::*member) {
  return {key, member, Presence::Required};
}

// A key that may be absent or null: a std::optional member is then empty, any
// other member keeps the default it was initialised with.
template <class M, class T>
constexpr Field<M, T> opt(std::string_view key, T M::*member) {
  return {key, member, Presence::Optional};
}

// A struct with a field table.
template <class T>
concept JsonObject = requires {
  T::fields();
};

namespace json_detail {

using Json = nlohmann::json;

struct JsonFree {
  void operator()(Json* j) const noexcept;
};
using JsonDoc = std::unique_ptr<Json, JsonFree>;

// Parses a body under the strict rules. The result is an object. Values of
// top-level keys not in `known` are checked for syntax and then dropped.
Result<JsonDoc> parse_body(std::span<const uint8_t> body, std::span<const std::string_view> known);

bool is_object(const Json& j);
bool is_array(const Json& j);
size_t array_size(const Json& j);
const Json& array_at(const Json& j, size_t i);
// The value of `key` in object `obj`; nullptr when absent or null.
const Json* member(const Json& obj, std::string_view key);

// Scalar reads: false when the value has another type or is out of range.
bool read(const Json& j, bool& out);
bool read(const Json& j, uint16_t& out);
bool read(const Json& j, uint32_t& out);
bool read(const Json& j, uint64_t& out);
bool read(const Json& j, int32_t& out);
bool read(const Json& j, int64_t& out);
bool read(const Json& j, float& out);
bool read(const Json& j, std::string& out);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class M>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      M::fields());
}

template <JsonObject M>
bool decode_object(const Json& obj, M& out, std::string& err);

template <class T>
bool decode_value(const Json& v, T& out, std::string& err) {
  if constexpr (IsOptional<T>::value) {
    return decode_value(v, out.emplace(), err);
  } else if constexpr (IsVector<T>::value) {
    if (!is_array(v)) return false;
    size_t n = array_size(v);
    out.clear();
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
      if (!decode_value(array_at(v, i), out[i], err)) return false;
    }
    return true;
  } else if constexpr (JsonObject<T>) {
    return decode_object(v, out, err);
  } else {
    return read(v, out);
  }
}

template <class M, class T>
bool decode_field(const Json& obj, M& out, const Field<M, T>& f, std::string& err) {
  const Json* v = member(obj, f.key);
  if (v == nullptr) {
    if (f.presence == Presence::Optional) return true;
    err = "missing key \"" + std::string(f.key) + "\"";
    return false;
  }
  if (!decode_value(*v, out.*f.member, err)) {
    if (err.empty()) err = "bad value for key \"" + std::string(f.key) + "\"";
    return false;
  }
  return true;
}

template <JsonObject M>
bool decode_object(const Json& obj, M& out, std::string& err) {
  if (!is_object(obj)) return false;
  return std::apply([&](const auto&... f) { return (decode_field(obj, out, f, err) && ...); },
                    M::fields());
}

}  // namespace json_detail

// Writes compact JSON straight into a byte vector.
class JsonWriter {
 public:
  explicit JsonWriter(Bytes& out) : out_(out) {}

  void raw(char c) { out_.push_back(static_cast<uint8_t>(c)); }
  void raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void null() { raw("null"); }
  void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
  template <class I>
  void integer(I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.insert(out_.end(), buf, r.ptr);
  }
  // The shortest form that reads back as the same value, with ".0" for
  // integral values; non-finite values are written as null.
  void f32(float v);
  // A JSON string with the minimal escapes; invalid UTF-8 becomes U+FFFD.
  void string(std::string_view s);

 private:
  Bytes& out_;
};

namespace json_detail {

template <JsonObject M>
void encode_object(JsonWriter& w, const M& m);

template <class T>
void encode_value(JsonWriter& w, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (v) {
      encode_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.raw('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) w.raw(',');
      first = false;
      encode_value(w, item);
    }
    w.raw(']');
  } else if constexpr (JsonObject<T>) {
    encode_object(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(v);
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "no JSON form for this type");
    w.string(v);
  }
}

template <JsonObject M>
void encode_object(JsonWriter& w, const M& m) {
  w.raw('{');
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!first) w.raw(',');
              first = false;
              w.raw('"');
              w.raw(f.key);  // keys are plain identifiers: nothing to escape
              w.raw("\":");
              encode_value(w, m.*f.member);
            }(),
            ...);
      },
      M::fields());
  w.raw('}');
}

}  // namespace json_detail

// Decodes a JSON request body into M. The error text is for logs only;
// handlers answer "bad " + M::kName themselves.
template <JsonObject M>
Result<M> decode_json(std::span<const uint8_t> body) {
  static constexpr auto kKeys = json_detail::field_keys<M>();
  auto doc = json_detail::parse_body(body, kKeys);
  if (!doc) return fail(std::move(doc.error()));
  M out{};
  std::string err;
  if (!json_detail::decode_object(**doc, out, err)) {
    return fail(err.empty() ? std::string("body is not an object") : std::move(err));
  }
  return out;
}

// Encodes a message into a frame with `tag`. Fails (and the caller then sends
// nothing) when the body would exceed MAX_FRAME.
template <JsonObject M>
Result<Frame> encode_json(Tag tag, const M& msg) {
  Frame f;
  f.tag = static_cast<uint8_t>(tag);
  f.body.reserve(128);
  JsonWriter w(f.body);
  json_detail::encode_object(w, msg);
  if (f.body.size() > kMaxBody) return fail("frame exceeds MAX_FRAME");
  return f;
}

// The same with the message's own tag.
template <JsonObject M>
requires requires { M::kTag; }
Result<Frame> encode_json(const M& msg) { return encode_json(M::kTag, msg); }

}  // namespace brenk::wire
