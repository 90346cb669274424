/*
 * Checks the logging helpers as plain functions, without installing a sink or touching the
 * environment. Directive tests cover parsing and the choice between competing directives;
 * formatter tests build spdlog records by hand with fixed times and compare the bytes produced.
 * Most tests walk a table of cases, and SCOPED_TRACE names the failing row.
 */
#include "cli/logging.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <chrono>

namespace brenk::cli {
namespace {

using spdlog::level::level_enum;

// Accepted inputs are compared field by field, rejected ones by their exact error text, since
// install_logging shows that text to the user.
TEST(LogDirective, ParsesLevelsAndTargets) {
  struct Case {
    const char* in;
    std::optional<std::string> target;
    level_enum level;
  } cases[] = {
      {"debug", std::nullopt, spdlog::level::debug},
      {"WARNING", std::nullopt, spdlog::level::warn},
      {"err", std::nullopt, spdlog::level::err},
      {"off", std::nullopt, spdlog::level::off},
      {"brenkd=trace", "brenkd", spdlog::level::trace},
      {"brenkd::account=Info", "brenkd::account", spdlog::level::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto d = parse_log_directive(c.in);
    // ASSERT leaves the test at once on failure; with EXPECT the lines below would read a result
    // that holds no value.
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->target, c.target);
    EXPECT_EQ(d->level, c.level);
  }
  // Each row stops at a different check or shows what is quoted: "brenkd=" has an empty level,
  // "=debug" an empty target, "a b=debug" a space in the target, and "a=b=c" keeps everything
  // after the first `=` as the level.
  struct Bad {
    const char* in;
    const char* want;
  } bad[] = {
      {"loud", "invalid level `loud`"},        {"brenkd=", "invalid level ``"},
      {"=debug", "missing target before `=`"}, {"a b=debug", "invalid target `a b`"},
      {"a=b=c", "invalid level `b=c`"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.in);
    auto d = parse_log_directive(b.in);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), b.want);
  }
}

TEST(LogDirective, ChoosesTheMostSpecificMatchingTarget) {
  const auto v1 = default_log_directives(1);
  const auto v2 = default_log_directives(2);
  // 255 is the largest uint8_t and must act like 2, as the trace default applies from 2 upwards.
  const auto v9 = default_log_directives(255);
  // "brenkd::account" stands before the shorter "brenkd", so a rule that let the last match win
  // would give warn and fail the "longest wins" row.
  const std::vector<LogDirective> custom = {
      {std::nullopt, spdlog::level::err},
      {"brenkd::account", spdlog::level::trace},
      {"brenkd", spdlog::level::warn},
      {"brenk", spdlog::level::debug},  // a target prefix is not a path prefix
  };
  // "brenk_daemon" and "brenkd_x" both begin with a listed target, but the next character is "_",
  // not "::". They therefore fall through to the global err.
  struct Case {
    const char* name;
    const std::vector<LogDirective>* directives;
    const char* target;
    level_enum want;
  } cases[] = {
      {"-v own", &v1, "brenkd", spdlog::level::debug},
      {"-v daemon", &v1, "brenk_daemon", spdlog::level::debug},
      {"-v below own", &v1, "brenkd::account", spdlog::level::debug},
      {"-v others", &v1, "log", spdlog::level::info},
      {"-vv own", &v2, "brenkd::account", spdlog::level::trace},
      {"-vv daemon", &v9, "brenk_daemon", spdlog::level::trace},
      {"-vv others", &v2, "log", spdlog::level::info},
      {"longest wins", &custom, "brenkd::account", spdlog::level::trace},
      {"exact", &custom, "brenkd", spdlog::level::warn},
      {"global", &custom, "brenk_daemon", spdlog::level::err},
      {"no sibling prefix", &custom, "brenkd_x", spdlog::level::err},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(level_for_target(c.target, *c.directives), c.want);
  }
  // With no directives at all there is neither a match nor a global level, which leaves the
  // built-in info.
  EXPECT_EQ(level_for_target("brenkd", {}), spdlog::level::info);
}

// Formats one record at a fixed instant, so the expected strings can be written out in full.
std::string format_line(bool color, level_enum level, const char* logger, const char* text) {
  using namespace std::chrono;
  // 2025-01-31T09:05:07.123456Z
  const auto t = sys_days{year{2025} / January / 31} + hours{9} + minutes{5} + seconds{7} +
                 microseconds{123456};
  // The record only refers to the logger name and text, so both must stay alive until format has
  // run.
  spdlog::details::log_msg msg(time_point_cast<system_clock::duration>(t), spdlog::source_loc{},
                               logger, level, text);
  spdlog::memory_buf_t buf;
  make_log_formatter(color)->format(msg, buf);
  return std::string(buf.data(), buf.size());
}

// The timestamp is UTC with microseconds, on both sides of the epoch and on
// calendar edges.
TEST(LogFormatter, TimestampsAcrossCalendarEdges) {
  using namespace std::chrono;
  // The rows cover the epoch itself, half a second before it (where the formatter must borrow a
  // second), the last microsecond of a leap day, and 1 March 2100, a century year without a 29
  // February.
  struct Case {
    sys_time<microseconds> at;
    const char* want;
  } cases[] = {
      {sys_days{year{1970} / January / 1}, "1970-01-01T00:00:00.000000Z"},
      {sys_days{year{1970} / January / 1} - microseconds{500000}, "1969-12-31T23:59:59.500000Z"},
      {sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{59} +
           microseconds{999999},
       "2024-02-29T23:59:59.999999Z"},
      {sys_days{year{2100} / March / 1} + hours{12}, "2100-03-01T12:00:00.000000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    spdlog::details::log_msg msg(time_point_cast<system_clock::duration>(c.at),
                                 spdlog::source_loc{}, "brenkd", spdlog::level::info, "hi");
    spdlog::memory_buf_t buf;
    make_log_formatter(false)->format(msg, buf);
    // The timestamp is 27 characters long: 10 for the date, "T", 8 for the time, a dot, 6 digits
    // and "Z".
    EXPECT_EQ(std::string(buf.data(), buf.size()).substr(0, 27), c.want);
  }
}

// INFO and WARN are one letter short, hence the two spaces before them: one separates the fields,
// the other pads the level to five columns.
TEST(LogFormatter, WritesTheDocumentedLayout) {
  struct Case {
    level_enum level;
    const char* want;
  } cases[] = {
      {spdlog::level::trace, "2025-01-31T09:05:07.123456Z TRACE brenkd: hi k=v\n"},
      {spdlog::level::debug, "2025-01-31T09:05:07.123456Z DEBUG brenkd: hi k=v\n"},
      {spdlog::level::info, "2025-01-31T09:05:07.123456Z  INFO brenkd: hi k=v\n"},
      {spdlog::level::warn, "2025-01-31T09:05:07.123456Z  WARN brenkd: hi k=v\n"},
      {spdlog::level::err, "2025-01-31T09:05:07.123456Z ERROR brenkd: hi k=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_line(false, c.level, "brenkd", "hi k=v"), c.want);
  }
  // The padding space of " INFO" lies inside the green sequence, while the separating spaces lie
  // outside any colour. The colon is dimmed together with the target.
  EXPECT_EQ(format_line(true, spdlog::level::info, "brenkd::account", "beat"),
            "\x1b[2m2025-01-31T09:05:07.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[2mbrenkd::account:\x1b[0m beat\n");
}

}  // namespace
}  // namespace brenk::cli
