#include "app/PrivateRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/InstallerLock.h"
#include "distribution/DistributionTree.h"
#include "distribution/PrivateCopy.h"
#include "distribution/PrivateDirectory.h"
#include "integrity/DistributionSums.h"
#include "shell/CommandEnvironment.h"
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

// The language files read from `programDir`, when its tree and the
// directories above it pass the rule; the English texts otherwise.
MessageTables TextsForARefusal(const std::string& programDir, const std::vector<uid_t>& trusted,
                               const std::vector<Language>& languages) {
  MessageTables messages;
  TreeRule rule;
  rule.owners = trusted;
  if (CheckParentDirectories(programDir, trusted) ||
      !WalkDistributionTree(programDir, rule, true).empty()) {
    return messages;
  }
  for (Language language : languages) {
    MessageTables read = messages;
    if (ReadLanguageFile(programDir + "/" + LanguageFileNames[static_cast<int>(language)], read)) {
      messages = read;
    }
  }
  return messages;
}

}  // namespace

std::string KeptCaptureFile() { return std::string(kPrivateDirectory) + "/stdout"; }

std::optional<int> EnterPrivateCopy(std::string& programDir, char** environment,
                                    const std::vector<Language>& languages) {
  // This process's own locale (the console's character set) is read from
  // the same entries as the commands': a caller's locale, conversion module
  // or time zone file is never read by root.
  CleanRootsOwnEnvironment(environ);
  if (IsPrivateCopy(programDir, kPrivateDirectory)) {
    // Only root can have made it; the run that did holds the lock.
    std::string error;
    int fd = OpenPrivateDirectory(error);
    if (fd < 0) {
      WriteOut(error + "\n");
      return kExitCannotWork;
    }
    ::close(fd);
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
  RemoveStaleCopies(kPrivateDirectory);
  if (std::optional<std::string> problem = CheckParentDirectories(programDir, trusted)) {
    WriteOut(*problem + "\n");
    return kExitCannotWork;
  }
  TreeRule rule;
  rule.owners = trusted;
  std::optional<std::string> copy = MakePrivateCopy(programDir, kPrivateDirectory, rule, error);
  if (!copy) {
    WriteOut(error + "\n");
    return kExitCannotWork;
  }
  // The sums are checked on the copy, whose bytes are the ones used; what
  // is said names the distribution's own directory.
  SetShownDirectory(*copy, programDir);
  if (std::optional<std::string> problem = CheckDistributionSums(*copy)) {
    RemovePrivateCopy(*copy);
    WriteOut(*problem);
    return kExitCannotWork;
  }
  pid_t child = ::fork();
  if (child < 0) {
    RemovePrivateCopy(*copy);
    WriteOut(std::string("Error: cannot start the installer: ") + std::strerror(errno) + "\n");
    return kExitCannotWork;
  }
  if (child == 0) {
    programDir = *copy;
    return std::nullopt;
  }
  int status = WaitForFrontEnd(child);
  // The capture file stays where root finds it; the copy goes.
  std::string kept = KeptCaptureFile();
  ::unlink(kept.c_str());
  ::rename((*copy + "/stdout").c_str(), kept.c_str());
  RemovePrivateCopy(*copy);
  EndAsChild(status);
}
