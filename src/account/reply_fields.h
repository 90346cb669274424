#pragma once
// Reading the fields of the account service's JSON replies, which may be of
// any shape: a missing key or a value of the wrong kind falls back.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brenk::account {

// The member `key` of `value` when `value` is an object that has it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// The member as a non-negative integer, else `fallback` (negative numbers,
// fractions and other kinds count as absent).
std::uint64_t count_or(const nlohmann::json& value, std::string_view key, std::uint64_t fallback);

// The member when it is a string, else `fallback`.
std::optional<std::string> string_or(const nlohmann::json& value, std::string_view key,
                                     std::optional<std::string> fallback);

}  // namespace brenk::account
