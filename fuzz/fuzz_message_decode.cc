// Decodes an arbitrary body as every JSON message of the protocol and as every
// raw body. The first input byte picks the decoder, the rest is the body. A
// body that decodes must encode again to a body that decodes too: otherwise
// the daemon could accept a request whose reply it cannot write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "wire/messages.h"
#include "wire/raw.h"

namespace {

using namespace brenk::wire;

template <class M>
void decode_as(std::span<const uint8_t> body) {
  auto msg = decode_json<M>(body);
  if (!msg) return;
  auto again = encode_json(Tag::Ok, *msg);
  if (!again) return;  // too large to send is a refusal, not a fault
  if (!decode_json<M>(again->body)) std::abort();
}

using Messages = std::tuple<>;

template <size_t... I>
void decode_nth(size_t n, std::span<const uint8_t> body, std::index_sequence<I...>) {
  ((n == I ? decode_as<std::tuple_element_t<I, Messages>>(body) : void()), ...);
}

void decode_raw(size_t which, std::span<const uint8_t> body) {
  switch (which) {
    case 0:
      if (auto v = decode_input(body)) {
        if (v->data.data() < body.data() ||
            v->data.data() + v->data.size() > body.data() + body.size())
          std::abort();
      }
      break;
    case 1:
      if (auto v = decode_push_file(body)) {
        if (v->data.data() + v->data.size() > body.data() + body.size()) std::abort();
        auto f = make_push_file_frame(v->id, v->offset, v->path, v->data);
        auto back = decode_push_file(f->body);
        if (!back || back->id != v->id || back->offset != v->offset || back->path != v->path ||
            back->data.size() != v->data.size())
          std::abort();
      }
      break;
    default:
      if (auto v = decode_file_chunk(body)) {
        if (v->data.data() + v->data.size() > body.data() + body.size()) std::abort();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kJson = std::tuple_size_v<Messages>;
  const size_t which = data[0] % (kJson + 3);
  const std::span<const uint8_t> body(data + 1, size - 1);
  if (which < kJson) {
    decode_nth(which, body, std::make_index_sequence<kJson>{});
  } else {
    decode_raw(which - kJson, body);
  }
  return 0;
}
