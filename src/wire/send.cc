#include "wire/send.h"

namespace brenk::wire {

bool send_error(const Sink& sink, uint32_t id, std::string_view code, std::string_view msg) {
  return send_json(sink, Error{.id = id, .code = std::string(code), .msg = std::string(msg)});
}

}  // namespace brenk::wire
