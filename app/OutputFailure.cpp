#include "app/OutputFailure.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> failureReported{false};

}  // namespace

bool standardOutputFailed() { return std::ferror(stdout) != 0; }

// Without the system's reason: by the time a failure is seen, errno may tell of something else.
bool reportFirstOutputFailure() {
  if (!standardOutputFailed() || failureReported.exchange(true)) return false;
  std::fputs("varnholt: writing to standard output failed\n", stderr);
  return true;
}
