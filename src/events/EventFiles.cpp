#include "events/EventFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "events/EventText.h"

namespace {

// Writes whole lines to a descriptor it owns; a line that cannot be written
// is dropped (the run goes on: its own output says what happened).
class LineSink : public EventSink {
 public:
  LineSink(int fd, bool json) : fd_(fd), json_(json) {}
  ~LineSink() override { ::close(fd_); }
  bool WantsChanges() const override { return json_; }
  void Receive(const Event& event) override {
    std::string line = (json_ ? JsonLine(event) : LogLine(event, static_cast<long>(::getpid()))) + "\n";
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }

 private:
  int fd_;
  bool json_;
};

// Opens `path` for writing, never through a link, and checks that the file
// is one nobody but this user can change or reach by another name.
int OpenOwnFile(const std::string& path, int flags, std::string& problem) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | flags, 0600);
  if (fd < 0) {
    problem = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = path + " is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    problem = path + " belongs to another user";
  } else if (info.st_nlink != 1) {
    problem = path + " has other names (hard links)";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = path + " can be written by other users";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::unique_ptr<EventSink> OpenRunLog(const std::string& path, std::string& problem) {
  int fd = OpenOwnFile(path, O_APPEND, problem);
  if (fd < 0) return nullptr;
  return std::make_unique<LineSink>(fd, false);
}

std::unique_ptr<EventSink> OpenJsonReport(const std::string& path, std::string& problem, bool addTo) {
  int fd = OpenOwnFile(path, addTo ? O_APPEND : 0, problem);
  if (fd < 0) return nullptr;
  // Emptied only once it is known to be the caller's own file.
  if (!addTo && ::ftruncate(fd, 0) != 0) {
    problem = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<LineSink>(fd, true);
}

std::unique_ptr<EventSink> JsonReportOn(int fd) { return std::make_unique<LineSink>(fd, true); }
