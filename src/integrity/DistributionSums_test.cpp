/*
 * Tests the check on real files in a temporary directory made afresh for each test. The sums come
 * mostly from coreutils' sha256sum, so the parser and the hashing are held against another
 * implementation and not against themselves. WriteMatchingDistribution gives a state that passes;
 * the table of faults spoils it in one way at a time and compares the whole message. The tests
 * need a shell with sha256sum and rm, and a /tmp they can write to.
 */
#include "integrity/DistributionSums.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "integrity/SumsFile.h"

namespace {

// SHA-256 of "abc" (the first example of FIPS 180-2).
const std::string kAbcSum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A temporary directory standing for a distribution.
class DistributionSumsTest : public ::testing::Test {
 public:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char name[] = "/tmp/dravik-sums.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const {
    // The stream is a temporary, closed at the end of the statement, so the content is in the file
    // before sha256sum or the check reads it.
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Lists the given files in SHA256SUMS with coreutils' sha256sum.
  void SumWithCoreutils(const std::string& names) const {
    // `names` goes to the shell as it is, so callers must quote awkward ones. The "--" keeps a
    // name such as "-dash" from being read as an option.
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && sha256sum -- " + names + " > SHA256SUMS").c_str()),
              0);
  }
  // A small distribution whose SHA256SUMS matches.
  void WriteMatchingDistribution() const {
    Write("Install.conf", "[Install]\ncp dravik /usr/bin/dravik\n");
    ::mkdir(Path("bin").c_str(), 0755);
    // Longer than the 65536-byte block of ReadAll: three full blocks and 3392 bytes more, so the
    // sum has to carry over from block to block.
    Write("bin/dravik", std::string(200000, 'd'));
    // Covers a sum over no bytes at all.
    Write("empty", "");
    // Three names make three lines; the case of the malformed line counts on that.
    SumWithCoreutils("Install.conf bin/dravik empty");
  }

  std::string dir_;
};

}  // namespace

TEST_F(DistributionSumsTest, NoSumsFileIsNoFault) {
  Write("Install.conf", "anything\n");
  EXPECT_EQ(CheckDistributionSums(dir_), std::nullopt);
}

TEST_F(DistributionSumsTest, MatchingFilesPass) {
  WriteMatchingDistribution();
  EXPECT_EQ(CheckDistributionSums(dir_), std::nullopt);
}

TEST_F(DistributionSumsTest, FileSha256IsTheStandardSum) {
  Write("abc", "abc");
  std::string error;
  int directory = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  std::optional<Sha256Digest> digest = FileSha256(directory, "abc", error);
  ::close(directory);
  ASSERT_TRUE(digest) << error;
  // The parser serves here to turn the hexadecimal sum into bytes that can be compared with the
  // digest.
  SumsList list = ParseSha256Sums(kAbcSum + "  abc\n");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(*digest, list.entries[0].digest);
}

TEST_F(DistributionSumsTest, ReadsWhatCoreutilsWritesForAwkwardNames) {
  // The first two names make sha256sum escape its line. The star looks like the mark of binary
  // mode, the dash like an option, and the blanks must survive at both ends.
  const std::string names[] = {"back\\slash", "line\nfeed", "*star", "-dash", " blank "};
  std::string quoted;
  for (const std::string& name : names) {
    Write(name, "content of " + name);
    // Single quotes are enough, as no name here contains one.
    quoted += " '" + name + "'";
  }
  SumWithCoreutils(quoted);
  SumsList list = ParseSha256Sums(Read("SHA256SUMS"));
  ASSERT_TRUE(list.problem.empty()) << list.problem;
  // Must stop the test when it fails, since the loop below indexes the entries by the count of
  // names.
  ASSERT_EQ(list.entries.size(), std::size(names));
  for (std::size_t index = 0; index < std::size(names); ++index) {
    EXPECT_EQ(list.entries[index].name, names[index]);
  }
  EXPECT_EQ(CheckDistributionSums(dir_), std::nullopt);
  // Binary mode lines too.
  ASSERT_EQ(
      std::system(("cd '" + dir_ + "' && sha256sum -b -- " + quoted + " > SHA256SUMS").c_str()), 0);
  EXPECT_EQ(CheckDistributionSums(dir_), std::nullopt);
}

TEST_F(DistributionSumsTest, EachFaultIsNamedOnOneLine) {
  struct Case {
    const char* what;
    // A plain function pointer, which a lambda without captures converts to. Each case gets the
    // fixture as its argument and changes only files on disk, so a const reference will do.
    void (*spoil)(const DistributionSumsTest&);
    std::string message;  // with dir_ written as "@"
  };
  const Case cases[] = {
      {"a changed byte",
       [](const DistributionSumsTest& t) {
         std::string content = t.Read("bin/dravik");
         // Lies in the second block read, and the file keeps its length, so only the sum can give
         // the change away.
         content[100000] = 'e';
         t.Write("bin/dravik", content);
       },
       "Error: @/bin/dravik has changed: its SHA-256 sum is not the one in SHA256SUMS; nothing was "
       "run.\n"},
      {"a file grown by one byte", [](const DistributionSumsTest& t) { t.Write("empty", "\n"); },
       "Error: @/empty has changed: its SHA-256 sum is not the one in SHA256SUMS; nothing was "
       "run.\n"},
      {"a missing file",
       [](const DistributionSumsTest& t) { ::unlink(t.Path("Install.conf").c_str()); },
       "Error: @/Install.conf is missing (it is listed in SHA256SUMS); nothing was run.\n"},
      {"a FIFO in a file's place",
       [](const DistributionSumsTest& t) {
         ::unlink(t.Path("Install.conf").c_str());
         ::mkfifo(t.Path("Install.conf").c_str(), 0644);
       },
       "Error: @/Install.conf is not a regular file (it is listed in SHA256SUMS); nothing was "
       "run.\n"},
      {"a directory in a file's place",
       [](const DistributionSumsTest& t) {
         ::unlink(t.Path("empty").c_str());
         ::mkdir(t.Path("empty").c_str(), 0755);
       },
       "Error: @/empty is not a regular file (it is listed in SHA256SUMS); nothing was run.\n"},
      {"a malformed line",
       [](const DistributionSumsTest& t) {
         t.Write("SHA256SUMS", t.Read("SHA256SUMS") + "junk\n");
       },
       "Error: @/SHA256SUMS line 4: not a line of the form \"<SHA-256 sum>  <file name>\"; nothing "
       "was run.\n"},
      {"a name outside the directory",
       [](const DistributionSumsTest& t) {
         t.Write("SHA256SUMS", kAbcSum + "  ../abc\n" + t.Read("SHA256SUMS"));
       },
       "Error: @/SHA256SUMS line 1: the file name leads out of the distribution's directory; "
       "nothing was run.\n"},
      {"an empty sums file", [](const DistributionSumsTest& t) { t.Write("SHA256SUMS", ""); },
       "Error: @/SHA256SUMS lists no file; nothing was run.\n"},
      {"a FIFO as the sums file",
       [](const DistributionSumsTest& t) {
         ::unlink(t.Path("SHA256SUMS").c_str());
         ::mkfifo(t.Path("SHA256SUMS").c_str(), 0644);
       },
       "Error: @/SHA256SUMS is not a regular file; nothing was run.\n"},
      {"a sums file too large",
       [](const DistributionSumsTest& t) {
         // The added line feeds alone reach the limit of 1048576 bytes, and the sum lines before
         // them push the file over it. The size is refused before the content is parsed.
         t.Write("SHA256SUMS", t.Read("SHA256SUMS") + std::string(1 << 20, '\n'));
       },
       "Error: @/SHA256SUMS is larger than 1048576 bytes; nothing was run.\n"},
      {"a missing file with a line feed in its name",
       [](const DistributionSumsTest& t) {
         // The leading backslash marks an escaped name, in which the parser turns backslash and n
         // into a line feed. The message must show that line feed and the raw escape byte as text
         // again, or it would not stay on one line.
         t.Write("SHA256SUMS", t.Read("SHA256SUMS") + "\\" + kAbcSum + "  new\\nline\x1b[2J\n");
       },
       "Error: @/new\\nline\\x1b[2J is missing (it is listed in SHA256SUMS); nothing was run.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the directory but keeps it, so that dir_ stays valid and a FIFO or directory left by
    // the case before is gone.
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
    WriteMatchingDistribution();
    c.spoil(*this);
    std::string expected = c.message;
    // Replaces the first "@" only; each message has just one. The directory's name is not known
    // until the test runs.
    expected.replace(expected.find('@'), 1, dir_);
    EXPECT_EQ(CheckDistributionSums(dir_), expected);
  }
}
