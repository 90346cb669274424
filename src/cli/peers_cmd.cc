/*
 * Lists the authorized peers or removes some of them, working on the stored peer file and not on a
 * running daemon. peers_command loads the set once and hands it to list_peers or remove_peers,
 * whose return value is the exit status. Listing turns the set into sorted rows and renders them
 * as a table or as JSON on standard output, with notes on standard error. Removal edits its own
 * copy of the set and saves it once, after all prefixes have been tried.
 */
#include "cli/peers_cmd.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/output.h"
#include "state/peers.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::cli {
namespace {

namespace fs = std::filesystem;

// One character but three bytes in UTF-8, which is why column widths are counted with char_count
// and not with size().
constexpr std::string_view kNone = "\u2014";  // an empty cell

// One listed peer. Without the overlay there is no live link data, so the
// last five fields always hold the "unknown" values.
struct PeerRow {
  std::string id;
  std::string id_short;
  bool authorized = true;
  std::string state = "unknown";
  std::string conn_type = "none";
  std::optional<uint64_t> rtt_ms;
  std::optional<std::string> ip;
  std::optional<uint16_t> port;
  std::optional<std::string> relay_url;
};

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so each character
// counts once, at its first byte.
size_t char_count(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xc0) != 0x80; }));
}

enum class Align { Left, Right };

struct Column {
  std::string_view header;
  size_t width;  // a minimum: longer values push the rest of the line right
  Align align;
};

// The order must match the cells that render_table passes. A shortened id takes 8 + 3 + 8 = 19
// characters and so fits the first column.
constexpr Column kColumns[] = {
    {"PEER", 21, Align::Left},
    {"STATE", 8, Align::Left},
    {"TYPE", 6, Align::Left},
    {"RTT", 7, Align::Right},
    {"DIRECT (ip:port)", 21, Align::Left},
};
constexpr std::string_view kLastHeader = "RELAY";

std::string pad(std::string_view text, const Column& col) {
  const size_t n = char_count(text);
  // The comparison comes before the subtraction because both values are unsigned: a text longer
  // than the column would otherwise wrap to a huge fill.
  const std::string fill(n < col.width ? col.width - n : 0, ' ');
  return col.align == Align::Left ? std::string(text) + fill : fill + std::string(text);
}

// Needs a cell for each entry of kColumns, as cells is indexed without a check. The last value is
// added unpadded, so lines carry no trailing fill.
std::string table_line(const std::vector<std::string>& cells, std::string_view last) {
  std::string line;
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    line += pad(cells[i], kColumns[i]);
    line += "  ";
  }
  line += last;
  line += '\n';
  return line;
}

std::string render_table(const std::vector<PeerRow>& rows) {
  std::vector<std::string> headers;
  for (const auto& c : kColumns) headers.emplace_back(c.header);
  std::string out = table_line(headers, kLastHeader);
  for (const auto& r : rows) {
    std::string rtt = r.rtt_ms ? fmt::format("{}ms", *r.rtt_ms) : std::string(kNone);
    // An address is shown only when both halves are known; one without the other gives the empty
    // cell.
    std::string direct = r.ip && r.port ? fmt::format("{}:{}", *r.ip, *r.port) : std::string(kNone);
    out += table_line({r.id_short, r.state, r.conn_type, rtt, direct},
                      r.relay_url ? *r.relay_url : std::string(kNone));
  }
  return out;
}

// ordered_json keeps the keys in the order they are assigned. Unknown values are written as null
// and not left out, so every object has the same keys.
std::string render_json(const std::vector<PeerRow>& rows) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    nlohmann::ordered_json o;
    o["id"] = r.id;
    o["idShort"] = r.id_short;
    o["authorized"] = r.authorized;
    o["state"] = r.state;
    o["connType"] = r.conn_type;
    o["rttMs"] = r.rtt_ms ? nlohmann::ordered_json(*r.rtt_ms) : nlohmann::ordered_json(nullptr);
    o["ip"] = r.ip ? nlohmann::ordered_json(*r.ip) : nlohmann::ordered_json(nullptr);
    o["port"] = r.port ? nlohmann::ordered_json(*r.port) : nlohmann::ordered_json(nullptr);
    o["relayUrl"] =
        r.relay_url ? nlohmann::ordered_json(*r.relay_url) : nlohmann::ordered_json(nullptr);
    arr.push_back(std::move(o));
  }
  // Indents by two and leaves non-ASCII text unescaped. The replace handler puts U+FFFD in place
  // of invalid UTF-8, where the default handler would throw.
  return arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int peers_failed(std::string_view error) {
  write_err(fmt::format("brenkd peers: {}\n", error));
  return 1;
}

int list_peers(const fs::path& path, const state::AuthorizedPeers& peers, bool json) {
  std::vector<PeerRow> rows;
  for (const auto& id : peers) {
    PeerRow row;
    row.id = state::endpoint_id_to_text(id);
    row.id_short = list_short_id(row.id);
    rows.push_back(std::move(row));
  }
  // Sorting by the full id makes the output independent of the set's own iteration order.
  std::sort(rows.begin(), rows.end(),
            [](const PeerRow& a, const PeerRow& b) { return a.id < b.id; });
  // Comes before the empty check, so that a JSON reader gets "[]" for no peers and not just a
  // message on standard error.
  if (json) {
    write_out(render_json(rows));
    return 0;
  }
  if (rows.empty()) {
    write_err(fmt::format(
        "brenkd: no authorized peers ({})\nPair an app with `brenkd pair` to authorize one.\n",
        path.string()));
    return 0;
  }
  // The note goes to standard error and the table to standard output, so a pipe receives the table
  // alone.
  write_err(fmt::format(
      "brenkd: {} authorized peer(s); daemon not reachable \u2014 live status unknown   ({})\n",
      rows.size(), path.string()));
  write_out(render_table(rows));
  return 0;
}

int remove_peers(const fs::path& path, state::AuthorizedPeers peers,
                 const std::vector<std::string>& prefixes) {
  bool any_failed = false;
  std::vector<std::string> removed;
  // Prefixes are applied in turn to the shrinking set, so order counts. With ids ab1 and ab2, "ab1
  // ab" removes both, since "ab" is unique by then; "ab ab1" reports "ab" as ambiguous and removes
  // only ab1. A prefix given twice fails the second time if its peer is gone.
  for (const std::string& raw : prefixes) {
    const std::string_view prefix = util::trim_whitespace(raw);
    std::vector<state::AuthorizedPeers::iterator> matches;
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (state::endpoint_id_to_text(*it).starts_with(prefix)) matches.push_back(it);
    }
    if (matches.empty()) {
      write_err(fmt::format("  no peer matches {}\n", prefix));
      any_failed = true;
    } else if (matches.size() > 1) {
      write_err(
          fmt::format("  {} is ambiguous ({} peers) \u2014 use a longer prefix or the full id\n",
                      prefix, matches.size()));
      any_failed = true;
    } else {
      // The text is taken first, because erase invalidates the iterator.
      removed.push_back(state::endpoint_id_to_text(*matches.front()));
      peers.erase(matches.front());
    }
  }
  // A failed prefix does not hold back the others: whatever matched is saved. The removal lines
  // are printed only after the save succeeds, so a failed write never claims a removal.
  if (!removed.empty()) {
    if (auto st = state::save_authorized_peers(path, peers); !st) return peers_failed(st.error());
    log::main().debug("peers: removed {}, {} remain in {}", removed.size(), peers.size(),
                      path.string());
    std::string lines;
    for (const auto& id : removed) {
      lines += fmt::format("brenkd: removed {} ({})\n", state::short_endpoint_id(id), id);
    }
    lines += fmt::format(
        "brenkd: {} peer(s) remain. Restart brenkd for the change to take effect on a running "
        "daemon.\n",
        peers.size());
    write_err(lines);
  }
  // The status is 1 even when other peers were removed and saved.
  if (any_failed) return peers_failed("some peers were not removed (see above)");
  return 0;
}

}  // namespace

// Shortens from 20 bytes on, the first length where 8 + 3 + 8 = 19 saves anything:
// "0123456789abcdefghij" becomes "01234567...cdefghij".
std::string list_short_id(const std::string& id) {
  if (id.size() < 20) return id;
  // Ids are ASCII; for any other text step over whole characters.
  size_t head = 0;
  for (int n = 0; n < 8 && head < id.size(); ++n) {
    ++head;
    while (head < id.size() && (static_cast<uint8_t>(id[head]) & 0xc0) == 0x80) ++head;
  }
  size_t tail = id.size();
  // Walks back from the end and stops at head, so the two parts never overlap, even when a text
  // has few but long characters.
  for (int n = 0; n < 8 && tail > head; ++n) {
    --tail;
    while (tail > head && (static_cast<uint8_t>(id[tail]) & 0xc0) == 0x80) --tail;
  }
  return id.substr(0, head) + "..." + id.substr(tail);
}

int peers_command(const PeersArgs& args) {
  auto path = state::peers_path();
  if (!path) return peers_failed(path.error());
  auto peers = state::load_authorized_peers(*path);
  if (!peers) return peers_failed(peers.error());
  if (args.action == PeersAction::List) return list_peers(*path, *peers, args.json);
  return remove_peers(*path, std::move(*peers), args.prefixes);
}

}  // namespace brenk::cli
