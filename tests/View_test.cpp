// The private view as the transaction uses it: a command run in it from a
// forked process, its end passed on, its changes read from outside. Run
// whole inside the project's sandbox, whose own report shows that the
// machine's files did not change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Harness.h"

namespace {

const std::string kViewTool = DRAVIK_VIEW_TOOL;

// Runs the tool in a host name namespace of the test's own, so that a view
// that failed to contain a new host name could not reach the machine, and
// prints the host name there afterwards ("after=...").
SandboxRun RunInView(const std::string& options, const std::string& command) {
  // A private /tmp for the run: the view overlays it too. The tool is opened
  // before the mount and run through its descriptor, since it may itself lie
  // below /tmp.
  return RunInSandbox("unshare --uts sh -c " +
                      Quote("exec 3< " + Quote(kViewTool) + " && mount -t tmpfs dravik-test /tmp && /proc/self/fd/3 " +
                            options + " " + Quote(command) + "; echo \"after=$(hostname)\""));
}

}  // namespace

// How the command ends is how the process that entered the view ends; what
// it wrote is listed, and only in the view.
TEST(View, CommandsEndAsTheyEndAndTheirChangesStayInTheView) {
  struct Case {
    const char* name;
    std::string options, command;
    std::string end;     // "status=N" or "signal=N"
    std::string listed;  // a change line, or empty
  };
  const Case cases[] = {
      {"exit status", "", "echo data > /usr/share/dravik-view; exit 3", "status=3",
       "added /usr/share/dravik-view (file, 0644, root:root, 5 bytes)"},
      {"killed", "", "rm /etc/hostname; kill -9 $$", "signal=9", "removed /etc/hostname (file, "},
      // SIGTERM sent to the forked process reaches the command.
      {"terminated", "--term", "trap 'touch /var/dravik-term; exit 7' TERM; echo ready; sleep 30 & wait", "status=7",
       "added /var/dravik-term (file, 0644, root:root, 0 bytes)"},
      {"refused command", "", "exec /nonexistent", "status=127", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxRun run = RunInView(c.options, c.command);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\n" + c.end + "\n"), std::string::npos) << run.out << run.err;
    if (!c.listed.empty()) {
      EXPECT_NE(run.out.find("\n" + c.listed), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find("error="), std::string::npos) << run.out;
    EXPECT_TRUE(run.changes.empty()) << run.out;
  }
}

// The view shares the caller's network unless it is given its own, which
// holds a loopback interface alone; the host name is always its own.
TEST(View, NetworkIsTheCallersUnlessAskedForAndHostNameItsOwn) {
  const std::string show = "echo \"inside=$(readlink /proc/self/ns/net)\"; ip -o link | wc -l; hostname dravik-view";
  SandboxRun shared = RunInView("", show);
  SandboxRun own = RunInView("--network", show);
  auto value = [](const std::string& out, const std::string& key) {
    std::size_t at = out.find(key + "=");
    if (at == std::string::npos) return std::string("(missing)");
    at += key.size() + 1;
    return out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_EQ(value(shared.out, "inside"), value(shared.out, "outside")) << shared.out << shared.err;
  EXPECT_NE(value(own.out, "inside"), value(own.out, "outside")) << own.out << own.err;
  EXPECT_NE(own.out.find("\n1\n"), std::string::npos) << own.out;
  // Outside the view the host name is still the machine's.
  char machine[256] = {};
  ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
  for (const SandboxRun* run : {&shared, &own}) {
    EXPECT_NE(run->out.find("status=0\n"), std::string::npos) << run->out;
    EXPECT_EQ(value(run->out, "after"), machine) << run->out;
  }
}
