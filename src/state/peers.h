#pragma once
// peers.json: the authorised peers, a JSON array of EndpointId texts.
#include <filesystem>
#include <set>

#include "state/identity.h"
#include "util/result.h"

namespace brenk::state {

inline constexpr std::string_view kPeersFileName = "peers.json";

// Order carries no meaning; equal ids collapse.
using AuthorizedPeers = std::set<EndpointId>;

// {state_dir}/peers.json, or the error of state_dir().
Result<std::filesystem::path> peers_path();

// A missing file is the empty set. Errors (without the path): another read
// error's system text; the JSON reader's message with line and column (also
// for a value that is not an array of strings); for the first entry that,
// trimmed, is not an EndpointId: "invalid authorized peer {quoted entry}:
// {parse error}". No entry is ever skipped.
Result<AuthorizedPeers> load_authorized_peers(const std::filesystem::path& path);

// Writes ["id","id",...] (compact, no newline; "[]" when empty) with
// write_atomic; its error is returned unchanged.
Status save_authorized_peers(const std::filesystem::path& path, const AuthorizedPeers& peers);

}  // namespace brenk::state
