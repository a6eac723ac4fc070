// The distribution checked against its SHA256SUMS, through the real
// dravik-setup inside the sandbox: the sample distribution as the build
// writes it installs; a listed file changed, missing or replaced, or a
// malformed SHA256SUMS, is named and nothing at all runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "Harness.h"

namespace {

// Changes one byte in the middle of a file of the distribution.
void FlipOneByte(const Distribution& dist, const std::string& name, int mode) {
  std::string content = dist.Read(name);
  // ASSERT leaves only this helper, not the test that called it, though the test still counts as
  // failed. An empty file has no byte to flip.
  ASSERT_FALSE(content.empty()) << name;
  // XOR with 1 turns the lowest bit over, so the byte differs whatever it was, while the length
  // stays the same: in a file of 7 bytes, byte 3 changes.
  content[content.size() / 2] ^= 0x01;
  dist.Write(name, content, mode);
}

// Joined to "Error: DIR/name" and compared as part of the whole output, so the wording and the
// final newline must match exactly.
const char* const kChanged =
    " has changed: its SHA-256 sum is not the one in SHA256SUMS; nothing was run.\n";

}  // namespace

TEST(Integrity, SampleDistributionWithItsSumsInstalls) {
  Distribution dist(Distribution::Sums::Kept);
  // Without the sums the installation would succeed unchecked, as the next test shows, and this
  // one would prove nothing.
  ASSERT_TRUE(dist.Exists("SHA256SUMS"));
  SandboxOptions options;
  // Yes to the install question and to both setup actions; once the input ends, the console takes
  // the answer as no.
  options.input = "yyy";
  SandboxRun run = RunInstaller(dist, "-c", options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.Changed("added /usr/bin/dravik")) << run.out;
}

// The counterpart of the test above: the presence of SHA256SUMS is what turns the check on, so
// here a changed file does not stop the installation.
TEST(Integrity, WithoutSumsTheDistributionIsNotChecked) {
  Distribution dist;
  ASSERT_FALSE(dist.Exists("SHA256SUMS"));
  FlipOneByte(dist, "COPYING", 0644);
  SandboxOptions options;
  options.input = "yyy";
  SandboxRun run = RunInstaller(dist, "-c", options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.Changed("added /usr/bin/dravik")) << run.out;
}

TEST(Integrity, AFaultyDistributionIsRefusedBeforeAnythingRuns) {
  struct Case {
    std::string name;
    std::string arguments;  // every front end checks before it does anything
    std::function<void(const Distribution&)> spoil;
    std::string expected;  // "DIR" stands for the distribution's directory
  };
  const Case cases[] = {
      {"a byte of Install.conf changed", "-c",
       [](const Distribution& d) { FlipOneByte(d, "Install.conf", 0644); },
       std::string("Error: DIR/Install.conf") + kChanged},
      {"a byte of the product changed", "-u",
       [](const Distribution& d) { FlipOneByte(d, "dravik", 0755); },
       std::string("Error: DIR/dravik") + kChanged},
      {"a byte of the wizard program changed", "",
       [](const Distribution& d) { FlipOneByte(d, "dravik-wizard", 0755); },
       std::string("Error: DIR/dravik-wizard") + kChanged},
      {"a line appended to a language file", "-c",
       [](const Distribution& d) { d.Write("english.lng", d.Read("english.lng") + "\n"); },
       std::string("Error: DIR/english.lng") + kChanged},
      {"a listed file missing", "-c", [](const Distribution& d) { d.Remove("magyar.lng"); },
       "Error: DIR/magyar.lng is missing (it is listed in SHA256SUMS); nothing was run.\n"},
      // (A FIFO is refused earlier, as the tree is copied.)
      {"a directory in the product's place", "-c",
       [](const Distribution& d) {
         // The file has to go first, since mkdir fails on a name that exists.
         d.Remove("dravik");
         ::mkdir(d.Path("dravik").c_str(), 0755);
       },
       "Error: DIR/dravik is not a regular file (it is listed in SHA256SUMS); nothing was run.\n"},
      {"a malformed line", "-u",
       [](const Distribution& d) {
         d.Write("SHA256SUMS", "0123  Install.conf\n" + d.Read("SHA256SUMS"));
       },
       "Error: DIR/SHA256SUMS line 1: not a line of the form \"<SHA-256 sum>  <file name>\"; "
       "nothing was run.\n"},
      {"a name outside the distribution", "-c",
       [](const Distribution& d) {
         // 64 digits are the full length of a SHA-256 sum in hexadecimal, so the line is well
         // formed and only its name is at fault.
         d.Write("SHA256SUMS", std::string(64, '0') + "  ../Install.conf\n" + d.Read("SHA256SUMS"));
       },
       "Error: DIR/SHA256SUMS line 1: the file name leads out of the distribution's directory; "
       "nothing was run.\n"},
      {"an emptied SHA256SUMS", "-u", [](const Distribution& d) { d.Write("SHA256SUMS", ""); },
       "Error: DIR/SHA256SUMS lists no file; nothing was run.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the damage of one never reaches the next.
    Distribution dist(Distribution::Sums::Kept);
    c.spoil(dist);
    SandboxOptions options;
    options.input = "yyy";
    SandboxRun run = RunInstaller(dist, c.arguments, options);
    std::string expected = c.expected;
    // Replaces the first DIR only, and each expected text holds exactly one; with none, replace
    // would throw.
    expected.replace(expected.find("DIR"), 3, dist.Dir());
    // The whole output is compared, so a question asked before the refusal fails the case too.
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 2);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(run.changes.empty()) << run.changes.front();
    EXPECT_FALSE(run.keptCapture);
  }
}
