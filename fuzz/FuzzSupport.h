// What the fuzz targets share: the input as a file the readers can open by
// path, a way for a short input to stand for a long one, and the line
// splitting that the reference readers build on.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Stops the run with a message; libFuzzer saves the input that led here.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)                  \
  do {                                         \
    if (!(condition)) Fail(#condition);        \
  } while (false)

// An anonymous in-memory file holding `content`, named by a path that opens
// it from its beginning every time (the language reader opens its file twice).
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& content) {
    fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) Fail("memfd_create");
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t put = ::write(fd_, content.data() + done, content.size() - done);
      if (put <= 0) Fail("write to the memory file");
      done += static_cast<std::size_t>(put);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The file content an input stands for. A few bytes at the input's end
// (FuzzedDataProvider takes numbers from there) may ask for a slice of the
// content, up to 64 bytes, to be repeated in place until the repetition is up
// to 600 bytes long (past the 255-byte line limit) or up to 200 000 bytes
// long (past the readers' 64 KiB buffer). So a handful of input bytes become
// a huge line, a marker that straddles a buffer boundary, a long run of CRs,
// or thousands of sections.
inline std::string ExpandedContent(FuzzedDataProvider& provider) {
  bool stretch = provider.ConsumeBool();
  std::size_t at = 0, sliceLength = 1, total = 0;
  if (stretch) {
    at = provider.ConsumeIntegral<std::uint16_t>();
    sliceLength = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
    bool large = provider.ConsumeBool();
    total = provider.ConsumeIntegralInRange<std::size_t>(0, large ? 200000 : 600);
  }
  std::string content = provider.ConsumeRemainingBytesAsString();
  if (!stretch || content.empty()) return content;
  at %= content.size();
  sliceLength = std::min(sliceLength, content.size() - at);
  std::string slice = content.substr(at, sliceLength);
  std::string run;
  run.reserve(total + sliceLength);
  while (run.size() + slice.size() <= total) run += slice;
  content.insert(at, run);
  return content;
}

// A line as a naive reader sees it: its first 255 bytes, and whether more
// were dropped.
struct SplitLine {
  std::string text;
  bool cut = false;
};

// Splits the whole content at LF, CR LF and CR; a line end is not part of a
// line, and content after the last line end is a last line of its own.
inline std::vector<SplitLine> SplitLines(const std::string& content) {
  std::vector<SplitLine> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find_first_of("\r\n", start);
    std::size_t next = end;
    if (end == std::string::npos) {
      end = next = content.size();
    } else if (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    SplitLine line;
    line.text = content.substr(start, std::min<std::size_t>(end - start, 255));
    line.cut = end - start > 255;
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// True when `text` could be held by one line of a text file: at most 255
// bytes and no line end in it.
inline bool IsOneShortLine(const std::string& text) {
  return text.size() <= 255 && text.find_first_of("\r\n") == std::string::npos;
}
