#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "util/random.h"

namespace brenk {

void secure_random(uint8_t* buf, size_t len) {
  // The system's preferred generator, in pieces a ULONG can count.
  constexpr size_t kMaxPiece = 1u << 30;
  size_t got = 0;
  while (got < len) {
    const size_t piece = len - got < kMaxPiece ? len - got : kMaxPiece;
    const NTSTATUS st = ::BCryptGenRandom(nullptr, buf + got, static_cast<ULONG>(piece),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0) {
      std::fprintf(stderr, "brenkd: no secure random source (BCryptGenRandom failed)\n");
      std::abort();
    }
    got += piece;
  }
}

}  // namespace brenk
