#pragma once
// What the kernel reports of a running process: its threads, its open
// descriptors and its resident memory. Used to check that a daemon returns to
// its baseline after a burst of work.
#include <sys/types.h>

namespace brenk::testing {

struct ProcSample {
  long threads = -1;
  long fds = -1;
  long rss_kib = -1;
};

// -1 in a field that could not be read (for example, the process is gone).
ProcSample sample_process(pid_t pid);

}  // namespace brenk::testing
