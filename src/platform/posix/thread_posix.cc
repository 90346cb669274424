#include <pthread.h>

#include <cstdio>

#include "platform/thread.h"

namespace brenk::platform {

void set_thread_name(const char* name) {
  // Linux keeps 15 bytes and refuses a longer name outright: cut it here.
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "%s", name);
  ::pthread_setname_np(::pthread_self(), buf);
}

}  // namespace brenk::platform
