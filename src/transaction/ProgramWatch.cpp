/*
 * Marks a list of executables with fanotify and later tells which of them were started. Start()
 * opens the notification group and records the device and inode of each file it marks; Started()
 * drains the queued events and matches the opened files against that record. Matches gather in a
 * list kept by the object, so a later call returns the earlier finds as well. Closing the group's
 * descriptor in the destructor removes its marks.
 */
#include "transaction/ProgramWatch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

const std::vector<WatchedProgram>& ProgramsAViewCannotKeep() {
  // systemd's own client, the SysV wrappers that hand requests to it (or to
  // init scripts, which start daemons), Debian's maintainer-script helper,
  // the clients of upstart and OpenRC; chattr; and df, whose free space in
  // the view is the view's memory's.
  static const std::vector<WatchedProgram> kPrograms = {
      {"/usr/bin/systemctl", Unfaithful::ServiceManager},
      {"/bin/systemctl", Unfaithful::ServiceManager},
      {"/usr/sbin/service", Unfaithful::ServiceManager},
      {"/sbin/service", Unfaithful::ServiceManager},
      {"/usr/sbin/invoke-rc.d", Unfaithful::ServiceManager},
      {"/usr/bin/deb-systemd-invoke", Unfaithful::ServiceManager},
      {"/sbin/initctl", Unfaithful::ServiceManager},
      {"/usr/sbin/rc-service", Unfaithful::ServiceManager},
      {"/sbin/rc-service", Unfaithful::ServiceManager},
      {"/usr/bin/chattr", Unfaithful::FileFlags},
      {"/bin/chattr", Unfaithful::FileFlags},
      {"/usr/bin/df", Unfaithful::FreeSpace},
      {"/bin/df", Unfaithful::FreeSpace},
  };
  return kPrograms;
}

ProgramWatch::~ProgramWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ProgramWatch::Start(const std::vector<WatchedProgram>& programs, const std::string& reach) {
  // FAN_NONBLOCK lets Started() empty the queue and return; without it the read would wait there
  // for the next start. The second argument sets the flags of the descriptors that come with the
  // events.
  fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (fd_ < 0) return std::string("fanotify_init: ") + std::strerror(errno);
  for (const WatchedProgram& program : programs) {
    const std::string reached = reach + program.program;
    struct stat info {};
    if (::stat(reached.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Two names of one program (/bin being a link to /usr/bin) are one inode,
    // watched once.
    bool known = std::any_of(watched_.begin(), watched_.end(), [&](const Watched& watched) {
      return watched.dev == info.st_dev && watched.ino == info.st_ino;
    });
    // The name listed first is the one reported: where /bin links to /usr/bin, a start through
    // /bin/df is told as /usr/bin/df.
    if (known) continue;
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_EXEC, AT_FDCWD, reached.c_str()) != 0) {
      return "fanotify_mark " + program.program + ": " + std::strerror(errno);
    }
    watched_.push_back({program, info.st_dev, info.st_ino});
  }
  return {};
}

std::vector<UnfaithfulEntry> ProgramWatch::Started() {
  if (fd_ < 0) return started_;
  // Events are read in place through a metadata pointer, so the buffer must have that type's
  // alignment.
  alignas(fanotify_event_metadata) char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // An emptied queue shows up here as a failed read with EAGAIN.
    if (got <= 0) break;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
      if (event->vers != FANOTIFY_METADATA_VERSION || event->fd < 0) continue;
      struct stat info {};
      // Each event brings its own open descriptor of the started file, so it is closed before the
      // checks below can skip the event; otherwise every skipped one would leak a descriptor.
      bool known = ::fstat(event->fd, &info) == 0;
      ::close(event->fd);
      if (!known || (event->mask & FAN_OPEN_EXEC) == 0) continue;
      for (const Watched& watched : watched_) {
        if (watched.dev != info.st_dev || watched.ino != info.st_ino) continue;
        bool told = std::any_of(started_.begin(), started_.end(), [&](const UnfaithfulEntry& entry) {
          return entry.path == watched.program.program;
        });
        // Only a program's first start is kept: df run by process 310 and then by 322 gives one
        // entry, with pid 310.
        if (!told) started_.push_back({watched.program.why, watched.program.program, static_cast<pid_t>(event->pid), {}});
      }
    }
  }
  return started_;
}
