// Which commands of a view started a program whose effect the view cannot
// keep for the commit:
// - a request to the service manager: from inside the view it sees a
//   chroot, so systemctl and its kin skip "start", "restart" or
//   "daemon-reload" there and still succeed; a service the script meant to
//   start would silently not run after the commit;
// - chattr: the view's memory file system takes few of a file's own flags
//   and the commit does not carry them, so a flag the command set, or the
//   failure of setting one, would not be what a plain run gives;
// - df: the free space it reads in the view is that of the view's memory,
//   not of the disk, so a script's check of free space could decide
//   otherwise than on the system itself.
// The programs are watched for being started (fanotify's FAN_OPEN_EXEC on
// their inodes as the view shows them); reading one is no request.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "transaction/Commit.h"

struct WatchedProgram {
  std::string program;  // an absolute path
  Unfaithful why;
};

// The programs that a view cannot keep the effect of.
const std::vector<WatchedProgram>& ProgramsAViewCannotKeep();

class ProgramWatch {
 public:
  ProgramWatch() = default;
  ~ProgramWatch();
  ProgramWatch(const ProgramWatch&) = delete;
  ProgramWatch& operator=(const ProgramWatch&) = delete;

  // Watches each program of `programs`, reached by this process at
  // `reach + program` (the view's root). Returns why the watch cannot be
  // made, or empty; a program that is not there is not watched (no command
  // can start it).
  std::string Start(const std::vector<WatchedProgram>& programs, const std::string& reach);

  // The watched programs started since Start(), in the order they were, each
  // program once, with the process that started it.
  std::vector<UnfaithfulEntry> Started();

 private:
  int fd_ = -1;
  struct Watched {
    WatchedProgram program;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<Watched> watched_;
  std::vector<UnfaithfulEntry> started_;
};
