#pragma once
// How handlers answer: encode and put into the connection's sink without
// blocking. A full or closed queue drops the frame (send_* return false).
#include <cstdint>
#include <memory>
#include <string_view>

#include "wire/messages.h"
#include "wire/sink.h"

namespace brenk::wire {

// Encodes `msg` with `tag` and sends it; when encoding fails nothing is sent.
template <JsonObject M>
bool send_json(const Sink& sink, Tag tag, const M& msg) {
  auto frame = encode_json(tag, msg);
  if (!frame) return false;
  return sink.send(std::make_shared<const Frame>(std::move(*frame)));
}

// The same with the message's own tag.
template <JsonObject M>
requires requires { M::kTag; }
bool send_json(const Sink& sink, const M& msg) { return send_json(sink, M::kTag, msg); }

// The id to answer a request whose body is an OpOnly ({"id", "op"}) with; 0
// when the body does not decode.
uint32_t op_only_id(const Frame& frame);

// An Error reply (tag 135).
bool send_error(const Sink& sink, uint32_t id, std::string_view code, std::string_view msg);

}  // namespace brenk::wire
