#include "cli/output.h"

#include <cstdlib>

#include "platform/console.h"

namespace brenk::cli {
namespace {

void write_to(platform::StdStream s, std::string_view text) {
  // A stream that is not there at all discards the text.
  if (platform::write_standard(s, text) == platform::StdWrite::Failed) std::_Exit(1);
}

}  // namespace

void write_err(std::string_view text) { write_to(platform::StdStream::Err, text); }
void write_out(std::string_view text) { write_to(platform::StdStream::Out, text); }

}  // namespace brenk::cli
