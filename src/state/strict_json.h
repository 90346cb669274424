#pragma once
// A strict reader for the node's JSON state files. It accepts exactly one
// RFC 8259 value with only white space around it (so a byte-order mark or
// text after the value is an error), and every error names the line and
// column where reading stopped: "trailing characters at line 3 column 2".
// nlohmann's own parser skips a byte-order mark, silently keeps the last of
// two equal keys and gives no positions for type errors, which is why the
// state files are read here and only the values are built as nlohmann::json.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::state {

// The deepest nesting of arrays and objects read from a state file, and so the
// deepest value the node may store: deeper text is refused rather than risking
// the stack on a hostile file.
inline constexpr int kMaxJsonDepth = 128;

class JsonReader {
 public:
  // Reads values whose arrays and objects nest at most `max_depth` levels.
  explicit JsonReader(std::string_view text, int max_depth = kMaxJsonDepth)
      : text_(text), max_depth_(max_depth) {}

  // Skips white space (space, tab, newline, carriage return).
  void skip_ws();
  // True when only white space remains.
  bool at_end();
  // The next byte after white space, or -1 at the end.
  int peek();

  // Reads any JSON value. Object keys that repeat keep the last value.
  Result<nlohmann::json> read_value();
  // Reads a string token.
  Result<std::string> read_string();
  // Reads the given punctuation byte, or fails "expected {what}".
  Status expect(char c, std::string_view what);

  // An error text for the current position: "{what} at line {l} column {c}".
  std::string error_here(std::string_view what) const;
  std::string error_at(size_t pos, std::string_view what) const;

  size_t position() const { return pos_; }

  // True once reading stopped because the text nests deeper than allowed.
  bool depth_exceeded() const { return depth_exceeded_; }

  // Fails with "trailing characters at line..." unless only white space is left.
  Status finish();

 private:
  Result<nlohmann::json> read_value_at(int depth);
  Result<nlohmann::json> read_number();
  Status read_literal(std::string_view word);

  std::string_view text_;
  size_t pos_ = 0;
  int max_depth_;
  bool depth_exceeded_ = false;
};

// True when the arrays and objects of `v` nest more than `max_depth` levels
// (a scalar nests 0 levels, "[]" 1). Walks without recursion and stops at the
// first level too deep.
bool json_depth_exceeds(const nlohmann::json& v, int max_depth);

// A short description of a value for type errors: "string \"x\"",
// "integer `5`", "boolean `true`", "null", "map", "sequence", "floating point `1.5`".
std::string describe_json(const nlohmann::json& v);

// Pretty form with two spaces per level: members one per line as
// "key": value, object keys in ascending byte order, "{}" / "[]" when empty,
// strings with the short escapes and "\u00xx" for other control characters,
// "/" and non-ASCII written as they are. Written without recursion.
std::string pretty_json(const nlohmann::json& v, int indent_level = 0);

// Appends the pretty form of `v` to `out`, stopping as soon as `out` would
// hold more than `max_size` bytes: false then, and `out` is left partial.
bool append_pretty_json(std::string& out, const nlohmann::json& v, int indent_level,
                        size_t max_size);

}  // namespace brenk::state
