/*
 * Checks what CaptureExcerpt makes of a file: short text whole, longer text cut with a note on its
 * own line, and an empty string for a path that is no regular file.
 */
#include "engine/Runners.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "text/TestFiles.h"

namespace {
// The language's note that the rest was cut.
constexpr const char* kCut = "(cut)";
}  // namespace

TEST(CaptureExcerpt, ShowsShortErrorOutputWhole) {
  TempFile file("cp: cannot stat 'x': No such file or directory\n");
  EXPECT_EQ(CaptureExcerpt(file.Path(), kCut), "cp: cannot stat 'x': No such file or directory\n");
  // A missing last line end is added, but an empty file stays empty instead of becoming a blank
  // line.
  TempFile unterminated("no line end");
  EXPECT_EQ(CaptureExcerpt(unterminated.Path(), kCut), "no line end\n");
  TempFile empty("");
  EXPECT_EQ(CaptureExcerpt(empty.Path(), kCut), "");
}

TEST(CaptureExcerpt, CutsAfterTwentyLinesOrTwoKibibytes) {
  const std::string cutLine = std::string(kCut) + "\n";
  std::string lines;
  for (int i = 1; i <= 25; ++i) lines += "line " + std::to_string(i) + "\n";
  TempFile many(lines);
  std::string first20 = lines.substr(0, lines.find("line 21"));
  EXPECT_EQ(CaptureExcerpt(many.Path(), kCut), first20 + cutLine);

  // Exactly at the limit there is no note: it needs something left over.
  std::string exactly20 = first20;
  TempFile twenty(exactly20);
  EXPECT_EQ(CaptureExcerpt(twenty.Path(), kCut), exactly20) << "nothing was cut";

  // One line of 5000 bytes meets the byte limit first: 2048 bytes stay, and a line end is put in
  // before the note.
  TempFile long_line(std::string(5000, 'x'));
  EXPECT_EQ(CaptureExcerpt(long_line.Path(), kCut), std::string(2048, 'x') + "\n" + cutLine);
}

TEST(CaptureExcerpt, ReadsOnlyARegularFile) {
  EXPECT_EQ(CaptureExcerpt("/nonexistent/stdout", kCut), "");
  // This device never reaches an end of file, so reading it to the end would not return.
  EXPECT_EQ(CaptureExcerpt("/dev/zero", kCut), "") << "a device is no capture file";
  EXPECT_EQ(CaptureExcerpt("/", kCut), "");
}
