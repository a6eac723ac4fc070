// The wizard as a screen reader user meets it: the real dravik-setup, driven
// from the keyboard and read through the accessibility bus by
// tests/wizard_accessibility.py, which holds the table of pages and states
// and what must be heard at each. Everything runs inside the sandbox: an X
// server, a D-Bus session with the accessibility bus and the registry, all
// started here for the test alone, in a scratch directory of its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

const std::string kReport = "/var/lib/report.jsonl";

// Runs scenario `name` of the driver in `dist`, inside the sandbox. With
// `reported`, every start of the wizard writes its events to kReport, which
// is then validated against the schema; its questions and list starts are
// printed after "== answers", one "question install yes" or "list-started
// install" a line, and its last line after "== outcome". The run's status
// stays the driver's.
SandboxRun RunScenario(const Distribution& dist, const std::string& name,
                       SandboxOptions options, bool reported = false) {
  const std::string driver = DRAVIK_SOURCE_DIR "/tests/wizard_accessibility.py";
  // HOME and the runtime directory hold what the buses and the toolkit
  // write; GSettings keeps its settings in memory.
  std::string command =
      "scratch=$(mktemp -d) || exit 1; trap 'rm -rf \"$scratch\"' EXIT; "
      "mkdir -m 700 \"$scratch/run\"; "
      "export HOME=\"$scratch\" XDG_RUNTIME_DIR=\"$scratch/run\" GSETTINGS_BACKEND=memory; "
      // Under the leak checker, what the toolkit keeps for the life of the
      // process is not reported.
      "export LSAN_OPTIONS=print_suppressions=0:suppressions=" DRAVIK_SOURCE_DIR "/src/wizard/toolkit-leaks.supp; " +
      std::string(reported ? "export WIZARD_EXTRA_ARGUMENTS=--report-file=" + kReport + "; " : "") +
      "xvfb-run -a -s '-screen 0 1024x768x24' dbus-run-session -- /usr/bin/python3 " +
      Quote(driver) + " " + Quote(name) + " 2>&1";
  if (reported) {
    command += "; status=$?; " DRAVIK_SOURCE_DIR "/tests/validate_report.py " DRAVIK_SOURCE_DIR
               "/docs/report.schema.json " +
               kReport +
               "; echo '== answers'; /usr/bin/python3 -c 'import json, sys\n"
               "for e in map(json.loads, open(sys.argv[1])):\n"
               "    if e[\"event\"] in (\"question\", \"list-started\"):\n"
               "        print(\" \".join(filter(None, (e[\"event\"], e.get(\"question\", e.get(\"list\")), "
               "e.get(\"answer\")))))' " +
               kReport + "; echo '== outcome'; tail -n 1 " + kReport + "; exit $status";
  }
  options.workingDir = dist.Dir();
  return RunInSandbox(command, options);
}

TEST(WizardAccessibility, EveryPageAndStateIsHeardFromTheFocus) {
  struct Case {
    const char* scenario;
    std::string script;               // Install.conf, or the sample's
    std::vector<std::string> removed;  // prerequisites taken away
    std::optional<int> user;
    const char* outcome = nullptr;  // with a report: how its outcome ends
    // With a report: its answers and list starts, as the console's report
    // of the same choices has them.
    std::string answers{};
  };
  const Case cases[] = {
      // A command that takes a second is read from the progress line
      // whatever the machine's speed. The driver ticks the second setup
      // box alone.
      {"success",
       "[Backup]\ntrue\n\n[Install]\nsleep 1\ntrue\n\n[Restore]\ntrue\n\n",
       {},
       {},
       "\"reason\":\"done\",\"status\":0}",
       "question install yes\nlist-started install\nquestion set-user-id no\nquestion ip-scripts yes\n"
       "list-started setup action\n"},
      // No setup question after a failed installation.
      {"failed",
       "[Backup]\ntrue\n\n[Install]\nsleep 1\nsh -c 'echo cannot write >&2; false'\n\n"
       "[Restore]\ntrue\n\n",
       {},
       {},
       "\"reason\":\"a list command failed\",\"status\":1}",
       "question install yes\nlist-started install\nlist-started restore\n"},
      {"missing", "", {"/usr/bin/wget"}, {}},
      {"message", "", {}, {}},
      {"ordinary-user", "", {}, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Distribution dist;
    if (!c.script.empty()) dist.Write("Install.conf", c.script);
    SandboxOptions options;
    options.removals = c.removed;
    options.user = c.user;
    // The wizard's run reports as the console's does: validated, one
    // outcome last, with the status it ended with.
    SandboxRun run = RunScenario(dist, c.scenario, options, c.outcome != nullptr);
    if (c.outcome != nullptr) {
      EXPECT_NE(run.out.find("\nvalid "), std::string::npos) << run.out;
      std::size_t at = run.out.find("== outcome\n");
      ASSERT_NE(at, std::string::npos) << run.out;
      std::string outcome = run.out.substr(at);
      EXPECT_NE(outcome.find("\"event\":\"outcome\","), std::string::npos) << outcome;
      EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
      std::size_t answers = run.out.find("== answers\n");
      ASSERT_NE(answers, std::string::npos) << run.out;
      answers += std::string("== answers\n").size();
      EXPECT_EQ(run.out.substr(answers, at - answers), c.answers) << run.out;
    }
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    // The driver went through its checks: it counts them at its end.
    EXPECT_NE(run.out.find(std::string(c.scenario) + ": "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" checks, 0 failed"), std::string::npos) << run.out;
  }
}

}  // namespace
