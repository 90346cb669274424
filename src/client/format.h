#pragma once
// How brenk shows numbers, sessions, transfers and the daemon to a person.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/messages.h"

namespace brenk::client {

// `text` with every control character (C0 and DEL) shown as "?", so that a
// file name or a kind chosen by someone else cannot drive the terminal.
std::string printable(std::string_view text);

// "0 B", "999 B", "1.0 KiB", "200.0 MiB", "3.5 GiB".
std::string human_bytes(uint64_t bytes);

// A span of time, at most two units: "0s", "59s", "5m07s", "2h05m", "3d04h".
// Negative spans (a clock that went back) show as "0s".
std::string human_age(int64_t millis);

// Seconds as "m:ss" or "h:mm:ss".
std::string clock_time(uint64_t seconds);

// What a session runs, on one line for people: its command (without the
// line end that made the shell run it, cut to 40 characters), else its kind.
std::string session_runs(const wire::SessionInfo& s);

// The session table of `brenk ls`: a header and one row per session, in the
// order given; `short_ids` holds each session's displayed id.
std::string session_table(const std::vector<wire::SessionInfo>& sessions,
                          const std::vector<std::string>& short_ids, int64_t now_millis);

// One line of a transfer's progress for a terminal `width` columns wide:
// name, percentage and bar (when the total is known), bytes done, rate (bytes
// per second; 0 when not known yet) and time left. No line break; the caller
// returns the cursor with "\r".
std::string progress_line(const std::string& name, uint64_t done, std::optional<uint64_t> total,
                          double rate, int width);

// `brenk info`: the daemon and the machine, one "key: value" per line.
std::string info_text(const wire::HelloOk& hello);

// `brenk ls-dir`: one line per entry, directories first as the daemon sorted
// them, sizes right-aligned, directory names ending in "/".
std::string dir_listing_text(const std::vector<wire::Entry>& entries);

// `brenk stat`.
std::string stat_text(const wire::Entry& entry);

}  // namespace brenk::client
