// Parses arbitrary text as brenkd.json, both from memory and through the file
// loader. A configuration that parses must render to text that parses back to
// the same configuration, or a save would silently change a user's settings.
// The loader refuses text that is not UTF-8 before parsing; otherwise it
// agrees with the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_state_files.h"
#include "state/config.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brenk_fuzz::ScratchFile file("brenkd.json");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = brenk::state::parse_config(text);
  if (parsed) {
    auto rendered = brenk::state::render_config(*parsed);
    auto back = brenk::state::parse_config(rendered);
    if (!back || !(*back == *parsed)) std::abort();
  }
  auto loaded = brenk::state::load_config_from(file.write(data, size));
  const bool utf8 = brenk::util::is_valid_utf8(text);
  if (loaded.has_value() != (utf8 && parsed.has_value())) std::abort();
  return 0;
}
