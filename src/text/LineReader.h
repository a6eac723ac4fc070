// Reads a text file line by line. A line ends at LF, at CR LF or at CR alone;
// the line end is not part of the line. A line longer than 255 bytes keeps its
// first 255 bytes and the rest of it is skipped. Bytes are not converted.
#pragma once

#include <cstddef>
#include <string>

#include "text/ShortText.h"

class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens `path`; false when it cannot be opened for reading or is a directory.
  bool Open(const std::string& path);

  // True when no unread bytes remain.
  bool AtEnd();

  // The next line; the empty text once the file is at its end.
  ShortText ReadLine();

  // Whether the line read last was longer than 255 bytes and was cut.
  bool LastLineCut() const { return last_cut_; }
  // Number of the line read last, counting from 1.
  std::size_t LineNumber() const { return line_number_; }

 private:
  // Makes at least one unread byte available; false at the end of the file.
  bool Fill();

  int fd_ = -1;
  std::string path_;
  char buffer_[65536];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool last_cut_ = false;
  std::size_t line_number_ = 0;
};
