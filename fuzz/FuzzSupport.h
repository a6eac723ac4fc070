// What the fuzz targets share: the size of the blocks in which a reader
// takes the input from memory, a way for a short input to stand for a long
// one, and the line splitting that the reference readers build on.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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

// The size of the blocks in which a reader gets the content, taken from the
// input's last bytes: a last byte with its low bit clear (the seeds end so)
// leaves it at a file's 64 KiB reads; otherwise 1 to 1024 bytes, so that
// short inputs put line ends and markers across block boundaries. A block
// can be far shorter than a line or hold several of the longest lines a
// reader keeps (255 bytes) and a marker (300 bytes); larger blocks meet no
// other case, only longer inputs.
inline constexpr std::size_t kLargestChosenBlock = 1024;
inline std::size_t ConsumeBlockSize(FuzzedDataProvider& provider) {
  if (!provider.ConsumeBool()) return 65536;
  return provider.ConsumeIntegralInRange<std::size_t>(1, kLargestChosenBlock);
}

// The file content an input stands for. A few bytes at the input's end
// (FuzzedDataProvider takes numbers from there) may ask for a slice of the
// content, up to 64 bytes, to be repeated in place until the repetition is up
// to 600 bytes long (past the 255-byte line limit) or up to `largest` bytes
// long. So a handful of input bytes become a huge line, a marker that
// straddles a buffer boundary, a long run of CRs, or thousands of sections.
// The default reaches past a 64 KiB buffer. A reader that takes its blocks
// at a size the input chooses (ConsumeBlockSize) meets block boundaries in
// far shorter content: twice the largest such block is enough, and long
// inputs, which cost the most time, become rarer.
inline constexpr std::size_t kExpansionWithChosenBlocks = 2 * kLargestChosenBlock;
// Fills `content`, in the room it already has: a target that keeps one
// content from input to input allocates only for a longer one.
inline void ExpandedContent(FuzzedDataProvider& provider, std::string& content, std::size_t largest = 200000) {
  bool stretch = provider.ConsumeBool();
  std::size_t at = 0, sliceLength = 1, total = 0;
  if (stretch) {
    at = provider.ConsumeIntegral<std::uint16_t>();
    sliceLength = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
    bool large = provider.ConsumeBool();
    total = provider.ConsumeIntegralInRange<std::size_t>(0, large ? largest : 600);
  }
  content.resize(provider.remaining_bytes());
  provider.ConsumeData(content.data(), content.size());
  if (!stretch || content.empty()) return;
  at %= content.size();
  sliceLength = std::min(sliceLength, content.size() - at);
  // The slice repeated as often as whole copies fit in `total` bytes, put in
  // place before the slice itself: room is made there, the slice copied
  // into it, and the run doubled rather than made a copy at a time.
  std::size_t copies = total / sliceLength;
  if (copies == 0) return;
  std::size_t runLength = copies * sliceLength;
  content.insert(at, runLength, '\0');
  char* run = content.data() + at;
  std::copy_n(run + runLength, sliceLength, run);
  for (std::size_t made = sliceLength; made < runLength; made *= 2) {
    std::copy_n(run, std::min(made, runLength - made), run + made);
  }
}
inline std::string ExpandedContent(FuzzedDataProvider& provider, std::size_t largest = 200000) {
  std::string content;
  ExpandedContent(provider, content, largest);
  return content;
}

// A line as a naive reader sees it: its first 255 bytes (in the content it
// was split from), and whether more were dropped.
struct SplitLine {
  std::string_view text;
  bool cut = false;
};

// Splits the whole content at LF, CR LF and CR; a line end is not part of a
// line, and content after the last line end is a last line of its own. The
// lines point into `content`.
// Fills `lines` (emptied first, its room kept for the next input).
inline void SplitLines(std::string_view content, std::vector<SplitLine>& lines) {
  lines.clear();
  constexpr std::size_t kNone = std::string_view::npos;
  // The first LF and CR at or after `start`, found with memchr as the
  // content is passed (a byte by byte search would be most of the cost).
  std::size_t lf = content.find('\n'), cr = content.find('\r');
  std::size_t start = 0;
  while (start < content.size()) {
    if (lf != kNone && lf < start) lf = content.find('\n', start);
    if (cr != kNone && cr < start) cr = content.find('\r', start);
    std::size_t end = std::min(lf, cr);
    std::size_t next = end;
    if (end == kNone) {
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
}
inline std::vector<SplitLine> SplitLines(std::string_view content) {
  std::vector<SplitLine> lines;
  SplitLines(content, lines);
  return lines;
}

// True when `text` could be held by one line of a text file: at most 255
// bytes and no line end in it.
inline bool IsOneShortLine(const std::string& text) {
  return text.size() <= 255 && text.find('\r') == std::string::npos &&
         text.find('\n') == std::string::npos;
}
