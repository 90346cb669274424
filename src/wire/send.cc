/*
 * Finds the id a reply must carry and sends error replies as JSON frames through a sink.
 */
#include "wire/send.h"

namespace brenk::wire {

uint32_t op_only_id(const Frame& frame) {
  auto op = decode_json<OpOnly>(frame.body);
  return op ? op->id : 0;
}

bool send_error(const Sink& sink, uint32_t id, std::string_view code, std::string_view msg) {
  return send_json(sink, Error{.id = id, .code = std::string(code), .msg = std::string(msg)});
}

}  // namespace brenk::wire
