#include "app/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "text/Process.h"

unsigned OpenClosedStandardStreams() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free descriptor is this one, since those below are open.
    int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) std::_Exit(kExitIoError);  // nothing could be written safely
  }
  return closed;
}
