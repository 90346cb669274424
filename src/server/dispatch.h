#pragma once
// Request routing: one static table from frame tag to handler.
#include <cstdint>
#include <span>

#include "server/handler.h"

namespace brenk::server {

struct DispatchEntry {
  uint8_t tag;
  Handler handler;
};

// Every request tag that has a handler of its own (reserved tags and Pair
// included). Tags that are not listed are answered "unexpected tag".
std::span<const DispatchEntry> dispatch_entries();

// The handler of `tag`: its table entry, else handle_unexpected.
Handler handler_for(uint8_t tag);

}  // namespace brenk::server
