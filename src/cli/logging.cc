/*
 * Turns the verbosity count or the environment filter into one level per log target, and sends
 * records to standard error as coloured or plain text. install_logging gathers a list of
 * directives, then asks level_for_target for each logger's level, so the filter is evaluated once
 * and not for every record. The loggers share one sink, whose LineFormatter lays out the line.
 * Parsing, level choice and formatting depend on their arguments alone, so they can be tested
 * without installing anything.
 */
#include "cli/logging.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::cli {
namespace {

using spdlog::level::level_enum;

// Names are kept in lower case because level_named lowers its input before comparing; an entry
// with a capital letter would never match.
constexpr std::pair<std::string_view, level_enum> kLevelNames[] = {
    {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},
    {"info", spdlog::level::info},    {"warn", spdlog::level::warn},
    {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
    {"err", spdlog::level::err},      {"critical", spdlog::level::critical},
    {"off", spdlog::level::off},
};

// Lowers ASCII letters only, so the result does not depend on the locale. An unknown or empty name
// gives nothing, which parse_log_directive turns into its "invalid level" error.
std::optional<level_enum> level_named(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [n, level] : kLevelNames) {
    if (n == lower) return level;
  }
  return std::nullopt;
}

// What follows the prefix must be empty or begin a new "::" part. So "brenkd" matches "brenkd" and
// "brenkd::account" (rest "::account"), but not "brenkd_x" (rest "_x").
bool target_matches(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

// Indexed by spdlog's level number, from trace = 0 to off = 6, so the order matters and
// kLevelColor must have the same length. Critical (5) prints as ERROR.
constexpr std::string_view kLevelText[] = {"TRACE", "DEBUG", " INFO", " WARN",
                                           "ERROR", "ERROR", "  OFF"};
constexpr std::string_view kLevelColor[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                            "\x1b[31m", "\x1b[31m", ""};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool color) : color_(color) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto put = [&](std::string_view s) { dest.append(s.data(), s.data() + s.size()); };
    if (color_) put(kDim);
    put(timestamp(msg.time));
    if (color_) put(kReset);
    put(" ");
    const auto level = static_cast<size_t>(msg.level);
    // A level number beyond the table falls back to the last entry, so neither array is read past
    // its end.
    const size_t index = level < std::size(kLevelText) ? level : std::size(kLevelText) - 1;
    if (color_) put(kLevelColor[index]);
    put(kLevelText[index]);
    if (color_) put(kReset);
    put(" ");
    if (color_) put(kDim);
    put(std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    put(":");
    if (color_) put(kReset);
    put(" ");
    put(std::string_view(msg.payload.data(), msg.payload.size()));
    put("\n");
  }

  // spdlog clones a formatter when it needs a separate one per sink; the colour choice has to
  // travel with the copy.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(color_);
  }

 private:
  static std::string timestamp(spdlog::log_clock::time_point t) {
    using namespace std::chrono;
    const auto since = t.time_since_epoch();
    // duration_cast truncates towards zero, so before 1970 the remainder can be negative. At
    // -500000 microseconds, secs is 0 and micros is -500000; the borrow makes them -1 and 500000,
    // which prints as 23:59:59.500000 on 1969-12-31.
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    if (micros < 0) {  // before 1970: borrow a second
      secs -= seconds(1);
      micros += 1'000'000;
    }
    // The civil calendar of <chrono>, in UTC: no C time functions, whose
    // thread-safe forms differ between systems.
    const sys_days day = floor<days>(sys_seconds(secs));
    const year_month_day ymd(day);
    if (!ymd.ok()) return "<unknown time>";
    // floor puts day at or before secs, so this stays within 0 to 86399 for negative times too:
    // secs = -1 falls in day -1 and gives -1 + 86400 = 86399.
    const long long in_day = (secs - day.time_since_epoch()).count();
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), in_day / 3600, in_day / 60 % 60,
                          in_day % 60, static_cast<long long>(micros));
    // snprintf returns the length it needed, so a value of at least the buffer size means the text
    // was cut off.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "<unknown time>";
    return std::string(buf, static_cast<size_t>(n));
  }

  bool color_;
};

// Reports bad directives while the filter is still being read, before there is a sink to carry
// them.
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<LogDirective> parse_log_directive(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    auto level = level_named(text);
    if (!level) return fail("invalid level `{}`", text);
    return LogDirective{std::nullopt, *level};
  }
  // The split is at the first `=`, so "a=b=c" has the target "a" and fails on the level "b=c". The
  // level is not trimmed here: a space after the `=` makes it invalid.
  std::string_view target = text.substr(0, eq);
  std::string_view level_text = text.substr(eq + 1);
  if (target.empty()) return fail("missing target before `=`");
  if (target.find_first_of(" \t=") != std::string_view::npos) {
    return fail("invalid target `{}`", target);
  }
  auto level = level_named(level_text);
  if (!level) return fail("invalid level `{}`", level_text);
  return LogDirective{std::string(target), *level};
}

std::vector<LogDirective> default_log_directives(uint8_t verbosity) {
  const level_enum own = verbosity >= 2 ? spdlog::level::trace : spdlog::level::debug;
  return {
      {std::nullopt, spdlog::level::info},
      {"brenkd", own},
      {"brenk_daemon", own},
  };
}

// One pass keeps the last global level and the longest match seen so far. With brenkd=warn and
// brenkd::account=trace, the target "brenkd::account" matches both, and length 15 beats 6 in
// either order, giving trace.
level_enum level_for_target(std::string_view target, std::span<const LogDirective> directives) {
  std::optional<level_enum> global;
  std::optional<level_enum> best;
  size_t best_len = 0;
  for (const auto& d : directives) {
    if (!d.target) {
      global = d.level;
    } else if (target_matches(*d.target, target) && (!best || d.target->size() >= best_len)) {
      best = d.level;
      best_len = d.target->size();
    }
  }
  if (best) return *best;
  if (global) return *global;
  return spdlog::level::info;
}

std::unique_ptr<spdlog::formatter> make_log_formatter(bool color) {
  return std::make_unique<LineFormatter>(color);
}

void discard_library_logging() { spdlog::default_logger_raw()->set_level(spdlog::level::off); }

void install_logging(uint8_t verbosity) {
  std::vector<LogDirective> directives;
  const std::optional<std::string> filter = platform::get_env(std::string(kLogFilterVariable));
  if (filter) {
    std::string_view rest = *filter;
    // Without a further comma, find gives npos and substr takes all that is left, so the last
    // piece is handled before the break. Empty pieces, as in "info,,brenkd=trace", are passed over
    // silently. If no directive results, the list stays empty and every target gets info, not the
    // verbosity defaults.
    while (true) {
      auto comma = rest.find(',');
      std::string_view piece = util::trim_whitespace(rest.substr(0, comma));
      if (!piece.empty()) {
        auto d = parse_log_directive(piece);
        if (d) {
          directives.push_back(std::move(*d));
        } else {
          write_stderr(fmt::format("ignoring `{}`: {}\n", piece, d.error()));
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else {
    directives = default_log_directives(verbosity);
  }

  const std::optional<std::string> no_color = platform::get_env("NO_COLOR");
  const bool color = !no_color || no_color->empty();

  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(make_log_formatter(color));
  for (spdlog::logger* logger : {&log::main(), &log::daemon(), &log::account()}) {
    // This adds to the sinks already present, so a second call would print each record more than
    // once.
    logger->sinks().push_back(sink);
    logger->set_level(level_for_target(logger->name(), directives));
  }
  // Records of libraries that log through spdlog's default logger take the
  // same way out, under the target "log".
  auto library = std::make_shared<spdlog::logger>("log", sink);
  library->set_level(level_for_target("log", directives));
  spdlog::set_default_logger(std::move(library));
  log::main().debug("logging installed verbosity={} filter={}", verbosity,
                    filter ? "environment" : "default");
}

}  // namespace brenk::cli
