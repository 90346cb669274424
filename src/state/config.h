#pragma once
// brenkd.json: the node's settings and account credential. Every user of the
// file loads it whole, changes fields in memory and saves it whole.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::state {

inline constexpr std::string_view kConfigFileName = "brenkd.json";

// The largest brenkd.json the node reads back; no save writes a larger one.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Members in the order of the keys in the file.
struct NodeConfig {
  std::optional<std::string> relay;           // relay URL of the peer-to-peer overlay
  bool insecure_relay = false;                // "insecureRelay": skip TLS checks (development)
  std::optional<std::string> node_key;        // "nodeKey": legacy base64 key, migrated away
  std::optional<std::string> token;           // account credential of a signed-in node
  std::optional<nlohmann::json> entitlement;  // account data, stored as received

  friend bool operator==(const NodeConfig&, const NodeConfig&) = default;
};

// {state_dir}/brenkd.json, or the error of state_dir().
Result<std::filesystem::path> config_path();

// Loads brenkd.json from the state directory. A missing file gives every
// default. Any other failure is "{path}: {reason}", where the reason of a
// malformed file names the line and column ("duplicate field `relay` at line
// 3 column 9", "trailing characters at line 4 column 1"). Keys other than the
// five are ignored; null for an optional member means absent.
Result<NodeConfig> load_config();
Result<NodeConfig> load_config_from(const std::filesystem::path& path);

// The exact text save_config writes: "{", the present members in declaration
// order ("insecureRelay" always), two-space indentation, keys of objects
// inside "entitlement" in ascending byte order, "}" and a newline.
std::string render_config(const NodeConfig& config);

// Parses the text of brenkd.json (without the path prefix on errors).
Result<NodeConfig> parse_config(std::string_view text);

// Writes brenkd.json with write_atomic; returns the path written. A
// configuration that load_config could not read back (an entitlement nested
// deeper than kMaxJsonDepth, a file over kMaxConfigBytes, text that is not
// UTF-8) is refused before anything is written: "{path}: not saved: {reason}".
// Other errors are those of state_dir() and write_atomic, unchanged.
Result<std::filesystem::path> save_config(const NodeConfig& config);
Status save_config_to(const std::filesystem::path& path, const NodeConfig& config);

// Load, change and save brenkd.json as one step among processes: holds an
// exclusive lock on {state_dir}/brenkd.json.lock (created 0600, the state
// directory created 0700 when missing) from before the load until after the
// save, so that a heartbeat and a sign-in cannot write back each other's
// stale copy. `change` edits the configuration and returns whether it
// changed it (or an error, which is returned and nothing is saved). The file
// is saved only when `change` returned true. Returns the configuration path.
// Errors: "{lock path}: {os error}" when the lock cannot be opened or taken,
// the load error, the change's error, the save error.
struct ConfigUpdate {
  std::filesystem::path path;
  bool saved = false;
};
Result<ConfigUpdate> update_config(const std::filesystem::path& state_dir,
                                   const std::function<Result<bool>(NodeConfig&)>& change);

}  // namespace brenk::state
