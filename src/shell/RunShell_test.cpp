#include "shell/RunShell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "text/Process.h"
#include "text/TestFiles.h"

TEST(RunShell, GivesTheRawWaitStatus) {
  EXPECT_EQ(RunShell("exit 0"), 0);
  EXPECT_EQ(RunShell("true"), 0);
  EXPECT_EQ(RunShell("exit 1"), 256);
  EXPECT_EQ(RunShell("exit 3"), 3 * 256);
  EXPECT_EQ(RunShell("no-such-command-anywhere 2>/dev/null"), 127 * 256);
  WaitStatus killed = RunShell("kill -TERM $$");
  EXPECT_TRUE(WIFSIGNALED(killed));
  EXPECT_EQ(WTERMSIG(killed), SIGTERM);
}

TEST(RunShell, HandsTheWholeLineToTheShellAsOneArgument) {
  TempFile out("");
  // Quotes, a pipe and a redirection are the shell's business; a line longer
  // than 255 bytes reaches it whole.
  std::string padding(300, 'p');
  EXPECT_EQ(RunShell("x='a b'; echo \"$x\" | tr a-z A-Z > " + out.Path() + "; : " + padding), 0);
  TempFile check("");
  EXPECT_EQ(RunShell("echo " + padding + " > " + check.Path()), 0);
  std::string written;
  {
    FILE* file = std::fopen(check.Path().c_str(), "r");
    char buffer[512] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, file), nullptr);
    std::fclose(file);
    written = buffer;
  }
  EXPECT_EQ(written, padding + "\n");
}

TEST(StartShell, ReturnsWhileTheCommandRunsAndWaitShellGivesItsStatus) {
  TempFile flag("");
  ::unlink(flag.Path().c_str());
  // The command lets a quarter of a second pass before it leaves a trace.
  StartedShell started = StartShell("sleep 0.25; echo done > " + flag.Path() + "; exit 3");
  EXPECT_GT(started.child, 0);
  EXPECT_NE(::access(flag.Path().c_str(), F_OK), 0) << "StartShell waited for the command";
  EXPECT_EQ(WaitShell(started), 3 * 256);
  EXPECT_EQ(::access(flag.Path().c_str(), F_OK), 0);
  EXPECT_EQ(WaitShell(StartedShell{}), -1);
}

// Commands get the allow-listed part of the installer's environment, and
// its working directory.
TEST(RunShell, ChildInheritsAllowedEnvironmentAndWorkingDirectory) {
  setenv("TZ", "Europe/Budapest", 1);
  setenv("DRAVIK_TEST_VALUE", "inherited", 1);
  extern char** environ;
  SetShellEnvironment(environ);
  EXPECT_EQ(RunShell("test \"$TZ\" = Europe/Budapest"), 0);
  EXPECT_EQ(RunShell("test -z \"${DRAVIK_TEST_VALUE+set}\""), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(RunShell(std::string("test \"$(pwd -P)\" = \"$(cd '") + cwd + "' && pwd -P)\""), 0);
}

TEST(SearchCaptureFile, JoinsLinesWithoutTheirEnds) {
  struct Case {
    std::string content, marker;
    bool found;
  };
  const Case cases[] = {
      {"", "dravik", false},
      {"", "", true},
      {"/usr/bin/dra\nvik\n", "/usr/bin/dravik", true},  // a marker across a line break
      {"/usr/bin/dra\r\nvik", "/usr/bin/dravik", true},
      {"/usr/bin/dra\rvik", "/usr/bin/dravik", true},
      {"grep dravik\n", "/usr/bin/dravik", false},
      {"Can't locate Glib.pm in @INC", "Can't locate", true},
      {"can't locate", "Can't locate", false},
  };
  for (const Case& c : cases) {
    TempFile file(c.content);
    CaptureSearch search = SearchCaptureFile(file.Path(), {c.marker});
    ASSERT_EQ(search.problem, CaptureProblem::None);
    EXPECT_EQ(search.found.front(), c.found) << c.content << "|" << c.marker;
  }
}

TEST(SearchCaptureFile, SeesTheWholeFileNotOnlyItsStart) {
  // A marker far behind the first 255 bytes, one that spans two reads, and
  // long lines: all are found.
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "   PID TTY STAT TIME COMMAND " + std::to_string(i) + "\n";
  content += std::string(65536 - content.size() % 65536 - 5, 'x');
  content += "/usr/local/bin/dravik --daemon\n";
  content += std::string(1000, 'y') + "chmod: cannot\n";
  TempFile file(content);
  CaptureSearch search = SearchCaptureFile(file.Path(), {"/usr/bin/dravik", "/usr/local/bin/dravik", "chmod:"});
  ASSERT_EQ(search.problem, CaptureProblem::None);
  EXPECT_EQ(search.found, (std::vector<bool>{false, true, true}));
}

TEST(SearchCaptureText, FindsMarkersAcrossChunksOfAnySize) {
  // "bash" split by a line end and by chunk boundaries; a marker longer than
  // a chunk; a marker that is not there.
  std::string text = "  PID CMD\n   42 /bin/ba\r\nsh -c dravik\n" + std::string(300, 'x') + "\n";
  for (std::size_t chunk : {1, 2, 5, 16, 65536}) {
    std::vector<bool> found =
        SearchCaptureText(text, {"/bin/bash", "dravik" + std::string(300, 'x'), "perl"}, chunk);
    EXPECT_EQ(found, (std::vector<bool>{true, true, false})) << "chunk " << chunk;
  }
}

// A file that cannot be opened (missing, not a regular file) and one whose
// read fails (/proc/self/mem at offset 0, which nothing maps) are told
// apart, since the run ends differently; neither finds anything.
TEST(SearchCaptureFile, SaysWhyTheFileCouldNotBeSearched) {
  const std::pair<const char*, CaptureProblem> cases[] = {
      {"/nonexistent/stdout", CaptureProblem::CannotOpen},
      {"/tmp", CaptureProblem::CannotOpen},
      {"/proc/self/mem", CaptureProblem::CannotRead},
  };
  for (const auto& [path, problem] : cases) {
    CaptureSearch search = SearchCaptureFile(path, {"", "x"});
    EXPECT_EQ(search.problem, problem) << path;
    EXPECT_EQ(search.found, (std::vector<bool>{false, false})) << path;
  }
}

// What a front end says then, and the status it ends with.
TEST(CaptureProblemLine, NamesTheContextsTextOrTheFileThatCouldNotBeRead) {
  ShellContext context{"/opt/dravik/stdout", ShortText("<C2>"), {}};
  EXPECT_EQ(CaptureProblemLine(context, CaptureProblem::CannotOpen), "<C2>");
  EXPECT_EQ(CaptureProblemStatus(CaptureProblem::CannotOpen), kExitCannotWork);
  EXPECT_EQ(CaptureProblemLine(context, CaptureProblem::CannotRead), "Error: cannot read /opt/dravik/stdout");
  EXPECT_EQ(CaptureProblemStatus(CaptureProblem::CannotRead), kExitIoError);
}

TEST(ShellContext, TellsWhoListensOfEveryCommand) {
  std::vector<std::string> told;
  ShellContext context{"/nonexistent/stdout", "unused",
                       [&](const std::string& line) { told.push_back(line); }};
  EXPECT_EQ(context.Run("exit 2"), 512);
  EXPECT_EQ(told, (std::vector<std::string>{"exit 2"}));
}
