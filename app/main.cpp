// varnholt: captures a GenDC camera, prints every container it sends, shows its first displayable
// image and prints statistics every 100 requests until ENTER is pressed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Application.h"

namespace {

// A standard descriptor left closed by the caller (`<&-`) would go to whatever opens a file
// first: the capture would then wait on the driver's own wake-up pipe, and the console output
// would go into some device's file. Each closed one is opened on /dev/null for reading only, so
// that a closed input reads as its end and writes to a closed output fail as they would on it.
bool claimStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    if (open("/dev/null", O_RDONLY) < 0) {
      std::fprintf(stderr, "varnholt: cannot open /dev/null for the closed descriptor %d: %s\n", fd,
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!claimStandardDescriptors()) return 1;
  return runApplication(argc, argv);
}
