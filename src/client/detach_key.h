#pragma once
// The key that detaches an attached client from its session.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::client {

struct DetachKey {
  // The byte the terminal sends for the key; nullopt when detaching by key is
  // turned off.
  std::optional<uint8_t> byte = 0x1c;  // Ctrl-\ (the byte that normally sends SIGQUIT)
};

// "^\" (the default), "^A", "^a", "C-a", "ctrl-a" or "Ctrl-A" for a control
// key, "^?" for DEL, and "none" to turn detaching by key off. Errors:
// "not a detach key: \"x\" (use ^X for Ctrl-X, or none)".
Result<DetachKey> parse_detach_key(std::string_view text);

// "Ctrl-\", "Ctrl-A", "Ctrl-?"; "none".
std::string describe(const DetachKey& key);

}  // namespace brenk::client
