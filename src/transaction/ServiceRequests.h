// Which commands of a view asked the service manager to act. From inside
// the view the service manager sees a chroot: systemctl and its kin skip
// "start", "restart" or "daemon-reload" there and still succeed, so a
// service the script meant to start would silently not run after the commit.
// The programs that talk to a service manager are watched for being started
// (fanotify's FAN_OPEN_EXEC on their inodes as the view shows them).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The programs that ask a service manager to act, as absolute paths.
const std::vector<std::string>& ServiceManagerPrograms();

class ServiceRequestWatch {
 public:
  ServiceRequestWatch() = default;
  ~ServiceRequestWatch();
  ServiceRequestWatch(const ServiceRequestWatch&) = delete;
  ServiceRequestWatch& operator=(const ServiceRequestWatch&) = delete;

  // Watches each program of `programs`, given as its name in the view and
  // the path at which this process reaches it as the view shows it. Returns
  // why the watch cannot be made, or empty; a program that is not there is
  // not watched (no command can start it).
  std::string Start(const std::vector<std::pair<std::string, std::string>>& programs);

  struct Request {
    std::string program;  // as the view names it
    pid_t pid = 0;        // the process that started it
  };
  // The watched programs started since Start(), in the order they were, each
  // program once.
  std::vector<Request> Requests();

 private:
  int fd_ = -1;
  struct Watched {
    std::string program;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<Watched> watched_;
  std::vector<Request> requests_;
};
