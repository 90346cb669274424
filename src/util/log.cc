#include "util/log.h"

#include <memory>

namespace brenk::log {
namespace {

spdlog::logger& silent(const char* name) {
  // A logger without sinks formats nothing; its level starts at "off" so
  // that disabled call sites cost one comparison.
  auto* l = new spdlog::logger(name);  // lives for the whole process
  l->set_level(spdlog::level::off);
  return *l;
}

}  // namespace

spdlog::logger& main() {
  static spdlog::logger& l = silent("brenkd");
  return l;
}
spdlog::logger& daemon() {
  static spdlog::logger& l = silent("brenk_daemon");
  return l;
}
spdlog::logger& account() {
  static spdlog::logger& l = silent("brenkd::account");
  return l;
}

}  // namespace brenk::log
