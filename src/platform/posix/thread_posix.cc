#include <pthread.h>

#include <cstdio>
#include <memory>

#include "platform/thread.h"

namespace brenk::platform {

void set_thread_name(const char* name) {
  // Linux keeps 15 bytes and refuses a longer name outright: cut it here.
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "%s", name);
  ::pthread_setname_np(::pthread_self(), buf);
}

namespace {

struct Start {
  const char* name;
  std::function<void()> body;
};

void* run(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (start->name != nullptr) set_thread_name(start->name);
  start->body();
  return nullptr;
}

}  // namespace

// pthreads rather than std::thread, which cannot choose a stack size.
Status start_detached_thread(const char* name, std::function<void()> body, size_t stack_bytes) {
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && stack_bytes > 0) rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t thread;
  if (rc == 0) rc = ::pthread_create(&thread, &attr, run, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  (void)start.release();  // the thread owns it now
  return ok();
}

}  // namespace brenk::platform
