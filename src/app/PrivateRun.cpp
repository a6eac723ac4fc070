#include "app/PrivateRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/InstallerLock.h"
#include "app/WizardProgram.h"
#include "distribution/DistributionTree.h"
#include "distribution/PrivateCopy.h"
#include "distribution/PrivateDirectory.h"
#include "distribution/RunPlace.h"
#include "integrity/DistributionSums.h"
#include "lang/MessageIndex.h"
#include "shell/CommandEnvironment.h"
#include "shell/RunShell.h"
#include "text/FillIn.h"
#include "text/HeldDirectory.h"
#include "text/Process.h"
#include "text/ShownPath.h"

extern char** environ;

namespace {

volatile pid_t front_end_child = 0;

void PassOn(int signalNumber) {
  if (front_end_child > 0) ::kill(front_end_child, signalNumber);
}

// Waits for the child, with SIGTERM and SIGHUP passed on to it (unless
// ignored at start, which they stay) and SIGINT and SIGQUIT ignored: the
// terminal sends those to the child itself.
int WaitForFrontEnd(pid_t child) {
  front_end_child = child;
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction passOn {};
    passOn.sa_handler = PassOn;
    sigemptyset(&passOn.sa_mask);
    ::sigaction(signalNumber, &passOn, nullptr);
  }
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Ends this process as the child ended: with its status, or by its signal.
[[noreturn]] void EndAsChild(int status) {
  if (status >= 0 && WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
  if (status >= 0 && WIFSIGNALED(status)) {
    int signalNumber = WTERMSIG(status);
    ::signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    std::_Exit(128 + signalNumber);
  }
  std::_Exit(kExitCannotWork);
}

const char* ShownDirectoryFrom(char** environment) {
  std::size_t length = std::strlen(kShownDirectoryVariable);
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kShownDirectoryVariable, length) == 0 && (*entry)[length] == '=') {
      return *entry + length + 1;
    }
  }
  return nullptr;
}

// The language files read through the held directory `heldDir` (the
// tree passed the rule); the English texts for any that is missing. A
// file whose read fails ends the run, as it does when the run loads it.
MessageTables TextsFromCheckedTree(const std::string& heldDir, const std::vector<Language>& languages) {
  MessageTables messages;
  for (Language language : languages) {
    MessageTables read = messages;
    std::string path = heldDir + "/" + LanguageFileNames[static_cast<int>(language)];
    LanguageFileRead outcome = ReadLanguageFile(path, read);
    if (outcome == LanguageFileRead::ReadFailed) {
      EndProcess(WriteStop(LanguageFileStop(outcome, path)));
    }
    if (outcome == LanguageFileRead::Read) messages = read;
  }
  return messages;
}

// The language files read from `programDir`, when its tree and the
// directories above it pass the rule; the English texts otherwise.
MessageTables TextsForARefusal(const std::string& programDir, const std::vector<uid_t>& trusted,
                               const std::vector<Language>& languages) {
  TreeRule rule;
  rule.owners = trusted;
  if (CheckParentDirectories(programDir, trusted) ||
      !WalkDistributionTree(programDir, rule, true).empty()) {
    return MessageTables();
  }
  return TextsFromCheckedTree(programDir, languages);
}

// The copy directory and root's state directory, when a copy made them
// and nothing else is in them: the system is left as it was found.
void RemoveEmptyCopyDirectory() {
  ::rmdir(kCopyDirectory);
  ::rmdir(kStateDirectory);
}

std::string MiB(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// Keeps the capture file that the run left in `heldFd` as KeptCaptureFile()
// (its first 16 MiB: it is one command's error output) and removes it there:
// the distribution's directory is left as it was found.
void KeepCaptureFile(int heldFd) {
  const std::string name(kCaptureFileName);
  std::string error;
  int own = OpenPrivateDirectory(error);
  // The last run's is gone either way.
  if (own >= 0) ::unlinkat(own, name.c_str(), 0);
  int from = ::openat(heldFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat info {};
  if (from >= 0 && (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(from);
    from = -1;
  }
  if (from < 0) {
    if (own >= 0) ::close(own);
    return;
  }
  if (own >= 0) {
    const std::string fresh = name + ".new";
    ::unlinkat(own, fresh.c_str(), 0);
    int to = ::openat(own, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool whole = to >= 0;
    char buffer[65536];
    for (std::size_t kept = 0; whole && kept < (16u << 20);) {
      ssize_t got = ::read(from, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        whole = got == 0;
        break;
      }
      for (ssize_t put = 0; whole && put < got;) {
        ssize_t wrote = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) whole = false;
        put += wrote > 0 ? wrote : 0;
      }
      kept += static_cast<std::size_t>(got);
    }
    if (to >= 0 && ::close(to) != 0) whole = false;
    if (whole) {
      ::renameat(own, fresh.c_str(), own, name.c_str());
    } else {
      ::unlinkat(own, fresh.c_str(), 0);
    }
    ::close(own);
  }
  ::close(from);
  ::unlinkat(heldFd, name.c_str(), 0);
}

}  // namespace

std::string KeptCaptureFile() { return std::string(kPrivateDirectory) + "/stdout"; }

std::optional<int> EnterCheckedDistribution(std::string& programDir, char** environment,
                                            const std::vector<Language>& languages) {
  // This process's own locale (the console's character set) is read from
  // the same entries as the commands': a caller's locale, conversion module
  // or time zone file is never read by root.
  CleanRootsOwnEnvironment(environ);
  // dravik-wizard, started by a run that checked the tree and holds the
  // lock: it works in the directory handed over.
  if (int handed = HandedOverDirectory(environment, kPrivateDirectory); handed >= 0) {
    HoldDirectory(programDir, handed);
    if (const char* shown = ShownDirectoryFrom(environment)) SetShownDirectory(programDir, shown);
    return std::nullopt;
  }
  std::string error;
  std::vector<uid_t> trusted = TrustedOwners(environment);
  // The lock comes first; only a refusal reads the language files, to say
  // it in the user's language (taking the lock again, in case the other
  // run has ended meanwhile).
  if (!LockInstaller(MessageTables(), error) &&
      !LockInstaller(TextsForARefusal(programDir, trusted, languages), error)) {
    WriteOut(error + "\n");
    return kExitCannotWork;
  }
  if (::access(kCopyDirectory, F_OK) == 0) RemoveStaleCopies(kCopyDirectory);
  if (std::optional<std::string> problem = CheckParentDirectories(programDir, trusted)) {
    WriteOut(*problem + "\n");
    return kExitCannotWork;
  }
  // The one time the distribution is reached by its path: from here on it
  // is read below this descriptor, which the checks below are made on.
  int top = ::open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  TreeRule rule;
  rule.owners = trusted;
  TreeSurvey survey;
  std::vector<TreeProblem> problems = SurveyDistributionTree(top, rule, survey);
  if (!problems.empty()) {
    if (top >= 0) ::close(top);
    WriteOut(TreeProblemLine(programDir, problems.front()) + "\n");
    return kExitCannotWork;
  }
  // Parents that only root can change: nobody else can swap the directory
  // that the view of a trial or a transaction reaches by its path.
  survey.parentsRoots = !CheckParentDirectories(programDir, {});
  PlaceChoice choice = ChooseRunPlace(survey);
  std::string place = programDir;
  std::optional<std::string> copy;
  if (choice.place == RunPlace::Copy) {
    int copyRoot = OpenCopyDirectory(error);
    if (copyRoot < 0) {
      ::close(top);
      WriteOut(error + "\n");
      return kExitCannotWork;
    }
    std::uint64_t needed = CopySpaceNeeded(survey.bytes, survey.entries);
    std::uint64_t free = FreeSpace(copyRoot).value_or(0);
    ::close(copyRoot);
    if (needed > free) {
      RemoveEmptyCopyDirectory();
      HoldDirectory(programDir, top);
      MessageTables messages = TextsFromCheckedTree(programDir, languages);
      ::close(top);
      WriteOut(FillIn(messages.Console(ConsoleText::CopyNoRoom).view(), {kCopyDirectory}) + "\n" +
               WithReason(messages.Console(ConsoleText::CopyNoRoomSizes).view(), {MiB(needed), MiB(free)},
                          "(copied because " + choice.reason + ")") +
               "\n");
      return kExitCannotWork;
    }
    // A tree that grew since the survey is refused rather than fill the disk.
    rule.maxBytes = free;
    copy = MakePrivateCopy(top, programDir, kCopyDirectory, rule, error);
    ::close(top);
    if (!copy) {
      WriteOut(error + "\n");
      return kExitCannotWork;
    }
    top = ::open(copy->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (top < 0) {
      WriteOut("Error: cannot open the copy " + *copy + ": " + std::strerror(errno) + "\n");
      RemovePrivateCopy(*copy);
      return kExitCannotWork;
    }
    place = *copy;
    // What is said names the distribution's own directory.
    SetShownDirectory(place, programDir);
  }
  HoldDirectory(place, top);
  // The sums are checked where the run reads, so the bytes checked are the
  // bytes used.
  if (std::optional<std::string> problem = CheckDistributionSums(place)) {
    if (copy) RemovePrivateCopy(*copy);
    WriteOut(*problem);
    return kExitCannotWork;
  }
  pid_t child = ::fork();
  if (child < 0) {
    if (copy) RemovePrivateCopy(*copy);
    WriteOut(std::string("Error: cannot start the installer: ") + std::strerror(errno) + "\n");
    return kExitCannotWork;
  }
  if (child == 0) {
    programDir = place;
    return std::nullopt;
  }
  int status = WaitForFrontEnd(child);
  // The capture file stays where root finds it; the copy goes.
  KeepCaptureFile(top);
  if (copy) {
    RemovePrivateCopy(*copy);
    RemoveEmptyCopyDirectory();
  }
  EndAsChild(status);
}
