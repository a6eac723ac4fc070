#include "text/LineReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "text/TestFiles.h"

namespace {
std::vector<std::string> ReadAll(const std::string& content) {
  TempFile file(content);
  LineReader reader;
  EXPECT_TRUE(reader.Open(file.Path()));
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine().str());
  EXPECT_EQ(reader.ReadLine().str(), "");  // at the end: the empty text
  return lines;
}
}  // namespace

TEST(LineReader, SplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then a lone CR: an empty line between
      {"last line without end", {"last line without end"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.content), c.lines) << c.content;
}

TEST(LineReader, LongLineKeepsFirst255BytesAndSkipsTheRest) {
  std::string longLine = std::string(255, 'x') + std::string(45, 'y');
  TempFile file(longLine + "\nnext\n");
  LineReader reader;
  ASSERT_TRUE(reader.Open(file.Path()));
  EXPECT_EQ(reader.ReadLine().str(), std::string(255, 'x'));
  EXPECT_TRUE(reader.LastLineCut());
  EXPECT_EQ(reader.ReadLine().str(), "next");
  EXPECT_FALSE(reader.LastLineCut());
  EXPECT_EQ(reader.LineNumber(), 2u);
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReader, ExactlyTwoHundredFiftyFiveBytesIsNotCut) {
  TempFile file(std::string(255, 'z') + "\r\n");
  LineReader reader;
  ASSERT_TRUE(reader.Open(file.Path()));
  EXPECT_EQ(reader.ReadLine().size(), 255u);
  EXPECT_FALSE(reader.LastLineCut());
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReader, LineEndsAcrossBufferBoundariesAndBinaryBytes) {
  // A CR at the end of one read and its LF at the start of the next must
  // still make one line end; NUL and high bytes pass unchanged.
  std::string content(65535, 'q');
  content += "\r\n";
  content += std::string("\x00\xff\xc5\x91", 4);
  std::vector<std::string> lines = ReadAll(content);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(255, 'q'));
  EXPECT_EQ(lines[1], std::string("\x00\xff\xc5\x91", 4));
}

TEST(LineReader, TellsTheWholeLengthOfEveryLineHoweverItIsRead) {
  // The length counts the bytes a cut line skipped, never its line end, in
  // whatever blocks the line arrives.
  const std::string content = "abc\r\n" + std::string(300, 'x') + "\r\n\r" +
                              std::string(70000, 'y') + "\n" + std::string(255, 'z');
  const std::vector<std::size_t> lengths = {3, 300, 0, 70000, 255};
  TempFile file(content);
  LineReader fromFile;
  ASSERT_TRUE(fromFile.Open(file.Path()));
  for (std::size_t length : lengths) {
    fromFile.ReadLine();
    EXPECT_EQ(fromFile.LastLineLength(), length) << "line " << fromFile.LineNumber();
  }
  for (std::size_t block : {1, 2, 255, 256, 65536}) {
    LineReader fromMemory(content, block);
    for (std::size_t length : lengths) {
      fromMemory.ReadLine();
      EXPECT_EQ(fromMemory.LastLineLength(), length)
          << "block " << block << ", line " << fromMemory.LineNumber();
    }
    EXPECT_TRUE(fromMemory.AtEnd());
    fromMemory.ReadLine();
    EXPECT_EQ(fromMemory.LastLineLength(), 0u);
  }
}

TEST(LineReader, RefusesMissingFilesAndDirectories) {
  LineReader reader;
  EXPECT_FALSE(reader.Open("/nonexistent/dravik/file"));
  EXPECT_FALSE(reader.Open("/tmp"));
  EXPECT_TRUE(reader.AtEnd());
}

// A read that fails is the file's end for the reader, and is kept: the
// lines before it are read, and the caller learns that they are not all.
TEST(LineReader, ReadFailingPartWayEndsTheFileAndIsKept) {
  const std::string last(300, 'x');  // a line that the failure cuts short
  FailingReadFile file("one\ntwo\n" + last);
  int fd = file.TakeFd();
  ASSERT_GE(fd, 0);
  LineReader reader;
  reader.Adopt(fd, "/the/file");
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine().str(), "one");
  EXPECT_EQ(reader.ReadLine().str(), "two");
  EXPECT_FALSE(reader.ReadFailed());
  // What was read of the last line comes; the failure ends it.
  EXPECT_EQ(reader.ReadLine().str(), std::string(255, 'x'));
  EXPECT_EQ(reader.LastLineLength(), last.size());
  EXPECT_TRUE(reader.ReadFailed());
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine().str(), "");
  EXPECT_EQ(reader.LineNumber(), 3u);
  EXPECT_EQ(reader.Path(), "/the/file");

  // A file opened next starts without the failure.
  TempFile next("three\n");
  ASSERT_TRUE(reader.Open(next.Path()));
  EXPECT_FALSE(reader.ReadFailed());
  EXPECT_EQ(reader.ReadLine().str(), "three");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.ReadFailed());
}

TEST(LineReader, ReadFailingAtOnceGivesNoLine) {
  // A directory opened for reading: read() fails with EISDIR.
  int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineReader reader;
  reader.Adopt(fd, "/tmp");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine().str(), "");
  EXPECT_EQ(reader.LineNumber(), 0u);
  EXPECT_TRUE(reader.ReadFailed());
}

TEST(LineReader, BytesInMemoryReadLikeTheFileInBlocksOfAnySize) {
  const std::string contents[] = {
      "",
      "a\r\nb\rc\n\r\n\rd",
      "\r\r\n\n\r",
      std::string(300, 'x') + "\r\n" + std::string(255, 'y') + "\r" + std::string(256, 'z'),
      std::string("nul\0byte\xff\n", 10),
  };
  for (const std::string& content : contents) {
    TempFile file(content);
    LineReader fromFile;
    ASSERT_TRUE(fromFile.Open(file.Path()));
    std::vector<std::pair<std::string, bool>> expected;
    while (!fromFile.AtEnd()) {
      std::string line = fromFile.ReadLine().str();
      expected.emplace_back(line, fromFile.LastLineCut());
    }
    for (std::size_t block : {1, 2, 3, 7, 256, 65536}) {
      // A CR at the end of a block and its LF at the start of the next must
      // still make one line end, and a cut line must stay cut.
      LineReader fromMemory(content, block);
      std::vector<std::pair<std::string, bool>> lines;
      while (!fromMemory.AtEnd()) {
        std::string line = fromMemory.ReadLine().str();
        lines.emplace_back(line, fromMemory.LastLineCut());
      }
      EXPECT_EQ(lines, expected) << "block " << block << ", content " << content;
      EXPECT_EQ(fromMemory.LineNumber(), expected.size());
      EXPECT_EQ(fromMemory.ReadLine().str(), "");
    }
  }
}
