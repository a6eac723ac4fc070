#include "trial/Trial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "text/FillIn.h"
#include "view/ChangeList.h"
#include "view/MountTable.h"
#include "view/PrivateView.h"

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A host or domain name as the change list shows it.
std::string PrintableName(const std::string& name) { return name.empty() ? "(none)" : PrintablePath(name); }

// What the front end changed in `trialView`, now that it has ended.
TrialChanges ChangesIn(const PrivateView& trialView, const TrialRequest& request, const std::string& space) {
  TrialChanges found;
  found.entries = CollectChanges(trialView.Layers(), request.showDiffs, found.problems);
  std::erase_if(found.entries, [&](const Change& change) { return change.path == request.captureFile; });
  found.machineNames = MachineNames();
  found.viewNames = trialView.ViewNames();
  // The trial's network began with a loopback interface alone.
  found.networkChanges = trialView.NetworkChanges();
  found.notContained = trialView.NotContained();
  found.memoryRanOut = trialView.MemoryRanOut();
  found.space = space;
  return found;
}

}  // namespace

std::string TrialReportText(const TrialChanges& changes, const TrialTexts& texts) {
  std::vector<std::string> lines;
  for (const Change& change : changes.entries) lines.push_back(FormatChange(change));
  // The view's own host and domain name, against the machine's.
  const HostNames& machine = changes.machineNames;
  const HostNames& view = changes.viewNames;
  if (view.hostName != machine.hostName) {
    lines.push_back("changed host name: " + PrintableName(machine.hostName) + " -> " + PrintableName(view.hostName));
  }
  if (view.domainName != machine.domainName) {
    lines.push_back("changed domain name: " + PrintableName(machine.domainName) + " -> " +
                    PrintableName(view.domainName));
  }
  for (const std::string& added : changes.networkChanges) lines.push_back("added " + added);

  std::string report = "\n";
  if (lines.empty() && changes.notContained.empty()) {
    report += texts.nothingChanged + "\n";
  } else if (!lines.empty()) {
    report += texts.changesHeading + "\n";
    for (const std::string& line : lines) report += line + "\n";
  }
  if (!changes.notContained.empty()) {
    report += texts.notContained + "\n";
    for (const std::string& what : changes.notContained) report += "not contained: " + what + "\n";
  }
  for (const Change& change : changes.entries) {
    if (!change.diff.empty()) report += "\n" + change.diff;
  }
  for (const std::string& error : changes.problems) report += FillIn(texts.problem, {error}) + "\n";
  if (changes.memoryRanOut) report += FillIn(texts.memoryRanOut, {changes.space}) + "\n";
  return report;
}

TrialOutcome RunTrial(const TrialRequest& request) {
  auto refusal = [](std::string line) {
    TrialOutcome outcome;
    outcome.refused = RunStop{std::move(line), kExitCannotWork};
    return outcome;
  };
  auto refuse = [&](const std::string& what) { return refusal(FillIn(request.texts.refused, {what})); };
  if (::getuid() != 0 || ::geteuid() != 0) return refusal(request.texts.needsRoot);
  ViewOptions options;
  options.mountSource = kTrialMountSource;
  options.ownNetwork = true;
  if (const char* value = std::getenv(kTrialSpaceVariable)) {
    options.space = value;
    if (!IsMemorySize(options.space)) {
      return refusal(FillIn(request.texts.spaceInvalid, {kTrialSpaceVariable, options.space}));
    }
  }

  // Ctrl-C and Ctrl-\ are for the front end; the processes around it wait
  // for it and report.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);

  // Lives until the process ends: the front end runs in it.
  static PrivateView view;
  std::string refused = view.Open(options);
  if (!refused.empty()) return refuse(refused);

  int setup[2];
  if (::pipe2(setup, O_CLOEXEC) != 0) return refuse(std::string("cannot create a pipe: ") + std::strerror(errno));
  pid_t frontEnd = ::fork();
  if (frontEnd < 0) return refuse(std::string("cannot start a process: ") + std::strerror(errno));
  if (frontEnd == 0) {
    ::close(setup[0]);
    refused = view.Enter(request.programDir);
    if (!refused.empty()) {
      WriteAll(setup[1], refused);
      ::_exit(kExitCannotWork);
    }
    WriteAll(setup[1], "R");
    ::close(setup[1]);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    TrialOutcome inView;
    inView.inView = true;
    return inView;  // the front end runs in the view
  }

  ::close(setup[1]);
  std::string setupResult;
  char buffer[512];
  for (ssize_t got; (got = ::read(setup[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    setupResult.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(setup[0]);
  int status = WaitFor(frontEnd);
  // Whatever the front end left running in the view ends with it.
  view.Close();
  if (setupResult != "R") {
    return refuse(setupResult.empty() ? "the private view could not be made" : setupResult);
  }
  TrialOutcome ended;
  ended.status = status;
  ended.changes = ChangesIn(view, request, options.space);
  // The report's outcome lists the entries the change list shows.
  AddOutcomeChanges(ChangesForReport(ended.changes.entries));
  return ended;
}

namespace {

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

// Which mount the process sees as "/": the kernel's unique id of that mount
// where it has one, which is never given to another mount, else its id.
std::optional<std::uint64_t> RootMountId() {
  struct statx info {};
  if (::statx(AT_FDCWD, "/", 0, STATX_MNT_ID_UNIQUE, &info) == 0 && (info.stx_mask & STATX_MNT_ID_UNIQUE))
    return info.stx_mnt_id;
  if (::statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID)) return info.stx_mnt_id;
  return std::nullopt;
}

}  // namespace

bool InTrialView() {
  // A run asks several times; the answer holds for as long as "/" is the
  // same mount, which entering a view changes.
  static std::optional<std::uint64_t> askedFor;
  static bool answer = false;
  std::optional<std::uint64_t> root = RootMountId();
  if (root && askedFor == root) return answer;
  bool trial = false;
  for (const MountEntry& mount : ParseMountInfo(ReadWholeFile("/proc/self/mountinfo"))) {
    if (mount.mountPoint == "/") trial = mount.fsType == "overlay" && mount.source == kTrialMountSource;
  }
  askedFor = root;
  answer = trial;
  return trial;
}
