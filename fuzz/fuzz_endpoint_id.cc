// Parses arbitrary text as an endpoint id (the public key of a peer). An id
// that parses must print as text that parses back to the same id, since that
// text is what peers.json stores.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Any answer will do; only a crash or a sanitizer report counts here.
  (void)brenk::state::short_endpoint_id(text);
  auto id = brenk::state::parse_endpoint_id(text);
  if (!id) return 0;
  auto back = brenk::state::parse_endpoint_id(brenk::state::endpoint_id_to_text(*id));
  if (!back || *back != *id) std::abort();
  return 0;
}
