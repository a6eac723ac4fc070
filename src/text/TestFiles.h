// A temporary file for the readers' tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

// A directory of its own holding `name`, a file that opens for reading as
// a regular file but whose first read fails (EIO): a link to this process's
// memory, /proc/self/mem, read from address 0, which is never mapped. For
// the paths where a read fails part way through a file.
class UnreadableFileDir {
 public:
  explicit UnreadableFileDir(const std::string& name) {
    char dir[] = "/tmp/dravik-test.XXXXXX";
    if (::mkdtemp(dir) != nullptr) dir_ = dir;
    path_ = dir_ + "/" + name;
    if (::symlink("/proc/self/mem", path_.c_str()) != 0) path_.clear();
  }
  ~UnreadableFileDir() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  UnreadableFileDir(const UnreadableFileDir&) = delete;
  UnreadableFileDir& operator=(const UnreadableFileDir&) = delete;
  const std::string& Dir() const { return dir_; }
  // Empty when the link could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// A descriptor whose reads give `content` and then fail (EIO), as a file
// whose disk fails part way: this process's memory read through
// /proc/self/mem, from where `content` ends a mapped page up to the page
// after it, which is no longer mapped.
class FailingReadFile {
 public:
  explicit FailingReadFile(const std::string& content) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = (content.size() / page + 2) * page;
    void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    pages_ = static_cast<char*>(mapped);
    char* hole = pages_ + size_ - page;
    ::munmap(hole, page);
    size_ -= page;
    char* start = hole - content.size();
    std::memcpy(start, content.data(), content.size());
    fd_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start));
    if (fd_ >= 0 && ::lseek(fd_, at, SEEK_SET) != at) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FailingReadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (pages_ != nullptr) ::munmap(pages_, size_);
  }
  FailingReadFile(const FailingReadFile&) = delete;
  FailingReadFile& operator=(const FailingReadFile&) = delete;
  // The descriptor, handed over (to LineReader::Adopt); -1 when none could be made.
  int TakeFd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  char* pages_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
};
