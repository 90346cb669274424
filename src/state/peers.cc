/*
 * Turns the peers file into a set of endpoint ids and back. Loading goes in stages (read, UTF-8
 * check, JSON parse, check of the types, parse of each id), and the first failure ends it, so a
 * caller gets the whole set or an error. Saving builds the JSON text by hand in the set's order.
 */
#include "state/peers.h"

#include "state/atomic_write.h"
#include "state/read_file.h"
#include "state/state_dir.h"
#include "state/strict_json.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace brenk::state {

namespace fs = std::filesystem;

Result<fs::path> peers_path() {
  auto dir = state_dir();
  if (!dir) return fail(dir.error());
  return *dir / kPeersFileName;
}

Result<AuthorizedPeers> load_authorized_peers(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) {
    if (text.error().not_found) return AuthorizedPeers{};
    // The size failure's text names no file, so the path is put in front here; other read errors
    // go on with their bare text.
    if (text.error().too_large) return fail("{}: {}", path.string(), text.error().text);
    return fail(text.error().text);
  }
  if (!util::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  JsonReader r(*text);
  r.skip_ws();
  // Kept from before the read so that both type errors point at the start of the array: for ["a",
  // 5] the position given is that of the bracket, not of the 5.
  const size_t start = r.position();
  auto value = r.read_value();
  if (!value) return fail(value.error());
  if (!value->is_array()) {
    return fail(r.error_at(
        start, fmt::format("invalid type: {}, expected a sequence", describe_json(*value))));
  }
  for (const auto& entry : *value) {
    if (!entry.is_string()) {
      return fail(r.error_at(
          start, fmt::format("invalid type: {}, expected a string", describe_json(entry))));
    }
  }
  if (auto st = r.finish(); !st) return fail(st.error());

  AuthorizedPeers peers;
  for (const auto& entry : *value) {
    const auto& raw = entry.get_ref<const std::string&>();
    auto id = parse_endpoint_id(util::trim_whitespace(raw));
    // Quotes the entry as it stands in the file, white space included, though the trimmed text was
    // parsed.
    if (!id) return fail("invalid authorized peer {}: {}", util::quoted(raw), id.error());
    peers.insert(*id);
  }
  log::main().debug("loaded {} authorized peer(s) from {}", peers.size(), path.string());
  return peers;
}

Status save_authorized_peers(const fs::path& path, const AuthorizedPeers& peers) {
  std::string text = "[";
  bool first = true;
  for (const auto& id : peers) {
    if (!first) text += ',';
    first = false;
    // Nothing is escaped, so an id's text must hold no quote, backslash or control character.
    text += '"';
    text += endpoint_id_to_text(id);
    text += '"';
  }
  text += ']';
  return write_atomic(path, std::string_view(text));
}

}  // namespace brenk::state
