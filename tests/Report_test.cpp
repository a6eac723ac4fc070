// What a run reports besides its dialogue: the log that every run as root
// appends to, and the JSON report that --report-file writes, validated
// against docs/report.schema.json. Everything runs inside the sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace {

const std::string kSource = DRAVIK_SOURCE_DIR;
const std::string kValidate = Quote(kSource + "/tests/validate_report.py") + " " +
                              Quote(kSource + "/docs/report.schema.json") + " /var/lib/report.jsonl";

// Runs `installer` (arguments of ./dravik-setup) with the report in
// /var/lib/report.jsonl, then prints the run's status, the report's
// validation, the report and the log with its mode.
SandboxRun RunReported(const Distribution& distribution, const std::string& installer,
                       const std::string& before = "") {
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  return RunInSandbox(before + "./dravik-setup " + installer +
                          " --report-file=/var/lib/report.jsonl <&- >/dev/null 2>&1; echo \"status $?\"; " +
                          kValidate + "; echo '== report'; cat /var/lib/report.jsonl; echo '== log'; "
                          "stat -c %a /var/log/dravik-setup.log; cat /var/log/dravik-setup.log",
                      options);
}

std::string Section(const std::string& out, const std::string& name) {
  std::size_t at = out.find("== " + name + "\n");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return out.substr(at, out.find("\n== ", at) - at);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of `key` in one report line: a string's text or a number's
// digits; empty when the line has none.
std::string Field(const std::string& line, const std::string& key) {
  std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  at += key.size() + 3;
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

// A report as the facts a reader follows: one entry an event, its name and
// what it is about. Commands are left out: the lists' ends count their
// failures.
std::vector<std::string> Facts(const std::string& report) {
  std::vector<std::string> facts;
  for (const std::string& line : Lines(report)) {
    std::string event = Field(line, "event");
    if (event == "command-started" || event == "command-ended") continue;
    std::string fact = event;
    for (const char* key : {"mode", "list", "name", "present", "found", "question", "answer", "signal", "result"}) {
      if (!Field(line, key).empty()) fact += " " + Field(line, key);
    }
    if (event == "list-ended" || event == "outcome") fact += " " + Field(line, "status");
    facts.push_back(fact);
  }
  return facts;
}

// The console checks the prerequisites in its order, all present.
std::vector<std::string> AllPresent() {
  std::vector<std::string> facts;
  for (const char* name : {"perl", "pppd", "chat", "Glib", "Gnome2", "Gnome2::Canvas", "Gnome2::VFS", "Gtk2",
                           "Gtk2::TrayIcon", "Encode", "wget"}) {
    facts.push_back(std::string("prerequisite ") + name + " yes");
  }
  return facts;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

// An unattended installation tells, in order, that it started, each list
// with each of its commands and their statuses, and how it ended; the log
// says the same for a person, in a file only root can read.
TEST(Report, AnInstallationReportsEveryListAndCommandAndItsOutcome) {
  Distribution distribution;
  SandboxRun run = RunReported(distribution, "--yes");
  ASSERT_NE(run.out.find("status 0\nvalid "), std::string::npos) << run.out;
  std::vector<std::string> report = Lines(Section(run.out, "report"));
  ASSERT_GE(report.size(), 4u) << run.out;
  EXPECT_NE(report.front().find("\"event\":\"run-started\""), std::string::npos) << report.front();
  EXPECT_NE(report.front().find("\"mode\":\"install\""), std::string::npos) << report.front();
  // A run on the system itself does not watch what its commands change: its
  // outcome lists no entries.
  EXPECT_NE(report.back().find("\"event\":\"outcome\",\"reason\":\"done\",\"status\":0}"), std::string::npos)
      << report.back();
  std::string whole = Section(run.out, "report");
  EXPECT_NE(whole.find("\"event\":\"list-started\",\"list\":\"install\""), std::string::npos) << whole;
  EXPECT_NE(whole.find("\"event\":\"command-ended\",\"list\":\"install\",\"index\":1,"
                       "\"command\":\"mkdir -p /usr/bin /etc/dravik /usr/share/doc/dravik 2> ./stdout\","
                       "\"status\":0}"),
            std::string::npos)
      << whole;
  EXPECT_NE(whole.find("\"event\":\"list-ended\",\"list\":\"install\",\"status\":0}"), std::string::npos) << whole;
  std::string log = Section(run.out, "log");
  EXPECT_EQ(log.rfind("600\n", 0), 0u) << log;
  EXPECT_NE(log.find(" run-started version=1.0.0 language=english: install\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" command-ended install 1 status 0: mkdir -p /usr/bin"), std::string::npos) << log;
  EXPECT_NE(log.find(" outcome status 0"), std::string::npos) << log;
}

// A failing command, its list's count of failures and the run's status; an
// uninstallation says it is one; a run that ends deep down (a missing
// prerequisite) still tells its status last.
TEST(Report, FailuresAndEveryModeEndWithTheirStatus) {
  struct Case {
    const char* name;
    std::string installer;
    std::string prepare;  // shell lines run first
    bool breakInstall;    // the install list gets a failing command
    std::vector<std::string> found;
    std::string outcome;
  };
  const Case cases[] = {
      {"FailedCommand", "--yes", "", true,
       {"\"command\":\"ls /nonexistent-dravik 2> ./stdout\",\"status\":2,"
        "\"output\":\"ls: cannot access '/nonexistent-dravik': No such file or directory\\u000a\"}",
        "\"list\":\"restore\""},
       "\"status\":1"},
      {"Uninstall", "-u --yes", "", false, {"\"mode\":\"uninstall\"", "\"list-started\",\"list\":\"uninstall\""},
       "\"status\":0"},
      {"MissingPrerequisite", "--yes", "rm -f /usr/sbin/pppd /usr/bin/pppd; ", false, {"\"mode\":\"install\""},
       "\"status\":2"},
      {"Trial", "--trial --yes", "", false, {"\"mode\":\"trial\"", "\"list-started\",\"list\":\"install\""},
       "\"status\":0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution distribution;
    if (c.breakInstall) {
      std::string script = distribution.Read("Install.conf");
      std::size_t at = script.find("chmod 755 /usr/bin/dravik");
      ASSERT_NE(at, std::string::npos);
      distribution.Write("Install.conf", script.insert(at, "ls /nonexistent-dravik\n"));
    }
    SandboxRun run = RunReported(distribution, c.installer, c.prepare);
    EXPECT_NE(run.out.find("\nvalid "), std::string::npos) << run.out;
    std::string whole = Section(run.out, "report");
    for (const std::string& found : c.found) EXPECT_NE(whole.find(found), std::string::npos) << found << "\n" << whole;
    std::vector<std::string> report = Lines(whole);
    ASSERT_FALSE(report.empty()) << run.out;
    EXPECT_NE(report.back().find("\"event\":\"outcome\","), std::string::npos) << report.back();
    EXPECT_NE(report.back().find(c.outcome), std::string::npos) << report.back();
    // One start, one outcome.
    std::size_t starts = 0, outcomes = 0;
    for (const std::string& line : report) {
      starts += line.find("\"event\":\"run-started\"") != std::string::npos;
      outcomes += line.find("\"event\":\"outcome\"") != std::string::npos;
    }
    EXPECT_EQ(starts, 1u) << whole;
    EXPECT_EQ(outcomes, 1u) << whole;
  }
}

// The log is root's alone: planted as a link, as a file of another user or
// as a second name of a system file, it is not written and what it points
// at is unchanged; the run goes on. A report file planted as a link is
// refused before anything runs.
TEST(Report, ALogOrReportSomebodyPlantedIsNotWritten) {
  struct Plant {
    const char* name;
    std::string plant;
    const char* victim;  // a file the plant would lead the log into
  };
  const Plant plants[] = {
      {"Link", "ln -s /etc/passwd /var/log/dravik-setup.log; ", "/etc/passwd"},
      {"OtherUsersFile", "touch /var/log/dravik-setup.log; chown 65534 /var/log/dravik-setup.log; ",
       "/var/log/dravik-setup.log"},
      {"SecondName", "ln /var/lib/dpkg/status /var/log/dravik-setup.log; ", "/var/lib/dpkg/status"},
      {"WritableByOthers", "touch /var/log/dravik-setup.log; chmod 666 /var/log/dravik-setup.log; ",
       "/var/log/dravik-setup.log"},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    Distribution distribution;
    SandboxOptions options;
    options.workingDir = distribution.Dir();
    const std::string victim = p.victim;
    SandboxRun run = RunInSandbox(p.plant + "sum=$(sha256sum < " + victim + "); ./dravik-setup --yes <&- >/dev/null 2>&1; "
                                  "echo \"status $?\"; [ \"$(sha256sum < " + victim + ")\" = \"$sum\" ] && "
                                  "echo kept; echo \"events $(grep -c run-started /var/log/dravik-setup.log)\"",
                                  options);
    EXPECT_NE(run.out.find("status 0\nkept\nevents 0\n"), std::string::npos) << run.out;
  }
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox("ln -s /etc/passwd /var/lib/report.jsonl; sum=$(sha256sum < /etc/passwd); "
                                "./dravik-setup --yes --report-file=/var/lib/report.jsonl <&-; echo \"status $?\"; "
                                "[ \"$(sha256sum < /etc/passwd)\" = \"$sum\" ] && echo passwd kept",
                                options);
  EXPECT_NE(run.out.find("dravik-setup: cannot write the report: /var/lib/report.jsonl: "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("status 2\npasswd kept\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.changes.empty() || run.changes == std::vector<std::string>{"added /var/lib/report.jsonl"})
      << run.changes.front();
}

namespace {

// The entries an outcome lists, one "change path (kind, mode, owner): differences"
// line each, sorted; or "no changes" when the outcome lists none.
const std::string kOutcomeEntries =
    "python3 -c 'import json, sys\n"
    "outcome = [json.loads(l) for l in open(sys.argv[1])][-1]\n"
    "print(outcome[\"event\"], outcome[\"status\"], outcome[\"reason\"])\n"
    "if \"changes\" not in outcome: print(\"no changes\")\n"
    "for c in sorted(outcome.get(\"changes\", []), key=lambda c: c[\"path\"]):\n"
    "    print(c[\"change\"], c[\"path\"], c[\"kind\"], c[\"mode\"], c[\"owner\"], \", \".join(c[\"differences\"]))\n"
    "' ";

}  // namespace

// --report=json: standard output is the report alone, every line of it an
// object the schema takes; the dialogue's text goes to standard error. Where
// a question could be asked, the report needs --yes.
TEST(Report, JsonOnStandardOutputTakesThePlaceOfTheText) {
  struct Case {
    const char* name;
    std::string installer;
    const char* mode;
    int status;
    const char* said;  // on standard error
  };
  const Case cases[] = {
      {"Install", "--yes --report=json", "install", 0, "dravik is installed"},
      {"Uninstall", "-u --report=json", "uninstall", 0, ""},
      {"Trial", "--trial --yes --report=json", "trial", 0, "/usr/bin/dravik"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution distribution;
    SandboxOptions options;
    options.workingDir = distribution.Dir();
    SandboxRun run = RunInSandbox(
        "./dravik-setup " + c.installer + " <&- >/var/lib/out.jsonl 2>/var/lib/err.txt; echo \"status $?\"; " +
            Quote(kSource + "/tests/validate_report.py") + " " + Quote(kSource + "/docs/report.schema.json") +
            " /var/lib/out.jsonl; head -c 300 /var/lib/out.jsonl; echo '== err'; cat /var/lib/err.txt",
        options);
    EXPECT_NE(run.out.find("status " + std::to_string(c.status) + "\nvalid "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"event\":\"run-started\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"mode\":\"" + std::string(c.mode) + "\""), std::string::npos) << run.out;
    EXPECT_NE(Section(run.out, "err").find(c.said), std::string::npos) << run.out;
  }
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox("./dravik-setup --report=json -c; echo \"status $?\"; "
                                "./dravik-setup --report=xml --yes; echo \"status $?\"",
                                options);
  EXPECT_NE(run.out.find("dravik-setup: --report=json goes with --yes, -u, --recover or --status.\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("dravik-setup: --report takes json, not \"xml\".\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("status 0"), std::string::npos) << run.out;
  EXPECT_TRUE(run.changes.empty()) << run.changes.front();
}

// The outcome of a trial lists the entries the same installation changes
// when it runs as a transaction, entry for entry; the transaction's commit
// really made them (the machine's changes are the listed ones).
TEST(Report, ATrialListsWhatTheCommitOfTheSameInstallationChanges) {
  std::string lists[2];
  const char* const installers[] = {"--trial --yes --set-user-id=yes --report=json",
                                    "--transaction --yes --set-user-id=yes --report=json"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(installers[i]);
    Distribution distribution;
    SandboxOptions options;
    options.workingDir = distribution.Dir();
    SandboxRun run = RunInSandbox("./dravik-setup " + std::string(installers[i]) +
                                      " <&- >/tmp/out.jsonl 2>/dev/null; echo \"status $?\"; " + kValidate.substr(0, kValidate.rfind(' ')) +
                                      " /tmp/out.jsonl; echo '== entries'; " + kOutcomeEntries + "/tmp/out.jsonl; rm -f /tmp/out.jsonl",
                                  options);
    ASSERT_NE(run.out.find("status 0\nvalid "), std::string::npos) << run.out;
    // The installer's own record of pppd's mode is written by the installer
    // itself, which runs in the trial's view but not in a transaction's:
    // no command wrote it, and the commit does not list it.
    for (const std::string& line : Lines(Section(run.out, "entries"))) {
      if (line.find(" /var/lib/dravik-setup") == std::string::npos) lists[i] += line + "\n";
    }
    EXPECT_EQ(lists[i].rfind("outcome 0 done\n", 0), 0u) << lists[i];
    EXPECT_NE(lists[i].find("added /usr/bin/dravik file 0755 root:root"), std::string::npos) << lists[i];
    EXPECT_NE(lists[i].find("changed /usr/sbin/pppd file 4755"), std::string::npos) << lists[i];
    if (i == 1) {
      // Every entry the commit lists is one the machine shows changed.
      for (const std::string& line : Lines(lists[i])) {
        if (line.rfind("added ", 0) != 0) continue;
        std::string path = line.substr(6, line.find(' ', 6) - 6);
        bool seen = false;
        for (const std::string& change : run.changes) seen = seen || change.find(path) != std::string::npos;
        EXPECT_TRUE(seen) << path;
      }
    }
  }
  EXPECT_EQ(lists[0], lists[1]);
}

// Each main flow tells its facts in the order they happened: the
// prerequisites, the search for a previous installation, the questions and
// their answers, each list, a signal that ends the run, and the outcome.
// Every report is valid against the schema.
TEST(Report, EachFlowTellsItsFactsInOrder) {
  const std::string kInstall = "./dravik-setup --yes >/dev/null 2>&1; ";
  struct Flow {
    const char* name;
    std::string before;     // shell lines run first
    std::string keys;       // the answers typed; none: --yes answers
    std::string arguments;  // of ./dravik-setup
    std::string insertedCommand;  // put into the install list, before its chmod
    std::vector<std::string> facts;
  };
  const std::vector<std::string> kStart = Joined({"run-started install"}, AllPresent());
  const std::vector<std::string> kNoSetupSteps = {"question set-user-id no", "question ip-scripts no"};
  const Flow flows[] = {
      {"FirstInstallation", "", "", "-c --yes", "",
       Joined(Joined(kStart, {"previous-installation no", "question install yes", "list-started install",
                              "list-ended install 0"}),
              Joined(kNoSetupSteps, {"list-started clean-up", "list-ended clean-up 0", "outcome 0"}))},
      {"OverAPreviousOneWithASetupAction", kInstall, "", "-c --yes --set-user-id=yes", "",
       Joined(kStart, {"previous-installation yes", "list-started backup", "list-ended backup 0",
                       "question install yes", "list-started install", "list-ended install 0",
                       "question set-user-id yes", "list-started setup action", "list-ended setup action 0",
                       "question ip-scripts no", "list-started clean-up", "list-ended clean-up 0", "outcome 0"})},
      {"Declined", "", "n", "-c", "",
       Joined(kStart, {"previous-installation no", "question install no", "list-started clean-up",
                       "list-ended clean-up 0", "outcome 0"})},
      {"DeclinedOverAPreviousOne", kInstall, "n", "-c", "",
       Joined(kStart, {"previous-installation yes", "list-started backup", "list-ended backup 0",
                       "question install no", "list-started restore", "list-ended restore 0",
                       "list-started clean-up", "list-ended clean-up 0", "outcome 0"})},
      {"FailedCommandRestores", "", "", "-c --yes", "false",
       Joined(kStart, {"previous-installation no", "question install yes", "list-started install",
                       "list-ended install 1", "list-started restore", "list-ended restore 0", "outcome 1"})},
      {"InterruptedBySignal", "", "", "-c --yes", "kill -TERM $PPID; sleep 1",
       Joined(kStart, {"previous-installation no", "question install yes", "list-started install",
                       "interrupted SIGTERM", "list-ended install 0", "list-started restore", "list-ended restore 0",
                       "outcome 1"})},
      {"Uninstall", kInstall, "", "-u --yes", "",
       {"run-started uninstall", "previous-installation yes", "list-started uninstall", "list-ended uninstall 0",
        "outcome 0"}},
      {"MissingPrerequisite", "rm -f /usr/sbin/pppd /usr/bin/pppd; ", "", "-c --yes", "",
       {"run-started install", "prerequisite perl yes", "prerequisite pppd no", "outcome 2"}},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    Distribution distribution;
    if (!flow.insertedCommand.empty()) {
      std::string script = distribution.Read("Install.conf");
      std::size_t at = script.find("chmod 755 /usr/bin/dravik");
      ASSERT_NE(at, std::string::npos);
      distribution.Write("Install.conf", script.insert(at, flow.insertedCommand + "\n"));
    }
    SandboxOptions options;
    options.workingDir = distribution.Dir();
    std::string typed = flow.keys.empty() ? "" : "printf " + flow.keys + " | ";
    std::string noInput = flow.keys.empty() ? " <&-" : "";
    SandboxRun run = RunInSandbox(flow.before + typed + "./dravik-setup " + flow.arguments +
                                      " --report-file=/var/lib/report.jsonl >/dev/null 2>&1" + noInput +
                                      "; echo \"status $?\"; " + kValidate + "; echo '== report'; "
                                      "cat /var/lib/report.jsonl",
                                  options);
    EXPECT_NE(run.out.find("\nvalid "), std::string::npos) << run.out;
    EXPECT_EQ(Facts(Section(run.out, "report")), flow.facts) << run.out;
  }
}
