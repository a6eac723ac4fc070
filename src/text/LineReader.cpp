#include "text/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/RegularFile.h"

LineReader::LineReader(std::string_view bytes, std::size_t blockBytes)
    : from_memory_(true),
      unread_memory_(bytes),
      block_bytes_(std::clamp<std::size_t>(blockBytes, 1, kBufferBytes)) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::Open(const std::string& path) {
  // Opening without waiting: a FIFO in the file's place must not hang the
  // installer until some writer appears. Only regular files are read; a FIFO,
  // a device such as /dev/zero or a directory counts as no file.
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  Adopt(fd, path);
  return true;
}

void LineReader::Adopt(int fd, const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  if (!buffer_) buffer_.reset(new char[kBufferBytes]);
  from_memory_ = false;
  unread_memory_ = {};
  begin_ = end_ = 0;
  next_lf_ = next_cr_ = kUnknown;
  read_failed_ = false;
  last_cut_ = false;
  line_number_ = 0;
}

bool LineReader::Fill() {
  if (begin_ < end_) return true;
  next_lf_ = next_cr_ = kUnknown;
  if (from_memory_) {
    std::size_t count = std::min(block_bytes_, unread_memory_.size());
    block_ = unread_memory_.data();
    unread_memory_.remove_prefix(count);
    begin_ = 0;
    end_ = count;
    return count > 0;
  }
  if (fd_ < 0 || read_failed_) return false;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.get(), kBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The file ends here for the reader; its caller reports it.
      read_failed_ = true;
      begin_ = end_ = 0;
      return false;
    }
    block_ = buffer_.get();
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

bool LineReader::AtEnd() { return !Fill(); }

std::size_t LineReader::NextOf(char c, std::size_t& known) {
  if (known == kUnknown || known < begin_) {
    const void* at = std::memchr(block_ + begin_, c, end_ - begin_);
    known = at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - block_) : end_;
  }
  return known;
}

ShortText LineReader::ReadLine() {
  ShortText line;
  ReadLine(line);
  return line;
}

void LineReader::ReadLine(ShortText& line) {
  last_cut_ = false;
  last_length_ = 0;
  if (!Fill()) {
    line.Assign({});
    return;
  }
  ++line_number_;
  // The line is taken a block at a time: the bytes up to the nearest line
  // end are found with memchr rather than looked at one by one. Most lines
  // lie in one block and are given to `line` at once.
  bool first = true;
  do {
    std::size_t stop = std::min(NextOf('\n', next_lf_), NextOf('\r', next_cr_));
    std::size_t length = stop - begin_;
    std::string_view part(block_ + begin_, length);
    if (first) {
      line.Assign(part);  // as much as fits
      first = false;
    } else {
      line += part;
    }
    if (last_length_ + length > ShortText::kMaxBytes) last_cut_ = true;
    last_length_ += length;
    begin_ = stop;
    if (stop == end_) continue;  // the line goes on in the next block
    char end = block_[begin_++];
    if (end == '\r' && Fill() && block_[begin_] == '\n') ++begin_;
    break;
  } while (Fill());
}
