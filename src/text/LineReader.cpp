#include "text/LineReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/Process.h"

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  begin_ = end_ = 0;
  last_cut_ = false;
  line_number_ = 0;
  return true;
}

bool LineReader::Fill() {
  if (begin_ < end_) return true;
  if (fd_ < 0) return false;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      WriteOut("Error: cannot read " + path_ + "\n");
      EndProcess(kExitIoError);
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

bool LineReader::AtEnd() { return !Fill(); }

ShortText LineReader::ReadLine() {
  std::string line;
  last_cut_ = false;
  if (!Fill()) return ShortText();
  ++line_number_;
  while (Fill()) {
    char c = buffer_[begin_++];
    if (c == '\n') break;
    if (c == '\r') {
      if (Fill() && buffer_[begin_] == '\n') ++begin_;
      break;
    }
    if (line.size() < ShortText::kMaxBytes) {
      line.push_back(c);
    } else {
      last_cut_ = true;
    }
  }
  return ShortText(line);
}
