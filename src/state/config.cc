/*
 * Turns brenkd.json into a NodeConfig and back. Loading reads the file, checks that it is UTF-8
 * and walks the top-level object key by key; saving renders the text, parses it again as a check
 * and hands it to write_atomic. update_config joins both under a lock file, so the load, the
 * caller's change and the save form one step among its users. Errors travel as Result values: the
 * parser supplies line and column, and the functions that know the path put it in front.
 */
#include "state/config.h"

#include "platform/file.h"
#include "state/atomic_write.h"
#include "state/read_file.h"
#include "state/state_dir.h"
#include "state/strict_json.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;

// The values index both kMemberNames and the seen array in parse_config, so the order here must
// match the names below. Count stays last because it sizes seen.
enum class Member { Relay, InsecureRelay, NodeKey, Token, Entitlement, Count };

constexpr std::string_view kMemberNames[] = {"relay", "insecureRelay", "nodeKey", "token",
                                             "entitlement"};

// The match is exact, case included; nullopt marks an unknown key, whose value parse_config reads
// and drops.
std::optional<Member> member_of(std::string_view key) {
  for (size_t i = 0; i < std::size(kMemberNames); ++i) {
    if (kMemberNames[i] == key) return static_cast<Member>(i);
  }
  return std::nullopt;
}

// Reads an optional string member: a string, or null for absent.
Result<std::optional<std::string>> optional_string(JsonReader& r, const nlohmann::json& v,
                                                   size_t end) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) {
    // end is the offset just past the value, so end - 1 is its last character. In {"relay": 5} the
    // 5 is at offset 10, which is reported as column 11.
    return fail(
        r.error_at(end - 1, fmt::format("invalid type: {}, expected a string", describe_json(v))));
  }
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

Result<fs::path> config_path() {
  auto dir = state_dir();
  if (!dir) return fail(dir.error());
  return *dir / kConfigFileName;
}

// Reads the top-level object member by member, because a finished json object holds each key once
// and could no longer reveal a repeated field or where a value stood. The configuration is
// returned only after finish() accepts the end of the text, so an error never yields a half-filled
// one.
Result<NodeConfig> parse_config(std::string_view text) {
  JsonReader r(text);
  NodeConfig config;
  int first = r.peek();
  if (first != '{') {
    // Not an object: name what it is, or the syntax error that stops reading.
    size_t start = r.position();
    auto v = r.read_value();
    if (!v) return fail(v.error());
    return fail(r.error_at(
        start, fmt::format("invalid type: {}, expected struct NodeConfig", describe_json(*v))));
  }
  if (auto s = r.expect('{', "an object"); !s) return fail(s.error());
  // Marks the known fields already met, so a second one is an error even when the first was null.
  // Unknown keys are not tracked.
  bool seen[static_cast<size_t>(Member::Count)] = {};
  // The empty object is settled here because the loop begins by demanding a key and would reject
  // the '}'.
  if (r.peek() == '}') {
    if (auto s = r.expect('}', "an object"); !s) return fail(s.error());
  } else {
    while (true) {
      int k = r.peek();
      if (k == -1) return fail(r.error_here("EOF while parsing an object"));
      if (k != '"') return fail(r.error_here("key must be a string"));
      auto key = r.read_string();
      if (!key) return fail(key.error());
      auto member = member_of(*key);
      // Tested before the value is read, so the error points at the closing quote of the repeated
      // key.
      if (member) {
        auto& was = seen[static_cast<size_t>(*member)];
        if (was)
          return fail(r.error_at(r.position() - 1, fmt::format("duplicate field `{}`", *key)));
        was = true;
      }
      if (auto s = r.expect(':', "an object"); !s) return fail(s.error());
      // Values of unknown keys are read as well, so a syntax error inside one still fails the
      // whole text.
      auto value = r.read_value();
      if (!value) return fail(value.error());
      const size_t end = r.position();
      if (member) {
        switch (*member) {
          case Member::Relay: {
            auto s = optional_string(r, *value, end);
            if (!s) return fail(s.error());
            config.relay = std::move(*s);
            break;
          }
          case Member::InsecureRelay:
            // Unlike the optional strings, null is refused: this field has no absent state, and
            // leaving the key out already means false.
            if (!value->is_boolean()) {
              return fail(r.error_at(end - 1, fmt::format("invalid type: {}, expected a boolean",
                                                          describe_json(*value))));
            }
            config.insecure_relay = value->get<bool>();
            break;
          case Member::NodeKey: {
            auto s = optional_string(r, *value, end);
            if (!s) return fail(s.error());
            config.node_key = std::move(*s);
            break;
          }
          case Member::Token: {
            auto s = optional_string(r, *value, end);
            if (!s) return fail(s.error());
            config.token = std::move(*s);
            break;
          }
          case Member::Entitlement:
            // A stored json null would count as present and be written back by the next save, so
            // null clears the member instead.
            if (value->is_null()) {
              config.entitlement.reset();
            } else {
              config.entitlement = std::move(*value);
            }
            break;
          case Member::Count:
            break;
        }
      }
      int n = r.peek();
      if (n == -1) return fail(r.error_here("EOF while parsing an object"));
      if (n == '}') {
        // Cannot fail: peek() just saw the '}'.
        (void)r.expect('}', "an object");
        break;
      }
      if (n != ',') return fail(r.error_here("expected `,` or `}`"));
      (void)r.expect(',', "an object");  // cannot fail: peek() just saw the ','
      if (r.peek() == '}') return fail(r.error_here("trailing comma"));
    }
  }
  if (auto s = r.finish(); !s) return fail(s.error());
  return config;
}

Result<NodeConfig> load_config_from(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) {
    // Only a missing file falls back to defaults. Other read failures stay errors, so
    // update_config stops before it could replace an unreadable file with defaults.
    if (text.error().not_found) {
      log::main().debug("no {} yet: using defaults", path.string());
      return NodeConfig{};
    }
    return fail("{}: {}", path.string(), text.error().text);
  }
  if (!util::is_valid_utf8(*text)) {
    return fail("{}: stream did not contain valid UTF-8", path.string());
  }
  auto config = parse_config(*text);
  if (!config) return fail("{}: {}", path.string(), config.error());
  log::main().debug("loaded {}", path.string());
  return config;
}

Result<NodeConfig> load_config() {
  auto path = config_path();
  if (!path) return fail(path.error());
  return load_config_from(*path);
}

namespace {

// The text of brenkd.json for `config`, or nothing once it would exceed
// `max_size` bytes (it stops writing there).
std::optional<std::string> render_within(const NodeConfig& config, size_t max_size) {
  std::string out = "{\n";
  bool first = true;
  // The separator goes in front of each key but the first, so absent members leave no stray comma.
  auto key = [&](std::string_view name) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    out += pretty_json(nlohmann::json(std::string(name)));
    out += ": ";
  };
  auto string_member = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return true;
    key(name);
    return append_pretty_json(out, nlohmann::json(*value), 1, max_size);
  };
  if (!string_member("relay", config.relay)) return std::nullopt;
  key("insecureRelay");
  out += config.insecure_relay ? "true" : "false";
  if (!string_member("nodeKey", config.node_key)) return std::nullopt;
  if (!string_member("token", config.token)) return std::nullopt;
  if (config.entitlement) {
    key("entitlement");
    if (!append_pretty_json(out, *config.entitlement, 1, max_size)) return std::nullopt;
  }
  out += "\n}\n";
  // Keys, separators and the closing brace are appended without a test of their own, so the total
  // is compared once more.
  if (out.size() > max_size) return std::nullopt;
  return out;
}

// The text of brenkd.json for `config`, provided the loader would read it back:
// a file it refused would lock the node out of every command until someone
// deleted it by hand, so nothing is ever written that it cannot load.
Result<std::string> render_loadable(const NodeConfig& config) {
  // Checked before rendering: the pretty form of a deep value grows with the
  // square of its depth.
  if (config.entitlement && json_depth_exceeds(*config.entitlement, kMaxJsonDepth)) {
    return fail("`entitlement` would nest deeper than {} levels, more than the node reads back",
                kMaxJsonDepth);
  }
  auto text = render_within(config, kMaxConfigBytes);
  if (!text) {
    return fail("the file would be larger than {} bytes, more than the node reads back",
                kMaxConfigBytes);
  }
  if (!util::is_valid_utf8(*text)) return fail("the file would not be valid UTF-8");
  // parse_config alone does not cover what load_config_from meets before it, which is why size and
  // UTF-8 are tested first.
  if (auto back = parse_config(*text); !back) {
    return fail("the file would not read back: {}", back.error());
  }
  return std::move(*text);
}

}  // namespace

std::string render_config(const NodeConfig& config) {
  // No string can be longer than npos, so the optional is dereferenced without a test. Saves go
  // through render_loadable instead, which adds the limits.
  return *render_within(config, std::string::npos);
}

Status save_config_to(const fs::path& path, const NodeConfig& config) {
  // The text holds the account token: never logged, only its size.
  auto text = render_loadable(config);
  if (!text) return fail("{}: not saved: {}", path.string(), text.error());
  // These errors already name the path they concern, so no prefix is added.
  if (auto st = write_atomic(path, std::string_view(*text)); !st) return st;
  log::main().debug("saved {} ({} bytes)", path.string(), text->size());
  return ok();
}

// Takes no lock: whatever was saved since the caller's load is replaced. Edits to existing
// settings belong in update_config.
Result<fs::path> save_config(const NodeConfig& config) {
  auto path = config_path();
  if (!path) return fail(path.error());
  if (auto st = save_config_to(*path, config); !st) return fail(st.error());
  return *path;
}

Result<ConfigUpdate> update_config(const fs::path& state_dir,
                                   const std::function<Result<bool>(NodeConfig&)>& change) {
  // The lock file lives in the state directory, which may not exist yet on a
  // node that was never initialised.
  if (auto st = create_private_dirs(state_dir); !st) {
    return fail("create {}: {}", state_dir.string(), st.error());
  }
  // The lock is on a separate file because each save renames a new file over brenkd.json; a lock
  // on the old one would not hold back a process that opens the new one.
  const fs::path lock_path = state_dir / "brenkd.json.lock";
  platform::OpenOptions o;
  o.access = platform::OpenOptions::Access::ReadWrite;
  o.create = true;
  o.no_follow = true;
  o.private_mode = true;
  auto lock = platform::File::open(platform::utf8_path(lock_path), o);
  if (!lock) return fail("{}: {}", lock_path.string(), lock.error().text());
  if (auto held = lock->lock_exclusive(); !held) {
    return fail("{}: {}", lock_path.string(), held.error().text());
  }
  // The lock is released when the file closes, after the save.
  ConfigUpdate result{state_dir / kConfigFileName, false};
  // Loaded only once the lock is held, since a copy read earlier could miss a save made during the
  // wait.
  auto config = load_config_from(result.path);
  if (!config) return fail(config.error());
  auto changed = change(*config);
  if (!changed) return fail(changed.error());
  // On false, any edits made to config are dropped with it, and a missing brenkd.json stays
  // missing.
  if (*changed) {
    if (auto st = save_config_to(result.path, *config); !st) return fail(st.error());
    result.saved = true;
  }
  return result;
}

}  // namespace brenk::state
