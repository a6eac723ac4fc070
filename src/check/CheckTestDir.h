// A temporary distribution directory for the check's tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Makes a uniquely named directory under /tmp that lasts as long as the object and is removed with
// everything in it at the end; copying is deleted because two objects holding one path would both
// remove it.
class CheckTestDir {
 public:
  CheckTestDir() {
    char name[] = "/tmp/dravik-check-test.XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~CheckTestDir() {
    std::string remove = "rm -rf '" + path_ + "'";
    if (std::system(remove.c_str()) != 0) {
    }
  }
  CheckTestDir(const CheckTestDir&) = delete;
  CheckTestDir& operator=(const CheckTestDir&) = delete;

  const std::string& Path() const { return path_; }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ + "/" + name, std::ios::binary | std::ios::trunc) << content;
  }

 private:
  std::string path_;
};
