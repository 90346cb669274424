#include "session/thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/process.h"

namespace brenk::session {
namespace {

struct Start {
  const char* name;
  std::function<void()> body;
};

void* run(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (start->name) platform::set_thread_name(start->name);
  start->body();
  return nullptr;
}

}  // namespace

// pthreads rather than std::thread, which cannot choose a stack size.
void start_detached(const char* name, std::function<void()> body, size_t stack_bytes) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && stack_bytes > 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "brenkd: cannot start a thread: %s\n", std::strerror(rc));
    platform::exit_process(1);
  }
  (void)start.release();  // the thread owns it now
}

}  // namespace brenk::session
