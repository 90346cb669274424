// Loads arbitrary bytes as peers.json. A list that loads must save and load
// back to the same set of peers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_state_files.h"
#include "state/peers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brenk_fuzz::ScratchFile file("peers.json");
  static brenk_fuzz::ScratchFile saved("peers.json");
  auto peers = brenk::state::load_authorized_peers(file.write(data, size));
  if (!peers) return 0;
  const auto& out = saved.write(nullptr, 0);
  if (!brenk::state::save_authorized_peers(out, *peers)) std::abort();
  auto back = brenk::state::load_authorized_peers(out);
  if (!back || *back != *peers) std::abort();
  return 0;
}
