#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/thread.h"

namespace brenk::platform {
namespace {

// The calling thread's name as the system shows it (ps, top, /proc).
std::string own_name() {
  std::ifstream in("/proc/thread-self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string name_seen_by_thread(const char* name) {
  std::string seen;
  auto t = start_thread(name, [&seen] { seen = own_name(); }, ThreadEnd::Joined);
  EXPECT_TRUE(t) << t.error();
  if (t) t->join();
  return seen;
}

TEST(ThreadPosix, NamesAsTheSystemShowsThem) {
  const std::string before = own_name();
  set_thread_name("tst-starter");
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"brenk-pipe-conn", "brenk-pipe-conn"},
      // Linux keeps 15 bytes; a longer name is cut, not refused.
      {"brenkd-heartbeat", "brenkd-heartbea"},
      // No name: the starting thread's.
      {nullptr, "tst-starter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "nullptr");
    EXPECT_EQ(name_seen_by_thread(c.name), c.shown);
  }
  set_thread_name(before.c_str());
}

}  // namespace
}  // namespace brenk::platform
