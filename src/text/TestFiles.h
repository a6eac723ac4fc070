// A temporary file for the readers' tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/dravik-test.XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
