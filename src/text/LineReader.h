// Reads a text file line by line. A line ends at LF, at CR LF or at CR alone;
// the line end is not part of the line. A line longer than 255 bytes keeps its
// first 255 bytes and the rest of it is skipped. Bytes are not converted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "text/ShortText.h"

class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 65536;

  LineReader() = default;
  // Reads `bytes` as a file's content, handed to the line splitting in blocks
  // of `blockBytes` (1 to kBufferBytes) as a file's reads would be, so a line
  // end can fall across a block boundary here too. The bytes are not copied:
  // the lines are taken from them in place, so they must outlive the reader.
  explicit LineReader(std::string_view bytes, std::size_t blockBytes = kBufferBytes);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens `path`; false when it cannot be opened for reading or is not a
  // regular file (a directory, a FIFO, a device).
  bool Open(const std::string& path);
  // Reads `fd`, a regular file its caller opened and checked, and closes it
  // in the end; `path` names it in messages.
  void Adopt(int fd, const std::string& path);

  // True when no unread bytes remain, or when a read failed.
  bool AtEnd();

  // The next line; the empty text once the file is at its end.
  ShortText ReadLine();
  // The same into `line`, in the room it already has: a caller that reads
  // every line into one text allocates only when a line is longer than all
  // before it.
  void ReadLine(ShortText& line);

  // Whether a read of the file failed (an I/O error): the reader then
  // behaves as if the file ended there, and the caller, which must not take
  // the lines read so far for the whole file, says "Error: cannot read
  // <Path()>" and ends the run with kExitIoError.
  bool ReadFailed() const { return read_failed_; }
  // The path the file was opened or adopted with.
  const std::string& Path() const { return path_; }

  // Whether the line read last was longer than 255 bytes and was cut.
  bool LastLineCut() const { return last_cut_; }
  // The whole length in bytes of the line read last, its line end not
  // counted, the bytes of a cut line that were skipped counted.
  std::size_t LastLineLength() const { return last_length_; }
  // Number of the line read last, counting from 1.
  std::size_t LineNumber() const { return line_number_; }

 private:
  // Makes at least one unread byte available; false at the end of the file.
  bool Fill();
  // Where the next `c` at or after begin_ lies in the block (end_ when none
  // is there); `known` keeps the answer until the reading passes it.
  std::size_t NextOf(char c, std::size_t& known);

  int fd_ = -1;
  std::string path_;
  bool from_memory_ = false;
  std::string_view unread_memory_;
  std::size_t block_bytes_ = kBufferBytes;
  // What a file is read into; bytes in memory need none.
  std::unique_ptr<char[]> buffer_;
  // The current block: bytes begin_ to end_ of it are unread.
  const char* block_ = nullptr;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t next_lf_ = kUnknown;
  std::size_t next_cr_ = kUnknown;
  bool read_failed_ = false;
  bool last_cut_ = false;
  std::size_t last_length_ = 0;
  std::size_t line_number_ = 0;
};
